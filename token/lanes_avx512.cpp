// The token lanes' own vector code for the AVX-512 engine: each record's
// joined text put together in 64-byte registers, without a branch on
// whether its identifier is a home one, and both hexadecimal passes of a
// token in one register by VBMI's byte selects.
#include <algorithm>

#include "cpu/clear_registers.h"
#include "cpu/intrinsics.h"
#include "token/derive.h"
#include "token/home.h"
#include "token/lanes_group.h"

#define ACCTOKEN_TOKENS_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi,bmi2")))

namespace acctoken {
namespace {

using Vec = __m512i;

// The bytes before count, count at most 128 (and 64 for masks of one
// register), as a mask made by a compare: it stays in the mask registers,
// where one made in a general register would have to cross over.
ACCTOKEN_TOKENS_AVX512 inline __mmask64 bytes_before(std::size_t count, int from = 0) {
    return _mm512_cmplt_epu8_mask(
        _mm512_add_epi8(byte_numbers(), _mm512_set1_epi8(static_cast<char>(from))),
        _mm512_set1_epi8(static_cast<char>(count)));
}

// The constants of the join, made once for a batch of records and pinned
// in registers: the compiler would otherwise make each of them again from a
// general register for every record.
struct JoinConstants {
    Vec upper_a;   // 'A' in every byte
    Vec letters;   // 26
    Vec to_lower;  // 'a' - 'A'
    Vec at_sign;   // '@'
};

ACCTOKEN_TOKENS_AVX512 inline JoinConstants join_constants() {
    JoinConstants constants{_mm512_set1_epi8('A'), _mm512_set1_epi8(26),
                            _mm512_set1_epi8('a' - 'A'), _mm512_set1_epi8('@')};
    asm(""
        : "+v"(constants.upper_a), "+v"(constants.letters), "+v"(constants.to_lower),
          "+v"(constants.at_sign));
    return constants;
}

// 'A' to 'Z' become 'a' to 'z'; every other byte stays.
ACCTOKEN_TOKENS_AVX512 inline Vec lower_ascii(Vec bytes, const JoinConstants& k) {
    const __mmask64 upper = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, k.upper_a), k.letters);
    return _mm512_mask_add_epi8(bytes, upper, bytes, k.to_lower);
}

// A record's fields in registers: the identifier's first 128 bytes and the
// phrase's, the second halves only where a field is longer than 64 bytes.
struct Fields {
    Vec identifier_low;
    Vec identifier_high;
    Vec phrase_low;
    Vec phrase_high;
};

// Whole vectors of fields that reach lane_field_reach bytes: what follows
// each field is loaded with it, and the join keeps none of it.
ACCTOKEN_TOKENS_AVX512 inline Fields load_reaching(const LaneRecord& record, bool short_fields) {
    Fields fields{_mm512_loadu_si512(record.identifier), _mm512_setzero_si512(),
                  _mm512_loadu_si512(record.phrase), _mm512_setzero_si512()};
    if (!short_fields) {
        fields.identifier_high = _mm512_loadu_si512(record.identifier + 64);
        fields.phrase_high = _mm512_loadu_si512(record.phrase + 64);
    }
    return fields;
}

// A field of length bytes, at most 128, where it lies: the bytes past it
// are neither read nor able to fault, and load as zeros. The second half's
// load is given the field's start where it reads nothing, not a pointer
// past the field.
ACCTOKEN_TOKENS_AVX512 inline void load_in_place(const char* field, std::size_t length,
                                                 bool short_fields, Vec& low, Vec& high) {
    low = _mm512_maskz_loadu_epi8(bytes_before(length), field);
    high = _mm512_setzero_si512();
    if (!short_fields) {
        high = _mm512_maskz_loadu_epi8(bytes_before(length, 64), length > 64 ? field + 64 : field);
    }
}

// Whether a field loaded in place holds a zero byte.
ACCTOKEN_TOKENS_AVX512 inline bool holds_zero(Vec low, Vec high, std::size_t length) {
    return (_mm512_mask_testn_epi8_mask(bytes_before(length), low, low) |
            _mm512_mask_testn_epi8_mask(bytes_before(length, 64), high, high)) != 0;
}

// The joined text of a record whose fields are both 64 bytes or shorter,
// length bytes of it, into row: the phrase, then the lower-cased identifier
// picked by one byte permute. The row holds zeros (a group's rows are
// cleared when it is done), and the stores are masked to the text: the
// second block of a row of one block is never written.
ACCTOKEN_TOKENS_AVX512 inline void join_short(const Fields& fields, std::size_t phrase_length,
                                              std::size_t length, unsigned char* row,
                                              const JoinConstants& k) {
    const __mmask64 in_phrase = bytes_before(phrase_length);
    // Byte j of the row is byte j - phrase_length of the identifier: below
    // 64 wherever the row keeps it, as the identifier is no longer.
    const Vec from_identifier =
        _mm512_sub_epi8(byte_numbers(), _mm512_set1_epi8(static_cast<char>(phrase_length)));
    const Vec lower = lower_ascii(fields.identifier_low, k);
    _mm512_mask_storeu_epi8(row, bytes_before(length),
                            _mm512_mask_permutexvar_epi8(fields.phrase_low, _knot_mask64(in_phrase),
                                                         from_identifier, lower));
    _mm512_mask_storeu_epi8(
        row + 64, bytes_before(length, 64),
        _mm512_permutexvar_epi8(_mm512_add_epi8(from_identifier, _mm512_set1_epi8(64)), lower));
}

// The same for fields of up to 128 bytes: both halves of each, and a
// permute of the identifier's two registers for each half of the row.
ACCTOKEN_TOKENS_AVX512 inline void join_long(const Fields& fields, std::size_t phrase_length,
                                             std::size_t length, unsigned char* row,
                                             const JoinConstants& k) {
    const __mmask64 in_phrase_low = bytes_before(phrase_length);
    const __mmask64 in_phrase_high = bytes_before(phrase_length, 64);
    const Vec low = lower_ascii(fields.identifier_low, k);
    const Vec high = lower_ascii(fields.identifier_high, k);
    const Vec from_identifier =
        _mm512_sub_epi8(byte_numbers(), _mm512_set1_epi8(static_cast<char>(phrase_length)));
    const Vec joined_low =
        _mm512_mask_permutex2var_epi8(low, _knot_mask64(in_phrase_low), from_identifier, high);
    const Vec joined_high =
        _mm512_mask_permutex2var_epi8(low, _knot_mask64(in_phrase_high),
                                      _mm512_add_epi8(from_identifier, _mm512_set1_epi8(64)), high);
    _mm512_mask_storeu_epi8(row, bytes_before(length),
                            _mm512_mask_mov_epi8(joined_low, in_phrase_low, fields.phrase_low));
    _mm512_mask_storeu_epi8(row + 64, bytes_before(length, 64),
                            _mm512_mask_mov_epi8(joined_high, in_phrase_high, fields.phrase_high));
}

static_assert(lane_long_message_longest == joined_limit);

// The first count bytes of a register, count of any size.
ACCTOKEN_TOKENS_AVX512 inline __mmask64 first_bytes(std::size_t count) {
    return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count < 64 ? count : 64));
}

// The bytes of a record's identifier that its joined text keeps: up to its
// first '@' when a home one, read 64 bytes at a time with loads masked to
// the identifier.
ACCTOKEN_TOKENS_AVX512 inline std::size_t account_of(const LaneRecord& record,
                                                     const JoinConstants& k) {
    const std::size_t length = record.identifier_length;
    if (!is_home_field(record.identifier, length)) {
        return length;
    }
    for (std::size_t at = 0; at < length; at += 64) {
        const __mmask64 ats = _mm512_cmpeq_epi8_mask(
            _mm512_maskz_loadu_epi8(first_bytes(length - at), record.identifier + at), k.at_sign);
        if (ats != 0) {
            return at + _tzcnt_u64(ats);
        }
    }
    return length;
}

// The joined text of a record too long for two blocks, into a long row
// (zeros), 64 bytes at a time with loads and stores masked to the fields
// and to the bytes that the joined text keeps: the phrase, then the
// identifier lower-cased.
ACCTOKEN_TOKENS_AVX512 inline void join_any(const LaneRecord& record, const LongText& text,
                                            unsigned char* row, const JoinConstants& k) {
    for (std::size_t at = 0; at < text.from_phrase; at += 64) {
        const __mmask64 here = first_bytes(text.from_phrase - at);
        _mm512_mask_storeu_epi8(row + at, here, _mm512_maskz_loadu_epi8(here, record.phrase + at));
    }
    for (std::size_t at = 0; at < text.from_identifier; at += 64) {
        const __mmask64 here = first_bytes(text.from_identifier - at);
        _mm512_mask_storeu_epi8(
            row + text.from_phrase + at, here,
            lower_ascii(_mm512_maskz_loadu_epi8(here, record.identifier + at), k));
    }
}

// A record too long for two blocks, whose identifier keeps account bytes,
// into its long group.
ACCTOKEN_TOKENS_AVX512 inline void take_long(TokenLanes& lanes, const LaneRecord& record,
                                             std::size_t account, const JoinConstants& k) {
    const LongText text = long_text(record.phrase_length, account);
    join_any(record, text, next_long_row(lanes, text), k);
    join_long_group(lanes, text, record.token);
}

// take_avx512 and take_in_place_avx512 alike: in_place where the fields
// lie as the caller has them, and may hold a zero byte (bit n of
// holding_zero then); short_fields where every field of the batch is
// shorter than 64 bytes, and is joined from one register. In a batch of mixed
// sizes every record is joined from two: a branch on each record's lengths
// would be mispredicted as often as the sizes change.
template <bool in_place, bool short_fields>
ACCTOKEN_TOKENS_AVX512 inline std::uint64_t take_each(TokenLanes& lanes, const LaneRecord* records,
                                                      std::size_t count,
                                                      std::uint64_t& holding_zero) {
    lanes.joined_with = Md5Lanes::avx512;
    // Records too long for two blocks are declined where the caller gave
    // no long groups, or the fields are taken in place.
    const bool long_ones_kept = !in_place && lanes.long_groups != nullptr;
    std::uint64_t declined = 0;
    GroupCounts counts = counts_of(lanes);
    const JoinConstants k = join_constants();
    for (std::size_t n = 0; n < count; ++n) {
        const LaneRecord& record = records[n];
        const std::size_t identifier_length = record.identifier_length;
        const std::size_t phrase_length = record.phrase_length;
        if (phrase_length > lane_message_longest ||
            (in_place && identifier_length > lane_field_reach)) {
            if (!long_ones_kept) {
                declined |= std::uint64_t{1} << n;
                continue;
            }
            take_long(lanes, record, account_of(record, k), k);
            continue;
        }
        Fields fields;
        if constexpr (in_place) {
            load_in_place(record.identifier, identifier_length, short_fields, fields.identifier_low,
                          fields.identifier_high);
            load_in_place(record.phrase, phrase_length, short_fields, fields.phrase_low,
                          fields.phrase_high);
            if (holds_zero(fields.identifier_low, fields.identifier_high, identifier_length) ||
                holds_zero(fields.phrase_low, fields.phrase_high, phrase_length)) {
                holding_zero |= std::uint64_t{1} << n;
                continue;
            }
        } else {
            fields = load_reaching(record, short_fields);
        }
        // A home identifier is kept up to its first '@'; only an '@' among
        // its first 128 bytes can leave it short enough. No branch on
        // whether it is one: the '@' is looked for in every identifier. An
        // '@' loaded from past its end cannot come first, as a home
        // identifier has its own before it, or is longer than the 128
        // bytes; and the row takes only what the identifier keeps.
        const bool home = is_home_field(record.identifier, identifier_length);
        const __mmask64 at_low = _mm512_cmpeq_epi8_mask(fields.identifier_low, k.at_sign);
        std::size_t first_at = _tzcnt_u64(at_low);  // 64 when there is none
        if constexpr (!short_fields) {
            const __mmask64 at_high = _mm512_cmpeq_epi8_mask(fields.identifier_high, k.at_sign);
            first_at = at_low != 0 ? first_at : 64 + _tzcnt_u64(at_high);
        }
        const std::size_t length = phrase_length + kept_bytes(home, first_at, identifier_length);
        if (length > lane_message_longest) {
            if (!long_ones_kept) {
                declined |= std::uint64_t{1} << n;
                continue;
            }
            // The '@' found is the first where it lies among the first 128
            // bytes; past them, it is still to be looked for.
            const std::size_t account = !home            ? identifier_length
                                        : first_at < 128 ? first_at
                                                         : account_of(record, k);
            take_long(lanes, record, account, k);
            continue;
        }
        unsigned char* const row = next_row(lanes, counts, length);
        if constexpr (short_fields) {
            join_short(fields, phrase_length, length, row, k);
        } else {
            join_long(fields, phrase_length, length, row, k);
        }
        join_group(lanes, counts, length, record.token);
    }
    store_counts(lanes, counts);
    return declined;
}

// Whether every field of the records is shorter than 64 bytes. A field of
// 64 bytes takes the join from two registers, which takes any.
inline bool all_short(const LaneRecord* records, std::size_t count) {
    const OredLengths ored = ored_lengths(records, count);
    return (ored.identifiers | ored.phrases) < 64;
}

}  // namespace

ACCTOKEN_TOKENS_AVX512 std::uint64_t take_avx512(TokenLanes& lanes, const LaneRecord* records,
                                                 std::size_t count) {
    std::uint64_t unused = 0;
    return all_short(records, count) ? take_each<false, true>(lanes, records, count, unused)
                                     : take_each<false, false>(lanes, records, count, unused);
}

ACCTOKEN_TOKENS_AVX512 std::uint64_t take_in_place_avx512(TokenLanes& lanes,
                                                          const LaneRecord* records,
                                                          std::size_t count,
                                                          std::uint64_t& holding_zero) {
    return all_short(records, count) ? take_each<true, true>(lanes, records, count, holding_zero)
                                     : take_each<true, false>(lanes, records, count, holding_zero);
}

// Each digest byte gives four characters: the pairs of its high and its low
// nibble, and the pair of a nibble is "3" and the digit for 0 to 9, "6" and
// '1' to '6' for 10 to 15 (the codes of '0'-'9' and 'a'-'f' in hexadecimal).
ACCTOKEN_TOKENS_AVX512 void hex_avx512(const unsigned char (&digests)[lane_messages_most][16],
                                       char* const (&tokens)[lane_messages_most],
                                       std::size_t count) {
    // A 64-bit lane holds two digest bytes; its eight characters take, in
    // order, bits 4-7 twice, 0-3 twice, 12-15 twice and 8-11 twice.
    const Vec nibble_at = _mm512_set1_epi64(0x08080c0c00000404);
    const Vec first_of_pair = _mm512_broadcast_i32x4(_mm_setr_epi8(
        '3', '3', '3', '3', '3', '3', '3', '3', '3', '3', '6', '6', '6', '6', '6', '6'));
    const Vec second_of_pair = _mm512_broadcast_i32x4(_mm_setr_epi8(
        '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '1', '2', '3', '4', '5', '6'));
    const __mmask64 second_bytes = 0xaaaaaaaaaaaaaaaa;
    for (std::size_t m = 0; m < count; ++m) {
        const Vec two_bytes_a_lane =
            _mm512_cvtepu16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digests[m])));
        const Vec nibbles = _mm512_and_si512(
            _mm512_multishift_epi64_epi8(nibble_at, two_bytes_a_lane), _mm512_set1_epi8(0x0f));
        const Vec pairs = _mm512_mask_shuffle_epi8(_mm512_shuffle_epi8(first_of_pair, nibbles),
                                                   second_bytes, second_of_pair, nibbles);
        _mm512_storeu_si512(tokens[m], pairs);
    }
    clear_zmm_registers();  // nothing of the digests may stay in a register
}

namespace {

// Zeroes size bytes from at (a multiple of 64), with stores that the empty
// asm after them, which may read all memory, keeps the compiler from
// dropping.
ACCTOKEN_TOKENS_AVX512 inline void zero(void* at, std::size_t size) {
    auto* const bytes = static_cast<unsigned char*>(at);
    for (std::size_t i = 0; i < size; i += 64) {
        _mm512_storeu_si512(bytes + i, _mm512_setzero_si512());
    }
    asm volatile("" : : "r"(bytes) : "memory");
}

// The first row_bytes of the group's first rows rows, their lengths and
// their digests: of either kind of group.
template <class Group>
ACCTOKEN_TOKENS_AVX512 inline void zero_rows(Group& group, std::size_t rows,
                                             std::size_t row_bytes) {
    for (std::size_t m = 0; m < rows; ++m) {
        zero(group.messages.rows[m], row_bytes);
    }
    zero(group.messages.lengths, rows * sizeof group.messages.lengths[0]);
    zero(group.digests, rows * sizeof group.digests[0]);
}

}  // namespace

ACCTOKEN_TOKENS_AVX512 void clear_group_avx512(TokenGroup& group, std::size_t rows,
                                               std::size_t row_bytes) {
    zero_rows(group, rows, row_bytes);
    zero(rows < lane_messages_most ? group.messages.rows[rows] : group.messages.slack,
         lane_row_overrun);
}

ACCTOKEN_TOKENS_AVX512 void clear_long_group_avx512(LongTokenGroup& group, std::size_t rows,
                                                    std::size_t row_bytes) {
    zero_rows(group, rows, row_bytes);
}

// Out of line, so that its frame lies below its caller's, as clear_stack's.
[[gnu::noinline]] ACCTOKEN_TOKENS_AVX512 void clear_stack_avx512() {
    alignas(64) unsigned char region[lanes_stack_size];
    zero(region, sizeof region);
}

}  // namespace acctoken
