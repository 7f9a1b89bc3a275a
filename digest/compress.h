// The block compression of MD5 (RFC 1321), internal to the digest. There are
// two: a portable one, and on x86-64 one for CPUs with AVX-512VL, which
// md5_compress chooses at run time from what the CPU reports.
#ifndef ACCTOKEN_DIGEST_COMPRESS_H
#define ACCTOKEN_DIGEST_COMPRESS_H

#include <cstdint>

#include "digest/md5.h"

namespace acctoken {

enum class Md5Compress { portable, avx512vl };

// Folds count 64-byte blocks into state.chain, with the compress in use.
void md5_compress(Md5State& state, const unsigned char* blocks, std::uint32_t count);

void md5_compress_portable(Md5State& state, const unsigned char* blocks, std::uint32_t count);
// Only in x86-64 builds with ACCTOKEN_VECTOR; only for CPUs that have AVX-512VL.
void md5_compress_avx512vl(Md5State& state, const unsigned char* blocks, std::uint32_t count);

// The compress that md5_compress runs in this build on this CPU.
Md5Compress md5_compress_in_use();

// Makes md5_compress run the given compress, for tests and benchmarks that
// compare the two in one process. Returns false, changing nothing, when this
// build or CPU cannot run it.
bool md5_use_compress(Md5Compress compress);

}  // namespace acctoken

#endif
