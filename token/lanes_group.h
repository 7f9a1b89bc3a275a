// Internal to the token lanes: how a record joins its group, shared by the
// generic code and the vector code of each engine.
#ifndef ACCTOKEN_TOKEN_LANES_GROUP_H
#define ACCTOKEN_TOKEN_LANES_GROUP_H

#include <cstddef>
#include <cstdint>

#include "token/lanes.h"

namespace acctoken {

// How many records wait in each group, kept in registers while a batch is
// taken and stored back at its end: the group of each record is known only
// late, and a count loaded from memory would wait for the store of the
// record before, whichever group that went to.
struct GroupCounts {
    std::size_t one_block;
    std::size_t two_blocks;
};

inline GroupCounts counts_of(const TokenLanes& lanes) {
    return {lanes.groups[0].messages.count, lanes.groups[1].messages.count};
}

inline void store_counts(TokenLanes& lanes, const GroupCounts& counts) {
    lanes.groups[0].messages.count = counts.one_block;
    lanes.groups[1].messages.count = counts.two_blocks;
}

// The lengths of a batch's identifiers, and of its phrases, or'ed
// together: below a power of two exactly where every one of them is. The
// engines join a batch whose fields are all short from fewer pieces.
struct OredLengths {
    std::size_t identifiers;
    std::size_t phrases;
};

inline OredLengths ored_lengths(const LaneRecord* records, std::size_t count) {
    OredLengths ored{0, 0};
    for (std::size_t n = 0; n < count; ++n) {
        ored.identifiers |= records[n].identifier_length;
        ored.phrases |= records[n].phrase_length;
    }
    return ored;
}

// 1 when a joined text of length bytes takes two blocks, else 0: the index
// of its group. The group is chosen by arithmetic on it, not by a branch,
// which the lengths of the records would keep mispredicting.
inline std::size_t group_index(std::size_t length) {
    return length > lane_one_block_longest ? 1 : 0;
}

// The count of the group with index two (0 or 1).
inline std::size_t count_in(const GroupCounts& counts, std::size_t two) {
    const std::size_t all = 0 - two;  // all ones for the group of two blocks
    return (counts.two_blocks & all) | (counts.one_block & ~all);
}

// The row that a joined text of length bytes goes into.
inline unsigned char* next_row(TokenLanes& lanes, const GroupCounts& counts, std::size_t length) {
    const std::size_t two = group_index(length);
    return lanes.groups[two].messages.rows[count_in(counts, two)];
}

// Digests the group's records, writes their tokens and clears what held
// them.
void finish_group(TokenLanes& lanes, TokenGroup& group);

// How much stack below finish_group the engine and the hexadecimal passes
// use, with room to spare: at most about 4 KiB optimised, 33 KiB at -O0,
// in the builds tested (g++ and clang, -O0 to -O3 and -Os, either engine;
// the stack test checks it). It is cleared after every group, so it is
// kept to what the build needs.
#if defined(__OPTIMIZE__)
inline constexpr std::size_t lanes_stack_size = 6 * 1024;
#else
inline constexpr std::size_t lanes_stack_size = 40 * 1024;
#endif

// The joined text of length bytes is in its row: the record joins its
// group, which is digested once full.
inline void join_group(TokenLanes& lanes, GroupCounts& counts, std::size_t length, char* token) {
    const std::size_t two = group_index(length);
    TokenGroup& group = lanes.groups[two];
    const std::size_t at = count_in(counts, two);
    group.messages.lengths[at] = static_cast<std::uint32_t>(length);
    group.tokens[at] = token;
    counts.one_block += 1 - two;
    counts.two_blocks += two;
    if (at + 1 == lanes.group_size) {
        store_counts(lanes, counts);
        finish_group(lanes, group);
        counts = counts_of(lanes);
    }
}

// Digests a long group's records, writes their tokens and clears what held
// them.
void finish_long_group(TokenLanes& lanes, LongTokenGroup& group);

// The bytes of a long record's joined text: those from the phrase, then
// those from the identifier (of account that it keeps), the whole cut to
// lane_long_message_longest as derive_token's is.
struct LongText {
    std::size_t from_phrase;
    std::size_t from_identifier;
};

inline LongText long_text(std::size_t phrase_length, std::size_t account) {
    const std::size_t from_phrase =
        phrase_length < lane_long_message_longest ? phrase_length : lane_long_message_longest;
    const std::size_t room = lane_long_message_longest - from_phrase;
    return {from_phrase, account < room ? account : room};
}

// The long group that a joined text of length bytes waits in.
inline LongTokenGroup& long_group_of(TokenLanes& lanes, std::size_t length) {
    return lanes.long_groups->groups[length > lane_three_blocks_longest ? 1 : 0];
}

// The row that a long joined text goes into, and the record joining that
// group, which is digested once full.
inline unsigned char* next_long_row(TokenLanes& lanes, const LongText& text) {
    LongTokenGroup& group = long_group_of(lanes, text.from_phrase + text.from_identifier);
    return group.messages.rows[group.messages.count];
}

inline void join_long_group(TokenLanes& lanes, const LongText& text, char* token) {
    const std::size_t length = text.from_phrase + text.from_identifier;
    LongTokenGroup& group = long_group_of(lanes, length);
    const std::size_t at = group.messages.count;
    group.messages.lengths[at] = static_cast<std::uint32_t>(length);
    group.tokens[at] = token;
    group.messages.count = at + 1;
    if (at + 1 == lanes.group_size) {
        finish_long_group(lanes, group);
    }
}

// The vector code of each engine. take_* does what take_token_lanes does;
// hex_* writes the tokens of a group's digests and clears the vector
// registers.
std::uint64_t take_avx512(TokenLanes& lanes, const LaneRecord* records, std::size_t count);
std::uint64_t take_in_place_avx512(TokenLanes& lanes, const LaneRecord* records, std::size_t count,
                                   std::uint64_t& holding_zero);
void hex_avx512(const unsigned char (&digests)[lane_messages_most][16],
                char* const (&tokens)[lane_messages_most], std::size_t count);
// Clears what held the group's first rows records, of each row the first
// row_bytes (64 or lane_row_size), and then the stack below the caller,
// with 64-byte stores: on the CPUs that run the AVX-512 engine they take
// about half the time of the string stores that memset uses.
void clear_group_avx512(TokenGroup& group, std::size_t rows, std::size_t row_bytes);
void clear_long_group_avx512(LongTokenGroup& group, std::size_t rows, std::size_t row_bytes);
void clear_stack_avx512();
std::uint64_t take_avx2(TokenLanes& lanes, const LaneRecord* records, std::size_t count);
void hex_avx2(const unsigned char (&digests)[lane_messages_most][16],
              char* const (&tokens)[lane_messages_most], std::size_t count);

}  // namespace acctoken

#endif
