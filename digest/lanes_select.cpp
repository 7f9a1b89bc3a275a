// Which lane engine md5_digest_lanes runs: one only on a CPU where it was
// measured faster than digesting a message at a time, and that can run it.
// The CPU is asked once; nothing else decides.
#include <atomic>
#include <cstring>

#include "digest/lanes.h"

namespace acctoken {
namespace {

// 0 until the CPU has been asked, then 1 + the Md5Lanes in use. Every
// thread that asks gets the same answer, so relaxed order is enough.
std::atomic<unsigned char> in_use{0};

bool has_vector_engines() {
#if ACCTOKEN_VECTOR
    return true;
#else
    return false;
#endif
}

}  // namespace

std::size_t lanes_per_call(Md5Lanes lanes) {
    switch (lanes) {
        case Md5Lanes::avx512:
            return 96;
        case Md5Lanes::avx2:
            return 32;
        case Md5Lanes::none:
            break;
    }
    return 0;
}

bool can_run_lanes(Md5Lanes lanes, const CpuWords& cpu) {
    const bool avx2 = cpu.max_leaf >= 7 &&
                      has_all(cpu.leaf1_ecx, cpu_bit::osxsave | cpu_bit::avx) &&
                      has_all(cpu.xcr0, cpu_bit::ymm_state) &&
                      has_all(cpu.leaf7_ebx, cpu_bit::avx2 | cpu_bit::bmi1 | cpu_bit::bmi2);
    switch (lanes) {
        case Md5Lanes::avx512:
            return avx2 && has_all(cpu.xcr0, cpu_bit::zmm_state) &&
                   has_all(cpu.leaf7_ebx,
                           cpu_bit::avx512f | cpu_bit::avx512bw | cpu_bit::avx512vl) &&
                   has_all(cpu.leaf7_ecx, cpu_bit::avx512vbmi | cpu_bit::avx512vbmi2);
        case Md5Lanes::avx2:
            return avx2;
        case Md5Lanes::none:
            break;
    }
    return true;
}

// Measured on AMD family 1Ah, model 2 (Zen 5, EPYC 9005) only: acctoken-batch
// with 16 lanes at 9.8 to 12.8 times, with 8 lanes of AVX2 at 6.6 to 8.0
// times, a loop of derive_token. Other Zen 5 models have narrower vector
// units, and no other CPU was measured.
Md5Lanes choose_lanes(const CpuWords& cpu) {
    const bool measured = std::strcmp(cpu.vendor, "AuthenticAMD") == 0 &&
                          cpu_family(cpu.signature) == 0x1a && cpu_model(cpu.signature) == 0x02;
    if (!measured) {
        return Md5Lanes::none;
    }
    if (can_run_lanes(Md5Lanes::avx512, cpu)) {
        return Md5Lanes::avx512;
    }
    return can_run_lanes(Md5Lanes::avx2, cpu) ? Md5Lanes::avx2 : Md5Lanes::none;
}

Md5Lanes md5_lanes_in_use() {
    unsigned char known = in_use.load(std::memory_order_relaxed);
    if (known == 0) {
        const Md5Lanes chosen =
            has_vector_engines() ? choose_lanes(read_cpu_words()) : Md5Lanes::none;
        known = static_cast<unsigned char>(1 + static_cast<int>(chosen));
        in_use.store(known, std::memory_order_relaxed);
    }
    return static_cast<Md5Lanes>(known - 1);
}

bool md5_use_lanes(Md5Lanes lanes) {
    if (lanes != Md5Lanes::none &&
        (!has_vector_engines() || !can_run_lanes(lanes, read_cpu_words()))) {
        return false;
    }
    in_use.store(static_cast<unsigned char>(1 + static_cast<int>(lanes)),
                 std::memory_order_relaxed);
    return true;
}

void md5_digest_lanes(LaneMessages& messages, unsigned char (&digests)[lane_messages_most][16]) {
#if ACCTOKEN_VECTOR
    switch (md5_lanes_in_use()) {
        case Md5Lanes::avx512:
            md5_digest_lanes_avx512(messages, digests);
            return;
        case Md5Lanes::avx2:
            md5_digest_lanes_avx2(messages, digests);
            return;
        case Md5Lanes::none:
            break;
    }
#endif
    (void)messages;
    (void)digests;
}

}  // namespace acctoken
