// What a process that holds phrases does before it reads any: no core
// dump, no reading of its memory by other processes of its user, its
// buffers kept out of dumps and of swap, and descriptors 0 to 2 open, so
// that no file opened later takes the place of one of them.
#ifndef ACCTOKEN_BATCH_GUARD_H
#define ACCTOKEN_BATCH_GUARD_H

#include <cstddef>

namespace acctoken {

// Not dumpable (which also keeps other processes of the same user out of
// /proc/PID/mem, ptrace and /proc/PID/fd) and a core limit of 0 (which
// alone would not hold where the core handler is a pipe).
void make_private();

// Excludes the pages of length bytes from address from core dumps and locks
// them in memory. Best effort: locking may be refused by RLIMIT_MEMLOCK.
void guard_memory(void* address, std::size_t length);

// Which of descriptors 0, 1 and 2 were closed at start; each is now open
// on /dev/null, so that the program can still refuse to use it.
struct StandardDescriptors {
    bool closed[3];
};

StandardDescriptors open_standard_descriptors();

}  // namespace acctoken

#endif
