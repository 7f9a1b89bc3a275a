// Which compress md5_compress runs: the vector one when this build has it,
// the CPU can run it and its vendor's CPUs were measured faster with it;
// else the portable one. The CPU is asked once; nothing else decides.
#include <atomic>

#include "digest/compress.h"

namespace acctoken {
namespace {

// 0 until the CPU has been asked, then 1 + the Md5Compress in use. Every
// thread that asks gets the same answer, so relaxed order is enough.
std::atomic<unsigned char> in_use{0};

bool cpu_runs_avx512vl() {
    return can_run_avx512vl(read_cpu_words());
}

}  // namespace

bool can_run_avx512vl(const CpuWords& cpu) {
    return cpu.max_leaf >= 7 && has_all(cpu.leaf1_ecx, cpu_bit::osxsave) &&
           has_all(cpu.xcr0, cpu_bit::zmm_state) &&
           has_all(cpu.leaf7_ebx, cpu_bit::avx512f | cpu_bit::avx512vl);
}

// One message at a time, the gain is the core's, not the lanes': by vendor
// and instructions, as measured. Intel: Skylake-SP (family 6, model 85),
// vector 1.09-1.21 times portable; a Xeon under KVM reporting model 167,
// 1.07-1.14. AMD: Zen 5 (family 1Ah, model 2), 0.55-0.62, where each
// vector operation takes two cycles. Other vendors were not measured. The
// model is not asked: a hypervisor reports whatever its CPU template says.
Md5Compress choose_compress(const CpuWords& cpu) {
    return is_vendor(cpu, "GenuineIntel") && can_run_avx512vl(cpu) ? Md5Compress::avx512vl
                                                                   : Md5Compress::portable;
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

Md5Compress md5_compress(Md5State& state, const unsigned char* blocks, std::uint32_t count) {
#if ACCTOKEN_VECTOR
    if (md5_compress_in_use() == Md5Compress::avx512vl) {
        return md5_compress_avx512vl(state, blocks, count);
    }
#endif
    return md5_compress_portable(state, blocks, count);
}

}  // namespace acctoken
