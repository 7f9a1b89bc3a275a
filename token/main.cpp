// acctoken IDENTIFIER PHRASE: prints the account token, without a line end.
//
// Exit status: 1 when the token was written, 255 for a wrong argument count,
// 74 (EX_IOERR) when standard output did not take the whole token. Nothing is
// ever written to standard error, and SIGPIPE keeps whatever action it has.
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "token/derive.h"

namespace {

constexpr int exit_written = 1;
constexpr int exit_usage = -1;  // 255 to the caller

// One unbuffered write, so that every failure is seen here, before the exit
// status is chosen, and not lost in a flush at exit.
bool write_all(const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return exit_usage;
    }
    char token[65] = {};
    acctoken::derive_token(argv[1], argv[2], token);
    return write_all(token, 64) ? exit_written : EX_IOERR;
}
