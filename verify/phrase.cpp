/*
 * Gathers a phrase over as many reads as it takes, until a line feed, the end of input or a full
 * buffer.
 */
#include "verify/phrase.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace acctoken {

// One byte more than a phrase may hold is read, so that a longer one is
// seen as such.
PhraseStatus read_phrase(int fd, char (&phrase)[field_limit + 2], std::size_t& length, int& error) {
    length = 0;
    while (length < field_limit + 1) {
        const ssize_t count = read(fd, phrase + length, field_limit + 1 - length);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            error = errno;
            return PhraseStatus::read_failed;
        }
        if (count == 0) {
            break;
        }
        // Only the new bytes are searched, so this comes before length grows.
        const void* lf = std::memchr(phrase + length, '\n', static_cast<std::size_t>(count));
        length += static_cast<std::size_t>(count);
        if (lf != nullptr) {
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - phrase);
            // Clears the LF and what the same read brought after it: "ab\ncd" leaves "ab" and
            // length 2.
            std::memset(phrase + end, 0, length - end);
            length = end;
            break;
        }
    }
    phrase[length] = '\0';
    // A phrase of exactly field_limit bytes and its LF still passes.
    return length > field_limit ? PhraseStatus::too_long : PhraseStatus::read;
}

}  // namespace acctoken
