// MD5 message digest (RFC 1321) over bytes that may arrive in pieces.
//
// Calling order: md5_begin, then md5_absorb any number of times (zero
// included), then md5_end once. The caller owns the state; nothing here
// allocates. MD5 is broken for collision resistance: use it where a format
// asks for it, never to protect a secret.
//
// A caller that digests secrets clears the state itself once md5_end has
// run (explicit_bzero): pending still holds the last partial block of the
// message, and chain the digest. The stack that the compress used is not
// cleared here; derive_token shows how.
#ifndef ACCTOKEN_DIGEST_MD5_H
#define ACCTOKEN_DIGEST_MD5_H

#include <cstdint>

namespace acctoken {

struct Md5State {
    std::uint32_t count_low;    // bytes absorbed so far, modulo 2^32
    std::uint32_t count_high;   // times count_low has wrapped
    std::uint32_t chain[4];     // chaining words A, B, C, D
    unsigned char pending[64];  // incomplete block: first (count_low % 64) bytes valid
};

// Starts a computation. Leaves pending alone: no byte of it is valid yet.
void md5_begin(Md5State& state);

// Feeds length bytes; they are only read, and only a partial block is copied.
// The count is 32-bit: a longer buffer is fed in pieces.
void md5_absorb(Md5State& state, const unsigned char* bytes, std::uint32_t length);

// Pads, appends the bit length and writes the digest. The state is left as it
// stands (counts advanced, chain holding the digest words); start again with
// md5_begin.
void md5_end(Md5State& state, unsigned char (&digest)[16]);

}  // namespace acctoken

#endif
