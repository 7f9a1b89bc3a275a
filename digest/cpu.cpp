/*
 * Asks the CPU leaf by leaf, earlier answers deciding whether later questions may be put; words
 * not asked for stay zero.
 */
#include "digest/cpu.h"

#include <cstring>

#if ACCTOKEN_VECTOR
#include <cpuid.h>
#endif

namespace acctoken {

CpuWords read_cpu_words() {
    CpuWords cpu{};
#if ACCTOKEN_VECTOR
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    cpu.max_leaf = eax;
    // These copies fill twelve bytes; the thirteenth keeps its zero from cpu{} and ends the
    // string.
    std::memcpy(cpu.vendor, &ebx, 4);
    std::memcpy(cpu.vendor + 4, &edx, 4);
    std::memcpy(cpu.vendor + 8, &ecx, 4);
    if (cpu.max_leaf >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        cpu.signature = eax;
        cpu.leaf1_ecx = ecx;
    }
    // Without OSXSAVE, xgetbv raises an invalid-opcode fault.
    if ((cpu.leaf1_ecx & cpu_bit::osxsave) != 0) {
        unsigned xcr0_low = 0;
        unsigned xcr0_high = 0;
        asm("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        cpu.xcr0 = std::uint64_t{xcr0_high} << 32 | xcr0_low;
    }
    // Past its highest leaf, an Intel CPU answers with another leaf's data, which would pass for
    // feature bits.
    if (cpu.max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        cpu.leaf7_ebx = ebx;
        cpu.leaf7_ecx = ecx;
    }
#endif
    return cpu;
}

}  // namespace acctoken
