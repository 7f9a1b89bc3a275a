// The compress for any CPU, in plain C++.
#include <bit>

#include "digest/compress.h"
#include "digest/endian.h"

namespace acctoken {
namespace {

// MD5 is one long dependency chain through b: every step needs the b of the
// step before. So each step adds the message word and constant to a first,
// while b is still being computed, and lets b join as late as it can. The
// round functions are written to keep the ops that need b to one or two.

// Pins a as it stands in a register. Compilers that reassociate additions
// (clang does) would otherwise add the message word and constant after the
// round function, on the chain. Costs no instruction.
inline void pin(std::uint32_t& a) {
#if defined(__GNUC__)
    asm("" : "+r"(a));
#endif
}

// F(b, c, d) = (b & c) | (~b & d); c ^ d does not wait for b.
inline void step_f(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, std::uint32_t t, int s) {
    a += x + t;
    pin(a);
    a += ((c ^ d) & b) ^ d;
    a = std::rotl(a, s) + b;
}

// G(b, c, d) = (b & d) | (c & ~d); the two halves never share a bit, so they
// can be added one by one, and the half without b goes in first.
inline void step_g(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, std::uint32_t t, int s) {
    a += x + t;
    pin(a);
    a += ~d & c;
    pin(a);  // or clang merges the halves back into one function of b
    a += d & b;
    a = std::rotl(a, s) + b;
}

// H(b, c, d) = b ^ c ^ d, with c ^ d formed before b is known.
inline void step_h(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, std::uint32_t t, int s) {
    a += x + t;
    pin(a);
    a += (c ^ d) ^ b;
    a = std::rotl(a, s) + b;
}

// I(b, c, d) = c ^ (b | ~d).
inline void step_i(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, std::uint32_t t, int s) {
    a += x + t;
    pin(a);
    a += c ^ (b | ~d);
    a = std::rotl(a, s) + b;
}

}  // namespace

// Taking all the blocks in one call keeps the chain in registers from block
// to block: a store and reload per block would lengthen the dependency chain
// by several cycles.
Md5Compress md5_compress_portable(Md5State& state, const unsigned char* blocks,
                                  std::uint32_t count) {
    std::uint32_t chain_a = state.chain[0];
    std::uint32_t chain_b = state.chain[1];
    std::uint32_t chain_c = state.chain[2];
    std::uint32_t chain_d = state.chain[3];
    for (; count > 0; --count, blocks += 64) {
        std::uint32_t x[16];
        for (int k = 0; k < 16; ++k) {
            x[k] = load32_le(blocks + 4 * k);
        }
        std::uint32_t a = chain_a;
        std::uint32_t b = chain_b;
        std::uint32_t c = chain_c;
        std::uint32_t d = chain_d;

        // Round 1: word k, shifts 7 12 17 22.
        step_f(a, b, c, d, x[0], 0xd76aa478, 7);
        step_f(d, a, b, c, x[1], 0xe8c7b756, 12);
        step_f(c, d, a, b, x[2], 0x242070db, 17);
        step_f(b, c, d, a, x[3], 0xc1bdceee, 22);
        step_f(a, b, c, d, x[4], 0xf57c0faf, 7);
        step_f(d, a, b, c, x[5], 0x4787c62a, 12);
        step_f(c, d, a, b, x[6], 0xa8304613, 17);
        step_f(b, c, d, a, x[7], 0xfd469501, 22);
        step_f(a, b, c, d, x[8], 0x698098d8, 7);
        step_f(d, a, b, c, x[9], 0x8b44f7af, 12);
        step_f(c, d, a, b, x[10], 0xffff5bb1, 17);
        step_f(b, c, d, a, x[11], 0x895cd7be, 22);
        step_f(a, b, c, d, x[12], 0x6b901122, 7);
        step_f(d, a, b, c, x[13], 0xfd987193, 12);
        step_f(c, d, a, b, x[14], 0xa679438e, 17);
        step_f(b, c, d, a, x[15], 0x49b40821, 22);

        // Round 2: word (1 + 5k) % 16, shifts 5 9 14 20.
        step_g(a, b, c, d, x[1], 0xf61e2562, 5);
        step_g(d, a, b, c, x[6], 0xc040b340, 9);
        step_g(c, d, a, b, x[11], 0x265e5a51, 14);
        step_g(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        step_g(a, b, c, d, x[5], 0xd62f105d, 5);
        step_g(d, a, b, c, x[10], 0x02441453, 9);
        step_g(c, d, a, b, x[15], 0xd8a1e681, 14);
        step_g(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        step_g(a, b, c, d, x[9], 0x21e1cde6, 5);
        step_g(d, a, b, c, x[14], 0xc33707d6, 9);
        step_g(c, d, a, b, x[3], 0xf4d50d87, 14);
        step_g(b, c, d, a, x[8], 0x455a14ed, 20);
        step_g(a, b, c, d, x[13], 0xa9e3e905, 5);
        step_g(d, a, b, c, x[2], 0xfcefa3f8, 9);
        step_g(c, d, a, b, x[7], 0x676f02d9, 14);
        step_g(b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // Round 3: word (5 + 3k) % 16, shifts 4 11 16 23.
        step_h(a, b, c, d, x[5], 0xfffa3942, 4);
        step_h(d, a, b, c, x[8], 0x8771f681, 11);
        step_h(c, d, a, b, x[11], 0x6d9d6122, 16);
        step_h(b, c, d, a, x[14], 0xfde5380c, 23);
        step_h(a, b, c, d, x[1], 0xa4beea44, 4);
        step_h(d, a, b, c, x[4], 0x4bdecfa9, 11);
        step_h(c, d, a, b, x[7], 0xf6bb4b60, 16);
        step_h(b, c, d, a, x[10], 0xbebfbc70, 23);
        step_h(a, b, c, d, x[13], 0x289b7ec6, 4);
        step_h(d, a, b, c, x[0], 0xeaa127fa, 11);
        step_h(c, d, a, b, x[3], 0xd4ef3085, 16);
        step_h(b, c, d, a, x[6], 0x04881d05, 23);
        step_h(a, b, c, d, x[9], 0xd9d4d039, 4);
        step_h(d, a, b, c, x[12], 0xe6db99e5, 11);
        step_h(c, d, a, b, x[15], 0x1fa27cf8, 16);
        step_h(b, c, d, a, x[2], 0xc4ac5665, 23);

        // Round 4: word 7k % 16, shifts 6 10 15 21.
        step_i(a, b, c, d, x[0], 0xf4292244, 6);
        step_i(d, a, b, c, x[7], 0x432aff97, 10);
        step_i(c, d, a, b, x[14], 0xab9423a7, 15);
        step_i(b, c, d, a, x[5], 0xfc93a039, 21);
        step_i(a, b, c, d, x[12], 0x655b59c3, 6);
        step_i(d, a, b, c, x[3], 0x8f0ccc92, 10);
        step_i(c, d, a, b, x[10], 0xffeff47d, 15);
        step_i(b, c, d, a, x[1], 0x85845dd1, 21);
        step_i(a, b, c, d, x[8], 0x6fa87e4f, 6);
        step_i(d, a, b, c, x[15], 0xfe2ce6e0, 10);
        step_i(c, d, a, b, x[6], 0xa3014314, 15);
        step_i(b, c, d, a, x[13], 0x4e0811a1, 21);
        step_i(a, b, c, d, x[4], 0xf7537e82, 6);
        step_i(d, a, b, c, x[11], 0xbd3af235, 10);
        step_i(c, d, a, b, x[2], 0x2ad7d2bb, 15);
        step_i(b, c, d, a, x[9], 0xeb86d391, 21);

        chain_a += a;
        chain_b += b;
        chain_c += c;
        chain_d += d;
    }
    state.chain[0] = chain_a;
    state.chain[1] = chain_b;
    state.chain[2] = chain_c;
    state.chain[3] = chain_d;
    return Md5Compress::portable;
}

}  // namespace acctoken
