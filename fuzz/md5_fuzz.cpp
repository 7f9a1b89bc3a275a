// The digest absorbed in pieces must equal OpenSSL's one-shot MD5 of the
// whole. The first byte gives the number of pieces (0 to 15), the next bytes
// their sizes (0 to 255 each, zero-length pieces included); the rest of the
// input is the message, and whatever the sizes leave goes in a last piece.
#include <openssl/md5.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "digest/md5.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t pieces = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::uint8_t* sizes = data + 1;
    const std::uint8_t* message = sizes + pieces;
    const std::size_t length = size - 1 - pieces;

    acctoken::Md5State state;
    acctoken::md5_begin(state);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t piece = std::min<std::size_t>(sizes[i], length - offset);
        acctoken::md5_absorb(state, message + offset, static_cast<std::uint32_t>(piece));
        offset += piece;
    }
    acctoken::md5_absorb(state, message + offset, static_cast<std::uint32_t>(length - offset));
    unsigned char digest[16];
    acctoken::md5_end(state, digest);

    unsigned char expected[16];
    MD5(message, length, expected);
    if (std::memcmp(digest, expected, sizeof digest) != 0) {
        std::abort();
    }
    return 0;
}
