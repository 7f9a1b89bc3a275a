// Tokens of many records at once. A record whose joined text (the phrase,
// then the normalised identifier) fits one MD5 block waits with others of
// one block until the engine's call is full, one of two blocks with others
// of two; then all of them are digested together in the lanes of vector
// registers (digest/lanes.h). A longer one waits in a long group, where
// the caller gives them; every other record, and every record where the CPU
// has no lane engine, is for derive_token. The tokens are the same bytes
// that derive_token gives.
//
// Calling order: begin_token_lanes; take_token_lanes for the records, many
// at a time, and derive_token for those it declines; finish_token_lanes
// before the tokens are read, and again at the very end. A group's tokens
// are written where their records asked, once the group is full or
// finished.
#ifndef ACCTOKEN_TOKEN_LANES_H
#define ACCTOKEN_TOKEN_LANES_H

#include <cstddef>
#include <cstdint>

#include "digest/lanes.h"

namespace acctoken {

// The vector code reads whole vectors of each field, what follows it
// included: each field must have this many readable bytes from its start.
inline constexpr std::size_t lane_field_reach = 128;
// Where the lanes have long groups, their records' fields are read in whole
// vectors to their ends: each must have this many readable bytes past it.
inline constexpr std::size_t lane_field_overrun = 32;

// Records waiting for the engine: their joined texts, and where each token
// goes (64 characters, no terminator).
struct TokenGroup {
    char* tokens[lane_messages_most];
    unsigned char digests[lane_messages_most][16];
    LaneMessages messages;
};

// Records whose joined texts are too long for two blocks: a row of up to 17
// blocks each. Starts zero-filled, as TokenLanes: a row's text is joined
// over zeros.
struct LongTokenGroup {
    char* tokens[lane_messages_most];
    unsigned char digests[lane_messages_most][16];
    LongLaneMessages messages;
};

// The longest joined text of three blocks. Those of three, which most long
// records of the sizes that users have take, wait apart from the longer
// ones: a group is digested as far as its longest text takes.
inline constexpr std::size_t lane_three_blocks_longest = 3 * 64 - 9;

// [0]: joined texts of three blocks, [1]: longer. A caller that can spare
// their 220 KiB (acctoken-batch) gives the lanes them; without them those
// records are declined, for derive_token.
struct LongTokenGroups {
    LongTokenGroup groups[2];
};

// Starts zero-filled (static, or value-initialised).
struct TokenLanes {
    Md5Lanes engine;         // the engine in use when begun
    std::size_t group_size;  // records digested together; 0 without an engine
    // What really ran, as the code of each engine names itself: the last
    // join of records, and the last digest with its hexadecimal passes.
    Md5Lanes joined_with;
    Md5Lanes digested_with;
    // [0]: joined texts of one block (at most 55 bytes), [1]: of two.
    TokenGroup groups[2];
    // The caller's, or null: set before begin_token_lanes, and used by
    // take_token_lanes alone (not in place).
    LongTokenGroups* long_groups;
};

// Takes the engine that md5_lanes_in_use names.
void begin_token_lanes(TokenLanes& lanes);

// A record for the lanes: its identifier and phrase, by their lengths in
// bytes (neither holds a zero byte, but where taken in place), and where
// its token goes: 64 characters, no terminator.
struct LaneRecord {
    const char* identifier;
    std::size_t identifier_length;
    const char* phrase;
    std::size_t phrase_length;
    char* token;
};

// The most records that one take_token_lanes takes.
inline constexpr std::size_t lane_records_most = 64;

// Takes count records (at most lane_records_most) into their groups, and
// digests each group that fills. Returns the records that it declined, bit
// n for records[n]: derive_token must make their tokens. The fields are
// read only in this call, and the stack it used to join them is cleared
// before it returns. Which way a record goes is decided on the whole
// lengths; the token is derive_token's either way.
std::uint64_t take_token_lanes(TokenLanes& lanes, const LaneRecord* records, std::size_t count);

// The same for fields that need have only their own bytes readable, and
// may hold a zero byte, as a caller of the C library hands them over: the
// AVX-512 engine reads them with loads masked to their lengths, and no
// copy is needed. A record with a zero byte in either field is neither
// taken nor declined: bit n of holding_zero is set for it. With any other
// engine, every record is declined and its fields are not read.
std::uint64_t take_token_lanes_in_place(TokenLanes& lanes, const LaneRecord* records,
                                        std::size_t count, std::uint64_t& holding_zero);

// The records taken but not yet digested.
std::size_t token_lanes_waiting(const TokenLanes& lanes);

// Makes the tokens of every record taken so far. Once a group is done (here,
// or in take_token_lanes when it fills), its joined texts, its digests, the
// vector registers and the stack below the call that the engine used hold
// nothing of it.
void finish_token_lanes(TokenLanes& lanes);

}  // namespace acctoken

#endif
