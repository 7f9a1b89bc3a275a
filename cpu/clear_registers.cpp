#include "cpu/clear_registers.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "cpu/cpu.h"

namespace acctoken {
namespace {

// The registers the OS saves for this process, from XCR0 and the features.
enum class RegisterFile : unsigned char { unknown, xmm, ymm, zmm };

// Every thread that asks gets the same answer, so relaxed order is enough.
std::atomic<RegisterFile> register_file{RegisterFile::unknown};

// Read here, whether the build has vector code or not: the C library uses
// the widest registers the CPU has either way.
RegisterFile register_file_of_this_cpu() {
#if defined(__x86_64__)
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 ||
        !has_all(ecx, cpu_bit::osxsave | cpu_bit::avx)) {
        return RegisterFile::xmm;
    }
    unsigned xcr0 = 0;
    unsigned xcr0_high = 0;
    asm("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if (!has_all(xcr0, cpu_bit::ymm_state)) {
        return RegisterFile::xmm;
    }
    const bool avx512f =
        __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && has_all(ebx, cpu_bit::avx512f);
    return avx512f && has_all(xcr0, cpu_bit::zmm_state) ? RegisterFile::zmm : RegisterFile::ymm;
#else
    return RegisterFile::xmm;
#endif
}

}  // namespace

void clear_registers() {
    RegisterFile file = register_file.load(std::memory_order_relaxed);
    if (file == RegisterFile::unknown) {
        file = register_file_of_this_cpu();
        register_file.store(file, std::memory_order_relaxed);
    }
    clear_scratch_registers();
#if defined(__x86_64__)
    if (file == RegisterFile::zmm) {
        clear_zmm_registers();
    } else if (file == RegisterFile::ymm) {
        clear_ymm_registers();
    }
#endif
}

}  // namespace acctoken
