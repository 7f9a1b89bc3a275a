// What a CPU says of itself through CPUID and XGETBV, and the widest vector
// code that it and its OS can run: the one room that the digest, the token
// lanes and the record reader ask, so that each of their choices is a pure
// function of these words, which tests can feed any CPU.
#ifndef ACCTOKEN_CPU_CPU_H
#define ACCTOKEN_CPU_CPU_H

#include <cstdint>

namespace acctoken {

struct CpuWords {
    std::uint32_t max_leaf;   // leaf 0, eax
    char vendor[13];          // leaf 0, ebx edx ecx: "GenuineIntel", "AuthenticAMD"
    std::uint32_t signature;  // leaf 1, eax: stepping, model, family
    std::uint32_t leaf1_ecx;  // leaf 1, ecx: bit 27 OSXSAVE, bit 28 AVX
    std::uint32_t leaf7_ebx;  // leaf 7 subleaf 0, ebx: AVX2, BMI, AVX-512 F, BW, VL
    std::uint64_t xcr0;       // the register state that the OS saves; 0 without OSXSAVE
    std::uint32_t leaf7_ecx;  // leaf 7 subleaf 0, ecx: AVX512VBMI, AVX512VBMI2
};

// The feature bits that the choices read.
namespace cpu_bit {
inline constexpr std::uint32_t osxsave = 1u << 27;     // leaf 1, ecx
inline constexpr std::uint32_t avx = 1u << 28;         // leaf 1, ecx
inline constexpr std::uint32_t bmi1 = 1u << 3;         // leaf 7, ebx
inline constexpr std::uint32_t avx2 = 1u << 5;         // leaf 7, ebx
inline constexpr std::uint32_t bmi2 = 1u << 8;         // leaf 7, ebx
inline constexpr std::uint32_t avx512f = 1u << 16;     // leaf 7, ebx
inline constexpr std::uint32_t avx512bw = 1u << 30;    // leaf 7, ebx
inline constexpr std::uint32_t avx512vl = 1u << 31;    // leaf 7, ebx
inline constexpr std::uint32_t avx512vbmi = 1u << 1;   // leaf 7, ecx
inline constexpr std::uint32_t avx512vbmi2 = 1u << 6;  // leaf 7, ecx
inline constexpr std::uint64_t ymm_state = 0x06;       // XCR0: SSE, AVX
inline constexpr std::uint64_t zmm_state = 0xe6;       // and opmask, ZMM 0-15 high, ZMM 16-31
}  // namespace cpu_bit

// The family and model as Intel and AMD define them: the extended fields
// count only for the base families that use them.
constexpr std::uint32_t cpu_family(std::uint32_t signature) {
    const std::uint32_t base = (signature >> 8) & 0xf;
    return base == 0xf ? base + ((signature >> 20) & 0xff) : base;
}

constexpr std::uint32_t cpu_model(std::uint32_t signature) {
    const std::uint32_t base = (signature >> 4) & 0xf;
    const std::uint32_t family = (signature >> 8) & 0xf;
    return family == 0x6 || family == 0xf ? base | ((signature >> 16) & 0xf) << 4 : base;
}

// Whether all the given bits are set in word.
constexpr bool has_all(std::uint64_t word, std::uint64_t bits) {
    return (word & bits) == bits;
}

// Whether the CPU is of the vendor named, as leaf 0 spells it. A loop of
// its own: the C library's compare may be bound lazily, on a first call
// made while a caller holds secrets in its registers.
constexpr bool is_vendor(const CpuWords& cpu, const char (&name)[13]) {
    bool same = true;
    for (int i = 0; i < 13; ++i) {
        same &= cpu.vendor[i] == name[i];
    }
    return same;
}

// The words as read_cpu_words reads them, from any source of CPUID and
// XGETBV: cpu.cpuid(leaf, subleaf, registers) gives eax, ebx, ecx and edx,
// cpu.xgetbv() gives XCR0. Leaf 1 and leaf 7 are asked only where leaf 0
// says the CPU has them, and XGETBV only where leaf 1 says the OS has
// turned it on (it faults otherwise); tests give a table of CPUs. Field by
// field, not by an initialiser, which a compiler may make a call to memset.
template <typename Cpu>
CpuWords read_cpu_words_from(Cpu& cpu) {
    CpuWords words;
    std::uint32_t registers[4] = {0, 0, 0, 0};  // eax, ebx, ecx, edx
    cpu.cpuid(0, 0, registers);
    words.max_leaf = registers[0];
    // The vendor is spelled by ebx, edx and ecx, in that order, lowest byte
    // first.
    const std::uint32_t spelling[3] = {registers[1], registers[3], registers[2]};
    for (int i = 0; i < 12; ++i) {
        words.vendor[i] = static_cast<char>(spelling[i / 4] >> 8 * (i % 4));
    }
    words.vendor[12] = '\0';
    words.signature = 0;
    words.leaf1_ecx = 0;
    if (words.max_leaf >= 1) {
        cpu.cpuid(1, 0, registers);
        words.signature = registers[0];
        words.leaf1_ecx = registers[2];
    }
    words.xcr0 = (words.leaf1_ecx & cpu_bit::osxsave) != 0 ? cpu.xgetbv() : 0;
    words.leaf7_ebx = 0;
    words.leaf7_ecx = 0;
    if (words.max_leaf >= 7) {
        cpu.cpuid(7, 0, registers);
        words.leaf7_ebx = registers[1];
        words.leaf7_ecx = registers[2];
    }
    return words;
}

// The words of the CPU at hand (all zero but on x86-64 builds with
// ACCTOKEN_VECTOR). Calls no library function.
CpuWords read_cpu_words();

// The widest vector code the CPU and its OS can run, in the instructions
// that the project's vector code uses beside its vector width.
enum class SimdLevel {
    none,    // no vector code: the portable paths
    avx2,    // AVX2, BMI1 and BMI2, with the YMM state saved
    avx512,  // and AVX-512 F, BW, VL, VBMI and VBMI2, with the ZMM state saved
};

SimdLevel simd_level(const CpuWords& cpu);

// The level of the CPU at hand, asked once (none where this build has no
// vector code), or the one that use_simd_level set.
SimdLevel simd_level_in_use();

// Makes simd_level_in_use name the given level, for tests and benchmarks
// that try each path on one CPU. Returns false, changing nothing, when
// this build or CPU cannot run it.
bool use_simd_level(SimdLevel level);

}  // namespace acctoken

#endif
