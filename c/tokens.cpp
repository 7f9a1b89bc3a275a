// The C library's tokens of many records at once, through the token lanes
// (token/lanes.h) where the CPU has an engine, 64 records at a time: the
// AVX-512 engine reads the callers' fields where they lie, the AVX2 engine
// copies of those that may fit (c/fields.h); every record they decline is
// for derive_token.
#include <bit>
#include <cstdint>

#include "c/acctoken.h"
#include "c/api.h"
#include "c/fields.h"
#include "cpu/clear_registers.h"
#include "digest/bytes.h"
#include "token/clear_stack.h"
#include "token/derive.h"
#include "token/lanes.h"

namespace acctoken {
namespace {

// Below this call, the frames of take_token_lanes, finish_token_lanes and
// derive_token, which clear below themselves but not their own: small when
// optimised, larger at -O0.
#if defined(__OPTIMIZE__)
constexpr std::size_t stack_clear_size = 4 * 1024;
#else
constexpr std::size_t stack_clear_size = 16 * 1024;
#endif

// Without an engine, every record is for derive_token, with no copy.
std::size_t derive_batch(const acctoken_record* records, std::size_t count) {
    std::size_t done = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const acctoken_record& record = records[n];
        const char* const identifier = bytes_at(record.identifier, record.identifier_length);
        const char* const phrase = bytes_at(record.phrase, record.phrase_length);
        if (refusal_code(identifier, record.identifier_length, phrase, record.phrase_length) !=
            ACCTOKEN_OK) {
            clear_bytes(record.token, ACCTOKEN_TOKEN_SIZE);
            continue;
        }
        derive_token(identifier, record.identifier_length, phrase, record.phrase_length,
                     token_buffer(record.token));
        ++done;
    }
    return done;
}

// The same for the AVX-512 engine, which reads the fields where they lie and
// finds their zero bytes itself: the records are taken as they are, and
// those it declines are derive_token's.
std::size_t take_batch_in_place(TokenLanes& lanes, const acctoken_record* records,
                                std::size_t count, std::size_t ahead) {
    LaneRecord taken[lane_records_most];
    for (std::size_t n = 0; n < count; ++n) {
        const acctoken_record& record = records[n];
        if (n + prefetch_distance < ahead) {
            __builtin_prefetch(records[n + prefetch_distance].identifier);
            __builtin_prefetch(records[n + prefetch_distance].phrase);
        }
        record.token[ACCTOKEN_TOKEN_LENGTH] = '\0';  // the lanes write the 64 characters
        taken[n] = {bytes_at(record.identifier, record.identifier_length), record.identifier_length,
                    bytes_at(record.phrase, record.phrase_length), record.phrase_length,
                    record.token};
    }
    std::uint64_t holding_zero = 0;
    const std::uint64_t declined = take_token_lanes_in_place(lanes, taken, count, holding_zero);
    // Counted bit by bit: std::popcount would call outside the library
    // where the build's CPU has no instruction for it.
    std::size_t done = count;
    for (std::uint64_t left = holding_zero; left != 0; left &= left - 1) {
        clear_bytes(taken[std::countr_zero(left)].token, ACCTOKEN_TOKEN_SIZE);
        --done;
    }
    for (std::uint64_t left = declined; left != 0; left &= left - 1) {
        const LaneRecord& record = taken[std::countr_zero(left)];
        if (refusal_code(record.identifier, record.identifier_length, record.phrase,
                         record.phrase_length) != ACCTOKEN_OK) {
            clear_bytes(record.token, ACCTOKEN_TOKEN_SIZE);
            --done;
            continue;
        }
        derive_token(record.identifier, record.identifier_length, record.phrase,
                     record.phrase_length, token_buffer(record.token));
    }
    return done;
}

// The next batch of count records, of the ahead from records on.
std::size_t batch_for(TokenLanes& lanes, FieldCopies& copies, const acctoken_record* records,
                      std::size_t count, std::size_t ahead) {
    switch (lanes.engine) {
        case Md5Lanes::avx512:
            return take_batch_in_place(lanes, records, count, ahead);
        case Md5Lanes::avx2:
            return take_copied_batch(lanes, copies, records, count, ahead);
        case Md5Lanes::none:
            break;
    }
    return derive_batch(records, count);
}

}  // namespace
}  // namespace acctoken

ACCTOKEN_API size_t acctoken_tokens(const acctoken_record* records, size_t count) {
    using namespace acctoken;
    if (count == 0) {
        return 0;
    }
    // Zero-filled before use: the lanes' rows must start as zeros.
    TokenLanes lanes;
    clear_bytes(&lanes, sizeof lanes);
    begin_token_lanes(lanes);
    // The AVX2 engine's alone, which reads them past their texts, and
    // leaves them zero after each batch.
    FieldCopies copies;
    if (lanes.engine == Md5Lanes::avx2) {
        clear_bytes(&copies, sizeof copies);
    }

    std::size_t done = 0;
    for (std::size_t first = 0; first < count; first += lane_records_most) {
        const std::size_t batch =
            count - first < lane_records_most ? count - first : lane_records_most;
        done += batch_for(lanes, copies, records + first, batch, count - first);
    }
    // Every group's joined texts, digests and the stack its engine used are
    // cleared as it is finished.
    finish_token_lanes(lanes);
    clear_stack<stack_clear_size>();
    clear_registers();
    return done;
}
