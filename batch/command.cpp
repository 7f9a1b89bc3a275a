/*
 * Writes short texts to the standard descriptors and opens inputs: print_text reports its failure
 * through complain, open_input leaves errno to its caller.
 */
#include "batch/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sysexits.h>

#include <cerrno>
#include <cstring>

#include "batch/tokens.h"

namespace acctoken {

void complain(std::initializer_list<const char*> parts) {
    char line[1024];
    std::size_t length = join(line, parts);
    // A full line gives up its last byte: 1024 joined bytes become 1023, and the LF makes 1024.
    length -= length == sizeof line ? 1 : 0;
    line[length++] = '\n';
    int error = 0;
    write_all(STDERR_FILENO, line, length, error);
}

int print_text(const char* program, bool closed, const char* text, std::size_t length) {
    // Stays EBADF when closed skips the write, so the message still has its reason.
    int error = EBADF;
    if (closed || !write_all(STDOUT_FILENO, text, length, error)) {
        complain({program, ": write error: ", std::strerror(error)});
        return EX_IOERR;
    }
    return 0;
}

int open_input(const char* name) {
    if (name[0] == '-' && name[1] == '\0') {
        return STDIN_FILENO;
    }
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(fd);
        // Set after close, which may itself change errno.
        errno = EISDIR;
        return -1;
    }
    return fd;
}

}  // namespace acctoken
