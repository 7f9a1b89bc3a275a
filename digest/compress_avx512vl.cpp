// The compress for x86-64 CPUs with AVX-512VL. Each working word lives in
// the low lane of a vector register, where one vpternlogd computes any of
// the round functions and vprold rotates: four operations a step along the
// chain, where the portable compress needs four or five.
#include <immintrin.h>

#include "cpu/clear_registers.h"
#include "digest/compress.h"
#include "digest/endian.h"

#define ACCTOKEN_AVX512VL __attribute__((target("avx512f,avx512vl")))

namespace acctoken {
namespace {

using Word = __m128i;  // the low lane counts; the others are never read

// Pins a as it stands in its register; as in the portable compress, the
// compiler must not move the additions of x and t back onto the chain.
ACCTOKEN_AVX512VL inline void pin(Word& a) {
    asm("" : "+v"(a));
}

// One step: a = b + ((a + f(b, c, d) + x + t) <<< s), with f given as the
// truth table that vpternlogd takes (bit (b << 2 | c << 1 | d) of it is
// f(b, c, d)), and x + t added while b is still being computed.
template <int table, int s>
ACCTOKEN_AVX512VL inline void step(Word& a, Word b, Word c, Word d, std::uint32_t x,
                                   std::uint32_t t) {
    a = _mm_add_epi32(a, _mm_cvtsi32_si128(static_cast<int>(x + t)));
    pin(a);
    a = _mm_add_epi32(a, _mm_ternarylogic_epi32(b, c, d, table));
    a = _mm_add_epi32(_mm_rol_epi32(a, s), b);
}

// F = (b & c) | (~b & d), G = (b & d) | (c & ~d), H = b ^ c ^ d, I = c ^ (b | ~d).
template <int s>
ACCTOKEN_AVX512VL inline void step_f(Word& a, Word b, Word c, Word d, std::uint32_t x,
                                     std::uint32_t t) {
    step<0xca, s>(a, b, c, d, x, t);
}
template <int s>
ACCTOKEN_AVX512VL inline void step_g(Word& a, Word b, Word c, Word d, std::uint32_t x,
                                     std::uint32_t t) {
    step<0xe4, s>(a, b, c, d, x, t);
}
template <int s>
ACCTOKEN_AVX512VL inline void step_h(Word& a, Word b, Word c, Word d, std::uint32_t x,
                                     std::uint32_t t) {
    step<0x96, s>(a, b, c, d, x, t);
}
template <int s>
ACCTOKEN_AVX512VL inline void step_i(Word& a, Word b, Word c, Word d, std::uint32_t x,
                                     std::uint32_t t) {
    step<0x39, s>(a, b, c, d, x, t);
}

}  // namespace

ACCTOKEN_AVX512VL Md5Compress md5_compress_avx512vl(Md5State& state, const unsigned char* blocks,
                                                    std::uint32_t count) {
    Word chain_a = _mm_cvtsi32_si128(static_cast<int>(state.chain[0]));
    Word chain_b = _mm_cvtsi32_si128(static_cast<int>(state.chain[1]));
    Word chain_c = _mm_cvtsi32_si128(static_cast<int>(state.chain[2]));
    Word chain_d = _mm_cvtsi32_si128(static_cast<int>(state.chain[3]));
    for (; count > 0; --count, blocks += 64) {
        std::uint32_t x[16];
        for (int k = 0; k < 16; ++k) {
            x[k] = load32_le(blocks + 4 * k);
        }
        Word a = chain_a;
        Word b = chain_b;
        Word c = chain_c;
        Word d = chain_d;

        // Round 1: word k, shifts 7 12 17 22.
        step_f<7>(a, b, c, d, x[0], 0xd76aa478);
        step_f<12>(d, a, b, c, x[1], 0xe8c7b756);
        step_f<17>(c, d, a, b, x[2], 0x242070db);
        step_f<22>(b, c, d, a, x[3], 0xc1bdceee);
        step_f<7>(a, b, c, d, x[4], 0xf57c0faf);
        step_f<12>(d, a, b, c, x[5], 0x4787c62a);
        step_f<17>(c, d, a, b, x[6], 0xa8304613);
        step_f<22>(b, c, d, a, x[7], 0xfd469501);
        step_f<7>(a, b, c, d, x[8], 0x698098d8);
        step_f<12>(d, a, b, c, x[9], 0x8b44f7af);
        step_f<17>(c, d, a, b, x[10], 0xffff5bb1);
        step_f<22>(b, c, d, a, x[11], 0x895cd7be);
        step_f<7>(a, b, c, d, x[12], 0x6b901122);
        step_f<12>(d, a, b, c, x[13], 0xfd987193);
        step_f<17>(c, d, a, b, x[14], 0xa679438e);
        step_f<22>(b, c, d, a, x[15], 0x49b40821);

        // Round 2: word (1 + 5k) % 16, shifts 5 9 14 20.
        step_g<5>(a, b, c, d, x[1], 0xf61e2562);
        step_g<9>(d, a, b, c, x[6], 0xc040b340);
        step_g<14>(c, d, a, b, x[11], 0x265e5a51);
        step_g<20>(b, c, d, a, x[0], 0xe9b6c7aa);
        step_g<5>(a, b, c, d, x[5], 0xd62f105d);
        step_g<9>(d, a, b, c, x[10], 0x02441453);
        step_g<14>(c, d, a, b, x[15], 0xd8a1e681);
        step_g<20>(b, c, d, a, x[4], 0xe7d3fbc8);
        step_g<5>(a, b, c, d, x[9], 0x21e1cde6);
        step_g<9>(d, a, b, c, x[14], 0xc33707d6);
        step_g<14>(c, d, a, b, x[3], 0xf4d50d87);
        step_g<20>(b, c, d, a, x[8], 0x455a14ed);
        step_g<5>(a, b, c, d, x[13], 0xa9e3e905);
        step_g<9>(d, a, b, c, x[2], 0xfcefa3f8);
        step_g<14>(c, d, a, b, x[7], 0x676f02d9);
        step_g<20>(b, c, d, a, x[12], 0x8d2a4c8a);

        // Round 3: word (5 + 3k) % 16, shifts 4 11 16 23.
        step_h<4>(a, b, c, d, x[5], 0xfffa3942);
        step_h<11>(d, a, b, c, x[8], 0x8771f681);
        step_h<16>(c, d, a, b, x[11], 0x6d9d6122);
        step_h<23>(b, c, d, a, x[14], 0xfde5380c);
        step_h<4>(a, b, c, d, x[1], 0xa4beea44);
        step_h<11>(d, a, b, c, x[4], 0x4bdecfa9);
        step_h<16>(c, d, a, b, x[7], 0xf6bb4b60);
        step_h<23>(b, c, d, a, x[10], 0xbebfbc70);
        step_h<4>(a, b, c, d, x[13], 0x289b7ec6);
        step_h<11>(d, a, b, c, x[0], 0xeaa127fa);
        step_h<16>(c, d, a, b, x[3], 0xd4ef3085);
        step_h<23>(b, c, d, a, x[6], 0x04881d05);
        step_h<4>(a, b, c, d, x[9], 0xd9d4d039);
        step_h<11>(d, a, b, c, x[12], 0xe6db99e5);
        step_h<16>(c, d, a, b, x[15], 0x1fa27cf8);
        step_h<23>(b, c, d, a, x[2], 0xc4ac5665);

        // Round 4: word 7k % 16, shifts 6 10 15 21.
        step_i<6>(a, b, c, d, x[0], 0xf4292244);
        step_i<10>(d, a, b, c, x[7], 0x432aff97);
        step_i<15>(c, d, a, b, x[14], 0xab9423a7);
        step_i<21>(b, c, d, a, x[5], 0xfc93a039);
        step_i<6>(a, b, c, d, x[12], 0x655b59c3);
        step_i<10>(d, a, b, c, x[3], 0x8f0ccc92);
        step_i<15>(c, d, a, b, x[10], 0xffeff47d);
        step_i<21>(b, c, d, a, x[1], 0x85845dd1);
        step_i<6>(a, b, c, d, x[8], 0x6fa87e4f);
        step_i<10>(d, a, b, c, x[15], 0xfe2ce6e0);
        step_i<15>(c, d, a, b, x[6], 0xa3014314);
        step_i<21>(b, c, d, a, x[13], 0x4e0811a1);
        step_i<6>(a, b, c, d, x[4], 0xf7537e82);
        step_i<10>(d, a, b, c, x[11], 0xbd3af235);
        step_i<15>(c, d, a, b, x[2], 0x2ad7d2bb);
        step_i<21>(b, c, d, a, x[9], 0xeb86d391);

        chain_a = _mm_add_epi32(chain_a, a);
        chain_b = _mm_add_epi32(chain_b, b);
        chain_c = _mm_add_epi32(chain_c, c);
        chain_d = _mm_add_epi32(chain_d, d);
    }
    state.chain[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(chain_a));
    state.chain[1] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(chain_b));
    state.chain[2] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(chain_c));
    state.chain[3] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(chain_d));
    clear_zmm_registers();  // the message words and state, which the caller's clears miss
    return Md5Compress::avx512vl;
}

}  // namespace acctoken
