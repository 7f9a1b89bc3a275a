#include "token/lanes.h"

#include <string.h>  // explicit_bzero

#include "token/clear_stack.h"
#include "token/home.h"
#include "token/lanes_group.h"

namespace acctoken {
namespace {

// How much stack below finish_group the engine and the hexadecimal passes
// use, with room to spare: at most about 9 KiB in the builds tested (g++ and
// clang, -O0 to -O3, either engine).
constexpr std::size_t stack_clear_size = 16 * 1024;

// Out of line, so that its frame and the engine's lie below finish_group's,
// where clear_stack reaches them.
[[gnu::noinline]] void digest_group(const TokenLanes& lanes, TokenGroup& group) {
#if ACCTOKEN_VECTOR
    switch (lanes.engine) {
        case Md5Lanes::avx512:
            md5_digest_lanes_avx512(group.messages, group.digests);
            hex_avx512(group);
            return;
        case Md5Lanes::avx2:
            md5_digest_lanes_avx2(group.messages, group.digests);
            hex_avx2(group);
            return;
        case Md5Lanes::none:
            break;
    }
#endif
    (void)lanes;
    (void)group;
}

}  // namespace

void finish_group(TokenLanes& lanes, TokenGroup& group) {
    const std::size_t count = group.messages.count;
    if (count == 0) {
        return;
    }
    digest_group(lanes, group);
    explicit_bzero(group.messages.rows, count * sizeof group.messages.rows[0]);
    explicit_bzero(group.messages.lengths, count * sizeof group.messages.lengths[0]);
    explicit_bzero(group.digests, sizeof group.digests);  // written a set of lanes at a time
    group.messages.count = 0;
    clear_stack<stack_clear_size>();
}

void begin_token_lanes(TokenLanes& lanes) {
    lanes.engine = md5_lanes_in_use();
    lanes.group_size = lanes_per_call(lanes.engine);
    for (TokenGroup& group : lanes.groups) {
        group.messages.count = 0;
    }
}

bool take_token_lanes(TokenLanes& lanes, const char* identifier, std::size_t identifier_length,
                      const char* phrase, std::size_t phrase_length, char* token) {
    if (lanes.group_size == 0 || phrase_length > lane_message_longest) {
        return false;
    }
    const bool home = is_home_identifier(identifier, identifier_length);
#if ACCTOKEN_VECTOR
    switch (lanes.engine) {
        case Md5Lanes::avx512:
            return take_avx512(lanes, identifier, identifier_length, home, phrase, phrase_length,
                               token);
        case Md5Lanes::avx2:
            return take_avx2(lanes, identifier, identifier_length, home, phrase, phrase_length,
                             token);
        case Md5Lanes::none:
            break;
    }
#endif
    (void)home;
    (void)token;
    return false;
}

std::size_t token_lanes_waiting(const TokenLanes& lanes) {
    return lanes.groups[0].messages.count + lanes.groups[1].messages.count;
}

void finish_token_lanes(TokenLanes& lanes) {
    for (TokenGroup& group : lanes.groups) {
        finish_group(lanes, group);
    }
}

}  // namespace acctoken
