// The C library's tokens of many records at once, through the token lanes
// (token/lanes.h) where the CPU has an engine: records that may fit them are
// copied where the vector code may read whole vectors of each field
// (c/fields.h), and taken 64 at a time; every other record is for
// derive_token.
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
        if (refusal_of(identifier, record.identifier_length, phrase, record.phrase_length) !=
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

// The next batch of count records, of the ahead from records on.
std::size_t batch_for(TokenLanes& lanes, FieldCopies& copies, const acctoken_record* records,
                      std::size_t count, std::size_t ahead) {
#if ACCTOKEN_VECTOR
    if (lanes.engine == Md5Lanes::avx512) {
        return take_batch_avx512(lanes, copies, records, count, ahead);
    }
#endif
    if (lanes.engine == Md5Lanes::avx2) {
        return take_batch<PortableFields>(lanes, copies, records, count, ahead);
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
    // Zero-filled before use: the lanes' rows must start as zeros, and the
    // vector code reads the copies past their texts.
    TokenLanes lanes;
    clear_bytes(&lanes, sizeof lanes);
    begin_token_lanes(lanes);
    FieldCopies copies;
    clear_bytes(&copies, sizeof copies);

    std::size_t done = 0;
    for (std::size_t first = 0; first < count; first += lane_records_most) {
        const std::size_t batch =
            count - first < lane_records_most ? count - first : lane_records_most;
        done += batch_for(lanes, copies, records + first, batch, count - first);
    }
    // Every group's joined texts, digests and the stack its engine used are
    // cleared as it is finished.
    finish_token_lanes(lanes);
    clear_copies(copies);
    clear_stack<stack_clear_size>();
    clear_registers();
    return done;
}
