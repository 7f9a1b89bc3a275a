// The block compression of MD5 (RFC 1321), internal to the digest. There are
// two: a portable one, and on x86-64 one for CPUs with AVX-512VL, which
// md5_compress chooses at run time on the vendor's CPUs where it was
// measured faster than the portable one; on every other CPU, the portable
// one runs.
#ifndef ACCTOKEN_DIGEST_COMPRESS_H
#define ACCTOKEN_DIGEST_COMPRESS_H

#include <cstdint>

#include "cpu/cpu.h"
#include "digest/md5.h"

namespace acctoken {

enum class Md5Compress { portable, avx512vl };

// Folds count 64-byte blocks into state.chain, with the compress in use.
// Returns the compress that ran, as it names itself: a test can see which
// one did the work, not only which one was asked for.
Md5Compress md5_compress(Md5State& state, const unsigned char* blocks, std::uint32_t count);

Md5Compress md5_compress_portable(Md5State& state, const unsigned char* blocks,
                                  std::uint32_t count);
// Only in x86-64 builds with ACCTOKEN_VECTOR; only for CPUs that have AVX-512VL.
Md5Compress md5_compress_avx512vl(Md5State& state, const unsigned char* blocks,
                                  std::uint32_t count);

// Whether the vector compress can run: the CPU has AVX-512F and AVX-512VL,
// and the OS saves the SSE, AVX, opmask and upper ZMM state (XCR0 bits 1,
// 2, 5, 6 and 7), or the registers would not survive a context switch.
bool can_run_avx512vl(const CpuWords& cpu);

// The compress for this CPU: the vector one on Intel CPUs that can run it,
// where it was measured faster than the portable one; on all others, AMD
// among them, where it is slower, the portable one.
Md5Compress choose_compress(const CpuWords& cpu);

// The compress that md5_compress runs in this build on this CPU.
Md5Compress md5_compress_in_use();

// Makes md5_compress run the given compress, for tests and benchmarks that
// compare the two in one process, on any CPU that can run it. Returns false,
// changing nothing, when this build or CPU cannot run it.
bool md5_use_compress(Md5Compress compress);

}  // namespace acctoken

#endif
