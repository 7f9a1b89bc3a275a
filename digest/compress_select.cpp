// Which compress md5_compress runs: the vector one when this build has it,
// the CPU can run it and it was measured faster there; else the portable
// one. The CPU is asked once; nothing else decides.
#include <atomic>
#include <cstring>

#include "digest/compress.h"

#if ACCTOKEN_VECTOR
#include <cpuid.h>
#endif

namespace acctoken {
namespace {

// 0 until the CPU has been asked, then 1 + the Md5Compress in use. Every
// thread that asks gets the same answer, so relaxed order is enough.
std::atomic<unsigned char> in_use{0};

constexpr std::uint32_t osxsave = 1u << 27;   // leaf 1, ecx
constexpr std::uint32_t avx512f = 1u << 16;   // leaf 7, ebx
constexpr std::uint32_t avx512vl = 1u << 31;  // leaf 7, ebx
constexpr std::uint64_t zmm_state = 0xe6;     // XCR0: SSE, AVX, opmask, ZMM 0-15 high, ZMM 16-31

// The family and model as Intel and AMD define them: the extended fields
// count only for the base families that use them.
std::uint32_t family_of(std::uint32_t signature) {
    const std::uint32_t base = (signature >> 8) & 0xf;
    return base == 0xf ? base + ((signature >> 20) & 0xff) : base;
}

std::uint32_t model_of(std::uint32_t signature) {
    const std::uint32_t base = (signature >> 4) & 0xf;
    const std::uint32_t family = (signature >> 8) & 0xf;
    return family == 0x6 || family == 0xf ? base | ((signature >> 16) & 0xf) << 4 : base;
}

bool cpu_runs_avx512vl() {
    return can_run_avx512vl(read_cpu_words());
}

}  // namespace

bool can_run_avx512vl(const CpuWords& cpu) {
    return cpu.max_leaf >= 7 && (cpu.leaf1_ecx & osxsave) != 0 &&
           (cpu.xcr0 & zmm_state) == zmm_state && (cpu.leaf7_ebx & avx512f) != 0 &&
           (cpu.leaf7_ebx & avx512vl) != 0;
}

// Measured: Skylake-SP (family 6, model 85, stepping 4), vector 1.09-1.21
// times portable; AMD family 1Ah (Zen 5), 0.55-0.67. No other CPU was
// measured.
Md5Compress choose_compress(const CpuWords& cpu) {
    const bool skylake_sp = std::strcmp(cpu.vendor, "GenuineIntel") == 0 &&
                            family_of(cpu.signature) == 6 && model_of(cpu.signature) == 85 &&
                            (cpu.signature & 0xf) <= 4;
    return skylake_sp && can_run_avx512vl(cpu) ? Md5Compress::avx512vl : Md5Compress::portable;
}

CpuWords read_cpu_words() {
    CpuWords cpu{};
#if ACCTOKEN_VECTOR
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    cpu.max_leaf = eax;
    std::memcpy(cpu.vendor, &ebx, 4);
    std::memcpy(cpu.vendor + 4, &edx, 4);
    std::memcpy(cpu.vendor + 8, &ecx, 4);
    if (cpu.max_leaf >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        cpu.signature = eax;
        cpu.leaf1_ecx = ecx;
    }
    if ((cpu.leaf1_ecx & osxsave) != 0) {
        unsigned xcr0_low = 0;
        unsigned xcr0_high = 0;
        asm("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        cpu.xcr0 = std::uint64_t{xcr0_high} << 32 | xcr0_low;
    }
    if (cpu.max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        cpu.leaf7_ebx = ebx;
    }
#endif
    return cpu;
}

Md5Compress md5_compress_in_use() {
    unsigned char known = in_use.load(std::memory_order_relaxed);
    if (known == 0) {
        const Md5Compress chosen = choose_compress(read_cpu_words());
        known = static_cast<unsigned char>(1 + static_cast<int>(chosen));
        in_use.store(known, std::memory_order_relaxed);
    }
    return static_cast<Md5Compress>(known - 1);
}

bool md5_use_compress(Md5Compress compress) {
    if (compress == Md5Compress::avx512vl && !cpu_runs_avx512vl()) {
        return false;
    }
    in_use.store(static_cast<unsigned char>(1 + static_cast<int>(compress)),
                 std::memory_order_relaxed);
    return true;
}

void md5_compress(Md5State& state, const unsigned char* blocks, std::uint32_t count) {
#if ACCTOKEN_VECTOR
    if (md5_compress_in_use() == Md5Compress::avx512vl) {
        md5_compress_avx512vl(state, blocks, count);
        return;
    }
#endif
    md5_compress_portable(state, blocks, count);
}

}  // namespace acctoken
