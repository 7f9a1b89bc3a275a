// The reads of a token file into a record reader, for its search and its
// index alike.
#ifndef ACCTOKEN_VERIFY_READ_MORE_H
#define ACCTOKEN_VERIFY_READ_MORE_H

#include <unistd.h>

#include <cerrno>

#include "batch/reader.h"

namespace acctoken {

// Reads what fd has into the reader, again after EINTR; false, with error
// set, if that fails.
inline bool read_more(int fd, RecordReader& reader, int& error) {
    std::size_t room = 0;
    char* space = input_space(reader, room);
    for (;;) {
        const ssize_t count = read(fd, space, room);
        if (count >= 0) {
            input_arrived(reader, static_cast<std::size_t>(count));
            return true;
        }
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
}

}  // namespace acctoken

#endif
