// Which vector code the CPU can run, by its instructions and the register
// state its OS saves alone: where many independent messages or bytes go
// side by side in lanes, the gain comes from the lanes, on any CPU that
// has them.
#include <atomic>

#include "cpu/cpu.h"

namespace acctoken {
namespace {

// 0 until the CPU has been asked, then 1 + the SimdLevel in use. Every
// thread that asks gets the same answer, so relaxed order is enough.
std::atomic<unsigned char> in_use{0};

constexpr bool has_vector_code() {
#if ACCTOKEN_VECTOR
    return true;
#else
    return false;
#endif
}

SimdLevel level_of_this_cpu() {
    return has_vector_code() ? simd_level(read_cpu_words()) : SimdLevel::none;
}

}  // namespace

SimdLevel simd_level(const CpuWords& cpu) {
    const bool avx2 = cpu.max_leaf >= 7 &&
                      has_all(cpu.leaf1_ecx, cpu_bit::osxsave | cpu_bit::avx) &&
                      has_all(cpu.xcr0, cpu_bit::ymm_state) &&
                      has_all(cpu.leaf7_ebx, cpu_bit::avx2 | cpu_bit::bmi1 | cpu_bit::bmi2);
    const bool avx512 =
        avx2 && has_all(cpu.xcr0, cpu_bit::zmm_state) &&
        has_all(cpu.leaf7_ebx, cpu_bit::avx512f | cpu_bit::avx512bw | cpu_bit::avx512vl) &&
        has_all(cpu.leaf7_ecx, cpu_bit::avx512vbmi | cpu_bit::avx512vbmi2);
    return avx512 ? SimdLevel::avx512 : avx2 ? SimdLevel::avx2 : SimdLevel::none;
}

SimdLevel simd_level_in_use() {
    unsigned char known = in_use.load(std::memory_order_relaxed);
    if (known == 0) {
        known = static_cast<unsigned char>(1 + static_cast<int>(level_of_this_cpu()));
        in_use.store(known, std::memory_order_relaxed);
    }
    return static_cast<SimdLevel>(known - 1);
}

bool use_simd_level(SimdLevel level) {
    if (static_cast<int>(level) > static_cast<int>(level_of_this_cpu())) {
        return false;
    }
    in_use.store(static_cast<unsigned char>(1 + static_cast<int>(level)),
                 std::memory_order_relaxed);
    return true;
}

}  // namespace acctoken
