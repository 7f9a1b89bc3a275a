/*
 * Copies a zero-ended name into a caller's buffer with its control bytes spelled out as backslash
 * escapes, cutting a name that does not fit.
 */
#include "batch/command.h"

namespace acctoken {

void show_name(const char* name, char* text, std::size_t size) {
    constexpr char hex_digits[] = "0123456789abcdef";
    std::size_t length = 0;
    // The longest escape takes four bytes, so stopping here never splits one and leaves room for
    // the terminator; size must be at least 1.
    for (; *name != '\0' && length + 4 < size; ++name) {
        const auto byte = static_cast<unsigned char>(*name);
        if (byte >= 0x20 && byte != 0x7f) {
            text[length++] = *name;
            continue;
        }
        text[length++] = '\\';
        switch (byte) {
            case '\t':
                text[length++] = 't';
                break;
            case '\n':
                text[length++] = 'n';
                break;
            case '\r':
                text[length++] = 'r';
                break;
            default:
                text[length++] = 'x';
                // 0x1b gives 1 and 11, so \x1b.
                text[length++] = hex_digits[byte >> 4];
                text[length++] = hex_digits[byte & 15];
        }
    }
    text[length] = '\0';
}

}  // namespace acctoken
