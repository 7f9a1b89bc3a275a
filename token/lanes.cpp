#include "token/lanes.h"

#include "digest/bytes.h"
#include "token/clear_stack.h"
#include "token/lanes_group.h"

namespace acctoken {
namespace {

// Out of line, so that its frame and the engine's lie below finish_group's,
// where clear_stack reaches them. Of either kind of group.
template <class Group>
[[gnu::noinline]] void digest_group(TokenLanes& lanes, Group& group) {
#if ACCTOKEN_VECTOR
    lanes.digested_with = md5_digest_lanes_with(lanes.engine, group.messages, group.digests);
    switch (lanes.digested_with) {
        case Md5Lanes::avx512:
            hex_avx512(group.digests, group.tokens, group.messages.count);
            return;
        case Md5Lanes::avx2:
            hex_avx2(group.digests, group.tokens, group.messages.count);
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
    // The rows that the engine worked, a whole set at a time, and as far
    // past the last message's row as a writer may run; the digests, also
    // written a set at a time.
    const std::size_t rows = (count + lane_set_rows - 1) / lane_set_rows * lane_set_rows;
    group.messages.count = 0;
#if ACCTOKEN_VECTOR
    if (lanes.engine == Md5Lanes::avx512) {
        // Its take stores only the bytes of each joined text, and the
        // engine works only the blocks that hold them: in the group of one
        // block, the second block of every row stays zero.
        clear_group_avx512(group, rows, &group == &lanes.groups[0] ? 64 : lane_row_size);
        clear_stack_avx512();
        return;
    }
#endif
    clear_bytes(group.messages.rows, rows * lane_row_size);
    clear_bytes(rows < lane_messages_most ? group.messages.rows[rows] : group.messages.slack,
                lane_row_overrun);
    clear_bytes(group.messages.lengths, rows * sizeof group.messages.lengths[0]);
    clear_bytes(group.digests, rows * sizeof group.digests[0]);
    clear_stack<lanes_stack_size>();
}

void finish_long_group(TokenLanes& lanes, LongTokenGroup& group) {
    const std::size_t count = group.messages.count;
    if (count == 0) {
        return;
    }
    // The blocks that the engine worked in every row.
    const std::size_t row_bytes = lane_blocks(group.messages.lengths, count) * 64;
    digest_group(lanes, group);
    const std::size_t rows = (count + lane_set_rows - 1) / lane_set_rows * lane_set_rows;
    group.messages.count = 0;
#if ACCTOKEN_VECTOR
    if (lanes.engine == Md5Lanes::avx512) {
        clear_long_group_avx512(group, rows, row_bytes);
        clear_stack_avx512();
        return;
    }
#endif
    for (std::size_t m = 0; m < rows; ++m) {
        clear_bytes(group.messages.rows[m], row_bytes);
    }
    clear_bytes(group.messages.lengths, rows * sizeof group.messages.lengths[0]);
    clear_bytes(group.digests, rows * sizeof group.digests[0]);
    clear_stack<lanes_stack_size>();
}

void begin_token_lanes(TokenLanes& lanes) {
    lanes.engine = md5_lanes_in_use();
    lanes.group_size = lanes_per_call(lanes.engine);
    lanes.joined_with = Md5Lanes::none;
    lanes.digested_with = Md5Lanes::none;
    for (TokenGroup& group : lanes.groups) {
        group.messages.count = 0;
    }
    if (lanes.long_groups != nullptr) {
        for (LongTokenGroup& group : lanes.long_groups->groups) {
            group.messages.count = 0;
        }
    }
}

namespace {

// Bits 0 to count - 1: each of count records declined.
std::uint64_t all_declined(std::size_t count) {
    return count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Out of line, so that its frame and the vector code's lie below
// take_token_lanes', where clear_stack reaches them.
[[gnu::noinline]] std::uint64_t take_records(TokenLanes& lanes, const LaneRecord* records,
                                             std::size_t count) {
#if ACCTOKEN_VECTOR
    switch (lanes.engine) {
        case Md5Lanes::avx512:
            return take_avx512(lanes, records, count);
        case Md5Lanes::avx2:
            return take_avx2(lanes, records, count);
        case Md5Lanes::none:
            break;
    }
#endif
    (void)lanes;
    (void)records;
    return all_declined(count);
}

// The same, for fields where they lie.
[[gnu::noinline]] std::uint64_t take_records_in_place(TokenLanes& lanes, const LaneRecord* records,
                                                      std::size_t count,
                                                      std::uint64_t& holding_zero) {
#if ACCTOKEN_VECTOR
    if (lanes.engine == Md5Lanes::avx512) {
        return take_in_place_avx512(lanes, records, count, holding_zero);
    }
#endif
    (void)lanes;
    (void)records;
    (void)holding_zero;
    return all_declined(count);
}

// How much stack the joins of a batch use, with room to spare: their
// vectors of the fields are spilled there at -O0. A group digested on the
// way clears below itself.
#if defined(__OPTIMIZE__)
constexpr std::size_t take_stack_size = 1024;
#else
constexpr std::size_t take_stack_size = 8 * 1024;
#endif

}  // namespace

std::uint64_t take_token_lanes(TokenLanes& lanes, const LaneRecord* records, std::size_t count) {
    const std::uint64_t declined = take_records(lanes, records, count);
    if (lanes.engine != Md5Lanes::none) {
        clear_stack<take_stack_size>();
    }
    return declined;
}

std::uint64_t take_token_lanes_in_place(TokenLanes& lanes, const LaneRecord* records,
                                        std::size_t count, std::uint64_t& holding_zero) {
    const std::uint64_t declined = take_records_in_place(lanes, records, count, holding_zero);
    if (lanes.engine != Md5Lanes::none) {
        clear_stack<take_stack_size>();
    }
    return declined;
}

std::size_t token_lanes_waiting(const TokenLanes& lanes) {
    std::size_t waiting = lanes.groups[0].messages.count + lanes.groups[1].messages.count;
    if (lanes.long_groups != nullptr) {
        for (const LongTokenGroup& group : lanes.long_groups->groups) {
            waiting += group.messages.count;
        }
    }
    return waiting;
}

void finish_token_lanes(TokenLanes& lanes) {
    for (TokenGroup& group : lanes.groups) {
        finish_group(lanes, group);
    }
    if (lanes.long_groups != nullptr) {
        for (LongTokenGroup& group : lanes.long_groups->groups) {
            finish_long_group(lanes, group);
        }
    }
}

}  // namespace acctoken
