// Which lane engine md5_digest_lanes runs: the widest that the CPU's
// instructions allow. Sixteen or eight independent messages side by side do
// a sixteenth or an eighth of the dependent work per message on any CPU
// that has the instructions, so no CPU model is asked. The CPU is asked
// once; nothing else decides.
#include <atomic>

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

const char* lanes_description(Md5Lanes lanes) {
    switch (lanes) {
        case Md5Lanes::avx512:
            return "AVX-512, 16 records to a compress";
        case Md5Lanes::avx2:
            return "AVX2, 8 records to a compress";
        case Md5Lanes::none:
            break;
    }
    return "none, one record at a time";
}

bool can_run_lanes(Md5Lanes lanes, const CpuWords& cpu) {
    const SimdLevel level = simd_level(cpu);
    switch (lanes) {
        case Md5Lanes::avx512:
            return level == SimdLevel::avx512;
        case Md5Lanes::avx2:
            return level != SimdLevel::none;
        case Md5Lanes::none:
            break;
    }
    return true;
}

// Measured with 16 lanes and with 8, acctoken-batch over a loop of
// derive_token: AMD Zen 5 (family 1Ah, model 2), 10.5-13.5 and 6.9-8.7
// times; an Intel Xeon under KVM (model 167 by its template), 8.2-10.6 and
// 6.1-7.2 times.
Md5Lanes choose_lanes(const CpuWords& cpu) {
    switch (simd_level(cpu)) {
        case SimdLevel::avx512:
            return Md5Lanes::avx512;
        case SimdLevel::avx2:
            return Md5Lanes::avx2;
        case SimdLevel::none:
            break;
    }
    return Md5Lanes::none;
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

namespace {

// The engine's code for messages of either kind.
template <class Messages>
Md5Lanes digest_with(Md5Lanes engine, Messages& messages,
                     unsigned char (&digests)[lane_messages_most][16]) {
#if ACCTOKEN_VECTOR
    switch (engine) {
        case Md5Lanes::avx512:
            return md5_digest_lanes_avx512(messages, digests);
        case Md5Lanes::avx2:
            return md5_digest_lanes_avx2(messages, digests);
        case Md5Lanes::none:
            break;
    }
#endif
    (void)engine;
    (void)messages;
    (void)digests;
    return Md5Lanes::none;
}

}  // namespace

Md5Lanes md5_digest_lanes_with(Md5Lanes engine, LaneMessages& messages,
                               unsigned char (&digests)[lane_messages_most][16]) {
    return digest_with(engine, messages, digests);
}

Md5Lanes md5_digest_lanes_with(Md5Lanes engine, LongLaneMessages& messages,
                               unsigned char (&digests)[lane_messages_most][16]) {
    return digest_with(engine, messages, digests);
}

Md5Lanes md5_digest_lanes(LaneMessages& messages,
                          unsigned char (&digests)[lane_messages_most][16]) {
    return md5_digest_lanes_with(md5_lanes_in_use(), messages, digests);
}

}  // namespace acctoken
