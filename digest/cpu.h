// What a CPU says of itself through CPUID and XGETBV: the words from which
// the digest chooses its code paths, read once, so that each choice is a
// pure function of them that tests can feed any CPU.
#ifndef ACCTOKEN_DIGEST_CPU_H
#define ACCTOKEN_DIGEST_CPU_H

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

// The words of the CPU at hand (all zero but on x86-64 builds with
// ACCTOKEN_VECTOR).
CpuWords read_cpu_words();

}  // namespace acctoken

#endif
