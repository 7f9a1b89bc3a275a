#include "batch/guard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace acctoken {

void make_private() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

// madvise and mlock take whole pages: the range grows to the pages it
// touches, which holds no harm for the neighbours.
void guard_memory(void* address, std::size_t length) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(address) + length + page - 1) & ~(page - 1);
    void* const start = reinterpret_cast<void*>(first);
    madvise(start, end - first, MADV_DONTDUMP);
    mlock(start, end - first);
}

StandardDescriptors open_standard_descriptors() {
    StandardDescriptors standard{};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            standard.closed[fd] = true;
            // The lowest free descriptor: this one, as the lower ones are open.
            if (open("/dev/null", O_RDWR) != fd) {
                _exit(EX_OSERR);  // not even /dev/null: nothing sane is left to do
            }
        }
    }
    return standard;
}

}  // namespace acctoken
