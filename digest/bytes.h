// Lengths, copies and clears of bytes that the digest and the derivation
// make themselves, calling no library function: in a program linked the
// default way, the first call into the C library goes through the dynamic
// linker's resolver, which saves the caller's registers, secret bytes
// among them, in the stack. Their targets are built so that the compiler
// does not turn these loops into such calls (tests/check_calls.sh checks).
#ifndef ACCTOKEN_DIGEST_BYTES_H
#define ACCTOKEN_DIGEST_BYTES_H

#include <cstddef>
#include <cstdint>

#include "digest/endian.h"

namespace acctoken {

// strlen: the bytes before the first zero byte.
inline std::size_t length_of(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

// strnlen: the same, but at most most bytes are looked at.
inline std::size_t length_within(const char* text, std::size_t most) {
    std::size_t length = 0;
    while (length < most && text[length] != '\0') {
        ++length;
    }
    return length;
}

// memcpy, for buffers that do not overlap: eight bytes at a time, each
// word loaded and stored by shifts that the optimiser makes one load and
// one store, then the bytes left.
inline void copy_bytes(void* to, const void* from, std::size_t count) {
    auto* const out = static_cast<unsigned char*>(to);
    const auto* const in = static_cast<const unsigned char*>(from);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        store64_le(out + i, load64_le(in + i));
    }
    for (; i < count; ++i) {
        out[i] = in[i];
    }
}

// Whether length bytes hold a zero byte, looking at each of them: the
// database modules and the C library refuse such a text, which has no
// token. Eight bytes at a time: a word's zero byte is one whose top bit
// survives subtracting one from each byte and masking the word's own.
inline bool holds_zero(const char* bytes, std::size_t length) {
    const auto* const in = reinterpret_cast<const unsigned char*>(bytes);
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t tops = 0x8080808080808080;
    std::uint64_t zeros = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const std::uint64_t word = load64_le(in + i);
        zeros |= (word - ones) & ~word & tops;
    }
    bool zero = zeros != 0;
    for (; i < length; ++i) {
        zero |= in[i] == 0;
    }
    return zero;
}

// Zeroes count bytes from at, in stores that the optimiser must keep: the
// empty asm after them takes the buffer and may read all memory. On x86-64
// a long clear is one string store, which the CPU runs in wide stores
// without a vector register.
inline void clear_bytes(void* at, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(at);
#if defined(__x86_64__)
    if (count >= 256) {
        asm volatile("rep stosb" : "+D"(bytes), "+c"(count) : "a"(0) : "memory");
        return;
    }
#endif
    const std::size_t words = count / 8;
    for (std::size_t w = 0; w < words; ++w) {
        store64_le(bytes + 8 * w, 0);
    }
    for (std::size_t i = 8 * words; i < count; ++i) {
        bytes[i] = 0;
    }
    asm volatile("" : : "r"(bytes) : "memory");
}

}  // namespace acctoken

#endif
