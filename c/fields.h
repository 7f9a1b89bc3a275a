// Internal to the C library: a batch of records taken into the token
// lanes. Records that may fit the lanes have their fields copied where the
// vector code may read whole vectors of each (lane_field_reach bytes from
// its start), as the caller's texts may end anywhere; each copy is checked
// for a zero byte on the way, and cleared once the lanes have taken the
// batch, or, where each copy rewrites all of its bytes, once the call is
// done. The copies are made by the engine's own width: a loop over the
// bytes of fields of every length would keep mispredicting its end.
#ifndef ACCTOKEN_C_FIELDS_H
#define ACCTOKEN_C_FIELDS_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "c/acctoken.h"
#include "c/api.h"
#include "digest/bytes.h"
#include "digest/endian.h"
#include "token/derive.h"
#include "token/lanes.h"

namespace acctoken {

// Zero-filled before use; past the bytes copied, each copy holds zeros.
// Of each array, the first used copies may still hold texts.
struct FieldCopies {
    alignas(64) char identifiers[lane_records_most][lane_field_reach];
    alignas(64) char phrases[lane_records_most][lane_field_reach];
    std::size_t used;
};

// Clears the copies that may still hold texts.
inline void clear_copies(FieldCopies& copies) {
    clear_bytes(copies.identifiers, copies.used * lane_field_reach);
    clear_bytes(copies.phrases, copies.used * lane_field_reach);
    copies.used = 0;
}

// The longest field that a copy takes: one byte fewer than its reach, so
// that the vector code finds a zero after it, as after the reader's.
inline constexpr std::size_t field_copy_longest = lane_field_reach - 1;

// The copies eight bytes at a time, as holds_zero looks at them: copy
// returns whether the length bytes (at most field_copy_longest) hold a zero
// byte, clear zeroes them again. The bytes past them are left as they were,
// zeros, so each batch's copies are cleared before the next.
struct PortableFields {
    static constexpr bool rewrites_whole_copy = false;
    static bool copy(char (&to)[lane_field_reach], const char* from, std::size_t length) {
        auto* const out = reinterpret_cast<unsigned char*>(to);
        const auto* const in = reinterpret_cast<const unsigned char*>(from);
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t tops = 0x8080808080808080;
        std::uint64_t zeros = 0;
        std::size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            const std::uint64_t word = load64_le(in + i);
            zeros |= (word - ones) & ~word & tops;
            store64_le(out + i, word);
        }
        bool zero = zeros != 0;
        for (; i < length; ++i) {
            zero |= in[i] == 0;
            out[i] = in[i];
        }
        return zero;
    }
    static void clear(char (&copy)[lane_field_reach], std::size_t length) {
        clear_bytes(copy, length);
    }
};

// Whether a record may go to the lanes: its fields fit their copies, and
// its phrase leaves its joined text a chance of fitting two blocks. Which
// of these the lanes take is theirs to decide.
inline bool may_fit_lanes(std::size_t identifier_length, std::size_t phrase_length) {
    return identifier_length <= field_copy_longest && phrase_length <= lane_message_longest;
}

// A token buffer of the caller's as derive_token takes it.
inline char (&token_buffer(char* token))[ACCTOKEN_TOKEN_SIZE] {
    return *reinterpret_cast<char(*)[ACCTOKEN_TOKEN_SIZE]>(token);
}

// How many records ahead the texts are asked for.
inline constexpr std::size_t prefetch_distance = 8;

// The tokens of count records, at most lane_records_most, with the lanes'
// engine begun: refused ones get an empty token, lanes' ones are written
// when their group is digested, the others by derive_token. Returns how
// many were not refused. The texts of later records, up to records + ahead,
// are asked for on the way. Inlined where it is instantiated, so that the
// copies of an engine's instructions are inlined into it in turn.
template <typename Fields>
[[gnu::always_inline]] inline std::size_t take_batch(TokenLanes& lanes, FieldCopies& copies,
                                                     const acctoken_record* records,
                                                     std::size_t count, std::size_t ahead) {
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
            const bool identifier_zero =
                Fields::copy(identifier_copy, identifier, identifier_length);
            const bool phrase_zero = Fields::copy(phrase_copy, phrase, phrase_length);
            if (identifier_zero || phrase_zero) {
                Fields::clear(identifier_copy, identifier_length);
                Fields::clear(phrase_copy, phrase_length);
                clear_bytes(record.token, ACCTOKEN_TOKEN_SIZE);
                continue;
            }
            record.token[ACCTOKEN_TOKEN_LENGTH] = '\0';  // the lanes write the 64 characters
            taken[taken_count++] = {identifier_copy, identifier_length, phrase_copy, phrase_length,
                                    record.token};
        } else if (refusal_of(identifier, identifier_length, phrase, phrase_length) !=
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
    // Copies that the next batch rewrites whole are cleared at the call's
    // end instead: clearing them after each batch took some 4% of the call.
    if constexpr (Fields::rewrites_whole_copy) {
        copies.used = taken_count > copies.used ? taken_count : copies.used;
    } else {
        for (std::size_t k = 0; k < taken_count; ++k) {
            Fields::clear(copies.identifiers[k], taken[k].identifier_length);
            Fields::clear(copies.phrases[k], taken[k].phrase_length);
        }
    }
    return done;
}

// The same with AVX-512's masked loads and whole stores, for the AVX-512
// engine (x86-64 builds with ACCTOKEN_VECTOR only).
std::size_t take_batch_avx512(TokenLanes& lanes, FieldCopies& copies,
                              const acctoken_record* records, std::size_t count, std::size_t ahead);

}  // namespace acctoken

#endif
