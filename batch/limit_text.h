// A message that names a limit, made at compile time from the constant
// that holds it, so that the two cannot disagree.
#ifndef ACCTOKEN_BATCH_LIMIT_TEXT_H
#define ACCTOKEN_BATCH_LIMIT_TEXT_H

#include <cstddef>

namespace acctoken {

// "WHAT longer than LIMIT bytesTAIL", zero-ended.
template <std::size_t what_size, std::size_t tail_size>
struct LimitText {
    char text[what_size + tail_size + 40];

    constexpr LimitText(const char (&what)[what_size], std::size_t limit,
                        const char (&tail)[tail_size])
        : text{} {
        std::size_t at = 0;
        const auto add = [this, &at](const char* part) {
            for (; *part != '\0'; ++part) {
                text[at++] = *part;
            }
        };
        add(what);
        add(" longer than ");
        char digits[20] = {};
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + limit % 10);
            limit /= 10;
        } while (limit != 0);
        while (count > 0) {
            text[at++] = digits[--count];
        }
        add(" bytes");
        add(tail);
    }
};

}  // namespace acctoken

#endif
