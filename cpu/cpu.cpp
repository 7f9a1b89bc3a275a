#include "cpu/cpu.h"

#if ACCTOKEN_VECTOR
#include <cpuid.h>
#endif

namespace acctoken {
namespace {

// The four bytes of a register as leaf 0 spells the vendor: lowest first.
void put_bytes(char* to, unsigned word) {
    for (int i = 0; i < 4; ++i) {
        to[i] = static_cast<char>(word >> 8 * i);
    }
}

}  // namespace

// Field by field, not by an initialiser, which a compiler may make a call
// to memset.
CpuWords read_cpu_words() {
    CpuWords cpu;
    cpu.max_leaf = 0;
    for (char& c : cpu.vendor) {
        c = '\0';
    }
    cpu.signature = 0;
    cpu.leaf1_ecx = 0;
    cpu.leaf7_ebx = 0;
    cpu.xcr0 = 0;
    cpu.leaf7_ecx = 0;
#if ACCTOKEN_VECTOR
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    cpu.max_leaf = eax;
    put_bytes(cpu.vendor, ebx);
    put_bytes(cpu.vendor + 4, edx);
    put_bytes(cpu.vendor + 8, ecx);
    if (cpu.max_leaf >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        cpu.signature = eax;
        cpu.leaf1_ecx = ecx;
    }
    if ((cpu.leaf1_ecx & cpu_bit::osxsave) != 0) {
        unsigned xcr0_low = 0;
        unsigned xcr0_high = 0;
        asm("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        cpu.xcr0 = std::uint64_t{xcr0_high} << 32 | xcr0_low;
    }
    if (cpu.max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        cpu.leaf7_ebx = ebx;
        cpu.leaf7_ecx = ecx;
    }
#else
    (void)put_bytes;
#endif
    return cpu;
}

}  // namespace acctoken
