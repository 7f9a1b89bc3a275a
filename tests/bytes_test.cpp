// The byte helpers that the derivation, the digest, the lanes and the C
// library make their own lengths, copies and clears with, at every length
// they are called with and at every alignment: exact to the byte, touching
// nothing before or after. (That the optimiser keeps a clear of a dying
// buffer, the stack test shows.)
#include "digest/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace acctoken {
namespace {

// Up to a little past the derivation's buffers of 1024 bytes, and the
// lanes' clears of rows, groups and stack.
std::vector<std::size_t> lengths() {
    std::vector<std::size_t> all;
    for (std::size_t length = 0; length <= 1100; ++length) {
        all.push_back(length);
    }
    for (const std::size_t length : {2048u, 2049u, 6144u, 12288u, 12289u}) {
        all.push_back(length);
    }
    return all;
}

constexpr std::size_t guard = 16;  // bytes before and after that must stay
constexpr unsigned char mark = 0xa5;

TEST(Bytes, ClearZeroesExactlyItsBytes) {
    std::vector<unsigned char> area;
    for (const std::size_t length : lengths()) {
        for (std::size_t offset = 0; offset < 8; ++offset) {
            area.assign(guard + offset + length + guard, mark);
            clear_bytes(area.data() + guard + offset, length);
            for (std::size_t i = 0; i < area.size(); ++i) {
                const bool inside = i >= guard + offset && i < guard + offset + length;
                ASSERT_EQ(area[i], inside ? 0 : mark)
                    << "length " << length << ", offset " << offset << ", byte " << i;
            }
        }
    }
}

TEST(Bytes, CopyCopiesExactlyItsBytes) {
    std::vector<unsigned char> from;
    std::vector<unsigned char> to;
    for (const std::size_t length : lengths()) {
        for (std::size_t offset = 0; offset < 8; ++offset) {
            from.resize(offset + length);
            for (std::size_t i = 0; i < from.size(); ++i) {
                from[i] = static_cast<unsigned char>(i * 37 + 11);
            }
            to.assign(guard + (7 - offset) + length + guard, mark);
            copy_bytes(to.data() + guard + (7 - offset), from.data() + offset, length);
            for (std::size_t i = 0; i < to.size(); ++i) {
                const std::size_t at = guard + (7 - offset);
                const bool inside = i >= at && i < at + length;
                ASSERT_EQ(to[i], inside ? from[offset + i - at] : mark)
                    << "length " << length << ", offset " << offset << ", byte " << i;
            }
        }
    }
}

TEST(Bytes, ZeroIsFoundAtEveryPlaceAndNowhereElse) {
    for (const std::size_t length : lengths()) {
        if (length > 300 && length % 97 != 0) {
            continue;  // every place of every length would be quadratic
        }
        // Followed by a zero, which is not the text's: it must not be seen.
        std::vector<char> text(length + 1, 'x');
        text[length] = '\0';
        EXPECT_FALSE(holds_zero(text.data(), length)) << length;
        EXPECT_EQ(length_of(text.data()), length);
        EXPECT_EQ(length_within(text.data(), length + 5), length);
        EXPECT_EQ(length_within(text.data(), length / 2), length / 2);
        for (std::size_t at = 0; at < length; ++at) {
            text[at] = '\0';
            ASSERT_TRUE(holds_zero(text.data(), length))
                << "length " << length << ", zero at " << at;
            ASSERT_EQ(length_of(text.data()), at);
            // Bytes of every value beside it are not zero.
            text[at] = static_cast<char>(0x80 | (at & 0x7f));
            ASSERT_FALSE(holds_zero(text.data(), length));
            text[at] = 'x';
        }
    }
}

}  // namespace
}  // namespace acctoken
