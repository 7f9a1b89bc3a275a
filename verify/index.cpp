/*
 * Looks one account up in an index through its descriptor, reading the header, some keys and one
 * whole entry. The header's count must agree with the file's size before any entry is read. A
 * binary search then narrows to a single candidate, whose key decides found. It relies on the
 * entries being sorted by key, which is not checked here. A failed check or read gives
 * not_an_index, while an absent account gives done with found false.
 */
#include "verify/index.h"

#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "digest/endian.h"
#include "token/derive.h"

namespace acctoken {
namespace {

bool read_all_at(int fd, void* bytes, std::size_t length, off_t at) {
    auto* data = static_cast<unsigned char*>(bytes);
    while (length > 0) {
        const ssize_t got = pread(fd, data, length, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file, so a range cut short fails.
        if (got <= 0) {
            return false;
        }
        data += got;
        at += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

IndexOutcome find_in_index(int fd, const char* identifier, std::size_t identifier_length,
                           char (&token)[64], bool& found) {
    IndexOutcome outcome{IndexStatus::done, RecordStatus::end, 0, 0, 0};
    found = false;
    unsigned char header[index_header_size];
    const off_t size = lseek(fd, 0, SEEK_END);
    // A failed lseek gives -1, which this comparison also turns away.
    if (size < static_cast<off_t>(index_header_size) ||
        !read_all_at(fd, header, sizeof header, 0) ||
        std::memcmp(header, index_magic, sizeof index_magic) != 0) {
        outcome.status = IndexStatus::not_an_index;
        return outcome;
    }
    const std::uint64_t count = load64_le(header + sizeof index_magic);
    // The division comes first so that the product below cannot overflow. Three entries need
    // exactly 32 + 3 * 88 = 296 bytes.
    if (count > (static_cast<std::uint64_t>(size) - index_header_size) / sizeof(IndexEntry) ||
        static_cast<std::uint64_t>(size) != index_header_size + count * sizeof(IndexEntry)) {
        outcome.status = IndexStatus::not_an_index;
        return outcome;
    }
    unsigned char key[16];
    account_key(identifier, identifier_length, key);
    // The last entry whose key is not above the account's (or the first),
    // by halves whose sizes depend on the count alone: as many reads for
    // every account, there or not.
    std::uint64_t base = 0;
    IndexEntry entry{};
    // The window of left entries from base keeps the candidate, and left shrinks alike whichever
    // way the key compares. A count of 5 goes 5, 3, 2, 1: three reads.
    for (std::uint64_t left = count; left > 1;) {
        const std::uint64_t half = left / 2;
        if (!read_all_at(fd, entry.key, sizeof entry.key,
                         static_cast<off_t>(index_header_size + (base + half) * sizeof entry))) {
            outcome.status = IndexStatus::not_an_index;
            return outcome;
        }
        base += half * (1 - static_cast<std::uint64_t>(key_below(key, entry.key)));
        left -= half;
    }
    // The loop fetched keys alone, and its last probe need not be the entry at base.
    if (count > 0 && !read_all_at(fd, &entry, sizeof entry,
                                  static_cast<off_t>(index_header_size + base * sizeof entry))) {
        outcome.status = IndexStatus::not_an_index;
        return outcome;
    }
    const auto differ = static_cast<unsigned>(key_below(entry.key, key)) |
                        static_cast<unsigned>(key_below(key, entry.key));
    // In an empty index entry was never read, so count must also be above zero.
    found = (static_cast<unsigned>(count > 0) & (1 - differ)) != 0;
    // Copied on a miss too, when it is another account's token: found must be checked before token
    // is used.
    std::memcpy(token, entry.token, sizeof token);
    outcome.line = load64_le(entry.line);
    explicit_bzero(&entry, sizeof entry);
    return outcome;
}

}  // namespace acctoken
