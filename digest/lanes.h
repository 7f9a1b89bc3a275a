// MD5 of many short independent messages at once, one message in each lane
// of the vector registers. One message at a time, MD5 waits on every step,
// since each step needs the last; messages side by side keep the vector
// units busy instead: sixteen lanes of AVX-512 or eight of AVX2, in sets
// of lanes whose steps run while the others wait.
//
// Internal to the project: acctoken-batch makes its tokens with it. On CPUs
// without AVX2, and in builds without the vector code, there is none
// (Md5Lanes::none), and callers digest each message alone.
#ifndef ACCTOKEN_DIGEST_LANES_H
#define ACCTOKEN_DIGEST_LANES_H

#include <cstddef>
#include <cstdint>

#include "digest/compress.h"

namespace acctoken {

enum class Md5Lanes {
    none,    // no engine: one message at a time through md5_begin/absorb/end
    avx2,    // 4 sets of 8 lanes: 32 messages a call
    avx512,  // 6 sets of 16 lanes: 96 messages a call
};

// The most messages of one call, and the longest message of one block and
// of two: the blocks less the padding's 0x80 and 8-byte length.
inline constexpr std::size_t lane_messages_most = 96;
inline constexpr std::size_t lane_one_block_longest = 55;
inline constexpr std::size_t lane_message_longest = 119;

// A message's row: room for it, 64-byte aligned so that each block is one
// aligned load. Past the message, its row holds zeros: the engines add
// only the padding's 0x80 and the bit length.
inline constexpr std::size_t lane_row_size = 128;

// A writer of the rows may write up to this many bytes past a row, into the
// next row (before that is written) or past the last one, into slack.
inline constexpr std::size_t lane_row_overrun = 128;

// The engines work the rows in sets of this many: a call leaves words of
// the messages in every row up to count rounded up to a whole set.
inline constexpr std::size_t lane_set_rows = 16;

struct LaneMessages {
    std::size_t count;                          // messages 0 to count - 1 are digested
    std::uint32_t lengths[lane_messages_most];  // each at most lane_message_longest
    alignas(64) unsigned char rows[lane_messages_most][lane_row_size];
    unsigned char slack[lane_row_overrun];
};

// Messages of up to 1023 bytes, in rows of the 17 blocks that one so long
// takes: acctoken-batch's records whose joined texts are too long for two
// blocks. Digested block by block as far as the group's longest takes, the
// shorter ones' lanes idle past their end.
inline constexpr std::size_t lane_long_message_longest = 1023;
inline constexpr std::size_t lane_long_row_size = 17 * 64;

struct LongLaneMessages {
    std::size_t count;
    std::uint32_t lengths[lane_messages_most];  // each at most lane_long_message_longest
    alignas(64) unsigned char rows[lane_messages_most][lane_long_row_size];
};

// The blocks that the longest of count messages takes, its padding's 0x80
// and 8-byte length among them: as many as the engines work in every row.
inline std::size_t lane_blocks(const std::uint32_t* lengths, std::size_t count) {
    std::uint32_t longest = 0;
    for (std::size_t m = 0; m < count; ++m) {
        longest = lengths[m] > longest ? lengths[m] : longest;
    }
    return (longest + 8) / 64 + 1;
}

// The digest of each message, in its order, by the given engine, which
// must not be Md5Lanes::none and must run here. count is at most
// lanes_per_call of it. Returns the engine that ran, as the engine names
// itself: none when this build has no vector code.
//
// The rows are worked in place: they hold the messages' words in lanes
// afterwards. Message bytes stay behind only in messages itself, which the
// caller clears; the engine leaves none in its vector registers. The stack
// it used is not cleared here: clear it below the caller, as derive_token
// does.
Md5Lanes md5_digest_lanes_with(Md5Lanes engine, LaneMessages& messages,
                               unsigned char (&digests)[lane_messages_most][16]);

// The same with the engine in use.
Md5Lanes md5_digest_lanes(LaneMessages& messages, unsigned char (&digests)[lane_messages_most][16]);

// The same for long messages: count at most lanes_per_call of the engine,
// rows past the messages' bytes zero.
Md5Lanes md5_digest_lanes_with(Md5Lanes engine, LongLaneMessages& messages,
                               unsigned char (&digests)[lane_messages_most][16]);

// The messages that one call of the engine takes: 96, 32, or 0 for none.
std::size_t lanes_per_call(Md5Lanes lanes);

// Whether an engine can run, with what acctoken-batch does beside it: the
// CPU's SimdLevel is avx512 for the AVX-512 engine, and at least avx2 for
// the AVX2 one.
bool can_run_lanes(Md5Lanes lanes, const CpuWords& cpu);

// The engine for this CPU: the widest its SimdLevel allows, whatever its
// vendor and model.
Md5Lanes choose_lanes(const CpuWords& cpu);

// The engine that md5_digest_lanes runs in this build on this CPU.
Md5Lanes md5_lanes_in_use();

// How acctoken-batch --version and the C library name an engine: "AVX-512,
// 16 records to a compress", "AVX2, 8 records to a compress", "none, one
// record at a time".
const char* lanes_description(Md5Lanes lanes);

// Makes md5_digest_lanes run the given engine (none included), for tests
// and benchmarks that compare engines in one process, on any CPU that can
// run it. Returns false, changing nothing, when this build or CPU cannot.
bool md5_use_lanes(Md5Lanes lanes);

// Only in x86-64 builds with ACCTOKEN_VECTOR, only for CPUs that can run
// them: count at most 96 and 32. Each returns its own name.
Md5Lanes md5_digest_lanes_avx512(LaneMessages& messages,
                                 unsigned char (&digests)[lane_messages_most][16]);
Md5Lanes md5_digest_lanes_avx2(LaneMessages& messages,
                               unsigned char (&digests)[lane_messages_most][16]);
Md5Lanes md5_digest_lanes_avx512(LongLaneMessages& messages,
                                 unsigned char (&digests)[lane_messages_most][16]);
Md5Lanes md5_digest_lanes_avx2(LongLaneMessages& messages,
                               unsigned char (&digests)[lane_messages_most][16]);

}  // namespace acctoken

#endif
