// Which compress md5_compress runs: the vector one when this build has it and
// the CPU reports AVX-512VL, and the OS saves its registers; else the
// portable one. The CPU is asked once; nothing else decides.
#include <atomic>

#include "digest/compress.h"

#if ACCTOKEN_VECTOR
#include <cpuid.h>
#endif

namespace acctoken {
namespace {

// 0 until the CPU has been asked, then 1 + the Md5Compress in use. Every
// thread that asks gets the same answer, so relaxed order is enough.
std::atomic<unsigned char> in_use{0};

bool cpu_runs_avx512vl() {
#if ACCTOKEN_VECTOR
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) {
        return false;
    }
    // The OS must save the SSE, AVX, opmask and upper ZMM state (XCR0 bits
    // 1, 2, 5, 6 and 7), or the registers do not survive a context switch.
    unsigned xcr0_low = 0;
    unsigned xcr0_high = 0;
    asm("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0xe6) != 0xe6) {
        return false;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX512F) != 0 &&
           (ebx & bit_AVX512VL) != 0;
#else
    return false;
#endif
}

}  // namespace

Md5Compress md5_compress_in_use() {
    unsigned char known = in_use.load(std::memory_order_relaxed);
    if (known == 0) {
        const Md5Compress chosen =
            cpu_runs_avx512vl() ? Md5Compress::avx512vl : Md5Compress::portable;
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
