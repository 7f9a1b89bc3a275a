// Internal to the C library: a batch of records taken into the token lanes
// by an engine that reads whole vectors of each field (lane_field_reach
// bytes from its start), as the AVX2 engine does. The caller's texts may
// end anywhere, so records that may fit the lanes have their fields copied
// first; each copy is checked for a zero byte on the way, and cleared once
// the lanes have taken the batch.
#ifndef ACCTOKEN_C_FIELDS_H
#define ACCTOKEN_C_FIELDS_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "c/acctoken.h"
#include "c/api.h"
#include "digest/bytes.h"
#include "token/derive.h"
#include "token/lanes.h"

namespace acctoken {

// Zero-filled before use; past the bytes copied, each copy holds zeros,
// and between batches every byte is zero again.
struct FieldCopies {
    alignas(64) char identifiers[lane_records_most][lane_field_reach];
    alignas(64) char phrases[lane_records_most][lane_field_reach];
};

// The longest field that a copy takes: one byte fewer than its reach, so
// that the vector code finds a zero after it, as after the reader's.
inline constexpr std::size_t field_copy_longest = lane_field_reach - 1;

// Copies a field of length bytes, at most field_copy_longest, and returns
// whether it holds a zero byte. The bytes past it are left as they were,
// zeros.
inline bool copy_field(char (&to)[lane_field_reach], const char* from, std::size_t length) {
    copy_bytes(to, from, length);
    return holds_zero(from, length);
}

// Whether a record may go to the lanes: its fields fit their copies, and
// its phrase leaves its joined text a chance of fitting two blocks. Which
// of these the lanes take is theirs to decide.
inline bool may_fit_lanes(std::size_t identifier_length, std::size_t phrase_length) {
    return identifier_length <= field_copy_longest && phrase_length <= lane_message_longest;
}

// The tokens of count records, at most lane_records_most, with the lanes'
// engine begun: refused ones get an empty token, lanes' ones are written
// when their group is digested, the others by derive_token. Returns how
// many were not refused. The texts of later records, up to records + ahead,
// are asked for on the way.
inline std::size_t take_copied_batch(TokenLanes& lanes, FieldCopies& copies,
                                     const acctoken_record* records, std::size_t count,
                                     std::size_t ahead) {
    LaneRecord taken[lane_records_most];
    std::size_t taken_count = 0;
    std::size_t done = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const acctoken_record& record = records[n];
        // The texts of records further on, which may be far from the cache:
        // the copies of the records between wait on them no longer.
        if (n + prefetch_distance < ahead) {
            __builtin_prefetch(records[n + prefetch_distance].identifier);
            __builtin_prefetch(records[n + prefetch_distance].phrase);
        }
        const char* const identifier = bytes_at(record.identifier, record.identifier_length);
        const char* const phrase = bytes_at(record.phrase, record.phrase_length);
        const std::size_t identifier_length = record.identifier_length;
        const std::size_t phrase_length = record.phrase_length;
        if (may_fit_lanes(identifier_length, phrase_length)) {
            char(&identifier_copy)[lane_field_reach] = copies.identifiers[taken_count];
            char(&phrase_copy)[lane_field_reach] = copies.phrases[taken_count];
            const bool identifier_zero = copy_field(identifier_copy, identifier, identifier_length);
            const bool phrase_zero = copy_field(phrase_copy, phrase, phrase_length);
            if (identifier_zero || phrase_zero) {
                clear_bytes(identifier_copy, identifier_length);
                clear_bytes(phrase_copy, phrase_length);
                clear_bytes(record.token, ACCTOKEN_TOKEN_SIZE);
                continue;
            }
            record.token[ACCTOKEN_TOKEN_LENGTH] = '\0';  // the lanes write the 64 characters
            taken[taken_count++] = {identifier_copy, identifier_length, phrase_copy, phrase_length,
                                    record.token};
        } else if (refusal_code(identifier, identifier_length, phrase, phrase_length) !=
                   ACCTOKEN_OK) {
            clear_bytes(record.token, ACCTOKEN_TOKEN_SIZE);
            continue;
        } else {
            derive_token(identifier, identifier_length, phrase, phrase_length,
                         token_buffer(record.token));
        }
        ++done;
    }
    if (taken_count == 0) {
        return done;
    }
    for (std::uint64_t declined = take_token_lanes(lanes, taken, taken_count); declined != 0;
         declined &= declined - 1) {
        const LaneRecord& record = taken[std::countr_zero(declined)];
        derive_token(record.identifier, record.identifier_length, record.phrase,
                     record.phrase_length, token_buffer(record.token));
    }
    for (std::size_t k = 0; k < taken_count; ++k) {
        clear_bytes(copies.identifiers[k], taken[k].identifier_length);
        clear_bytes(copies.phrases[k], taken[k].phrase_length);
    }
    return done;
}

}  // namespace acctoken

#endif
