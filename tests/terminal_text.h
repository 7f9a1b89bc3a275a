// What a program at the other end of a pseudo-terminal has written.
#ifndef ACCTOKEN_TESTS_TERMINAL_TEXT_H
#define ACCTOKEN_TESTS_TERMINAL_TEXT_H

#include <poll.h>
#include <unistd.h>

#include <string>

namespace acctoken::testing {

// Reads the pty's master into seen until text has come, or the child has
// ended; whether it came.
inline bool wait_for_text(int master, const std::string& text, std::string& seen) {
    for (int tries = 0; tries < 1000 && seen.find(text) == std::string::npos; ++tries) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 10) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            seen.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return seen.find(text) != std::string::npos;
}

}  // namespace acctoken::testing

#endif
