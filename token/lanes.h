// Tokens of many records at once. A record whose joined text (the phrase,
// then the normalised identifier) fits one MD5 block waits with others of
// one block until the engine's call is full, one of two blocks with others
// of two; then all of them are digested together in the lanes of vector
// registers (digest/lanes.h). Every other record, and every record where
// the CPU has no lane engine, is for derive_token. The tokens are the same
// bytes that derive_token gives.
//
// Calling order: begin_token_lanes; for each record take_token_lanes, and
// derive_token where it declines; finish_token_lanes before the tokens are
// read, and again at the very end. A group's tokens are written where their
// records asked, once the group is full or finished.
#ifndef ACCTOKEN_TOKEN_LANES_H
#define ACCTOKEN_TOKEN_LANES_H

#include <cstddef>

#include "digest/lanes.h"

namespace acctoken {

// The engines read whole vectors of each field, what follows it included:
// each field must have this many readable bytes from its start on.
inline constexpr std::size_t lane_field_reach = 128;

// Records waiting for the engine: their joined texts, and where each token
// goes (64 characters, no terminator).
struct TokenGroup {
    char* tokens[lane_messages_most];
    unsigned char digests[lane_messages_most][16];
    LaneMessages messages;
};

// Starts zero-filled (static, or value-initialised).
struct TokenLanes {
    Md5Lanes engine;         // the engine in use when begun
    std::size_t group_size;  // records digested together; 0 without an engine
    // [0]: joined texts of one block (at most 55 bytes), [1]: of two.
    TokenGroup groups[2];
};

// Takes the engine that md5_lanes_in_use names.
void begin_token_lanes(TokenLanes& lanes);

// Takes a record whose token is to be written at token, and returns true;
// or returns false, having taken nothing, when derive_token must make it.
// The identifier and phrase are their lengths in bytes, hold no zero byte,
// and are read only in this call. Which way a record goes is decided on
// the whole lengths; the token is derive_token's either way.
bool take_token_lanes(TokenLanes& lanes, const char* identifier, std::size_t identifier_length,
                      const char* phrase, std::size_t phrase_length, char* token);

// The records taken but not yet digested.
std::size_t token_lanes_waiting(const TokenLanes& lanes);

// Makes the tokens of every record taken so far. Once a group is done (here,
// or in take_token_lanes when it fills), its joined texts, its digests, the
// vector registers and the stack below the call that the engine used hold
// nothing of it.
void finish_token_lanes(TokenLanes& lanes);

}  // namespace acctoken

#endif
