// Internal to the token lanes: how a record joins its group, shared by the
// generic code and the vector code of each engine.
#ifndef ACCTOKEN_TOKEN_LANES_GROUP_H
#define ACCTOKEN_TOKEN_LANES_GROUP_H

#include <cstddef>
#include <cstdint>

#include "token/lanes.h"

namespace acctoken {

// The group of a joined text: chosen by index, not by a branch that the
// lengths of the records would keep mispredicting.
inline TokenGroup& group_of(TokenLanes& lanes, std::size_t length) {
    return lanes.groups[length > lane_one_block_longest ? 1 : 0];
}

// Digests the group's records, writes their tokens and clears what held
// them.
void finish_group(TokenLanes& lanes, TokenGroup& group);

// The joined text of length bytes is in the group's next row: the record
// joins the group, which is digested once full.
inline void join_group(TokenLanes& lanes, TokenGroup& group, std::size_t length, char* token) {
    const std::size_t at = group.messages.count++;
    group.messages.lengths[at] = static_cast<std::uint32_t>(length);
    group.tokens[at] = token;
    if (group.messages.count == lanes.group_size) {
        finish_group(lanes, group);
    }
}

// The vector code of each engine. take_* joins the record as
// take_token_lanes does, home being its identifier's suffix test; hex_*
// writes the tokens of a group's digests and clears the vector registers.
bool take_avx512(TokenLanes& lanes, const char* identifier, std::size_t identifier_length,
                 bool home, const char* phrase, std::size_t phrase_length, char* token);
void hex_avx512(TokenGroup& group);
bool take_avx2(TokenLanes& lanes, const char* identifier, std::size_t identifier_length, bool home,
               const char* phrase, std::size_t phrase_length, char* token);
void hex_avx2(TokenGroup& group);

}  // namespace acctoken

#endif
