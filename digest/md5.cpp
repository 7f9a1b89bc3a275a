#include "digest/md5.h"

#include "digest/bytes.h"
#include "digest/compress.h"
#include "digest/endian.h"

namespace acctoken {
namespace {

// The first byte of padding is 0x80, the rest are zero.
constexpr unsigned char padding_table[64] = {0x80};

}  // namespace

void md5_begin(Md5State& state) {
    state.count_low = 0;
    state.count_high = 0;
    state.chain[0] = 0x67452301;
    state.chain[1] = 0xefcdab89;
    state.chain[2] = 0x98badcfe;
    state.chain[3] = 0x10325476;
}

void md5_absorb(Md5State& state, const unsigned char* bytes, std::uint32_t length) {
    if (length == 0) {
        return;
    }
    std::uint32_t fill = state.count_low % 64;
    const std::uint32_t room = 64 - fill;
    state.count_low += length;
    if (state.count_low < length) {
        ++state.count_high;
    }
    if (fill != 0 && length >= room) {
        copy_bytes(state.pending + fill, bytes, room);
        md5_compress(state, state.pending, 1);
        bytes += room;
        length -= room;
        fill = 0;
    }
    // Whole blocks are read where they lie, without a copy.
    if (length >= 64) {
        md5_compress(state, bytes, length / 64);
        bytes += length / 64 * 64;
        length %= 64;
    }
    if (length != 0) {
        copy_bytes(state.pending + fill, bytes, length);
    }
}

void md5_end(Md5State& state, unsigned char (&digest)[16]) {
    // The bit count is taken before the padding advances the byte count.
    unsigned char length_block[8];
    store32_le(length_block, state.count_low << 3);
    store32_le(length_block + 4, state.count_low >> 29 | state.count_high << 3);

    // Pad to 56 bytes past a block boundary, so that the length completes it.
    const std::uint32_t last = state.count_low % 64;
    md5_absorb(state, padding_table, last <= 55 ? 56 - last : 120 - last);
    md5_absorb(state, length_block, 8);

    for (int i = 0; i < 4; ++i) {
        store32_le(digest + 4 * i, state.chain[i]);
    }
}

}  // namespace acctoken
