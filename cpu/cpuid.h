// CPUID and XGETBV of the CPU at hand, as read_cpu_words_from asks them
// (x86-64 only): inline, so that reading the words calls no library.
#ifndef ACCTOKEN_CPU_CPUID_H
#define ACCTOKEN_CPU_CPUID_H

#include <cpuid.h>

#include <cstdint>

namespace acctoken {

struct HardwareCpu {
    void cpuid(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t (&registers)[4]) {
        unsigned eax = 0;
        unsigned ebx = 0;
        unsigned ecx = 0;
        unsigned edx = 0;
        __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
        registers[0] = eax;
        registers[1] = ebx;
        registers[2] = ecx;
        registers[3] = edx;
    }
    std::uint64_t xgetbv() {
        unsigned low = 0;
        unsigned high = 0;
        asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return std::uint64_t{high} << 32 | low;
    }
};

}  // namespace acctoken

#endif
