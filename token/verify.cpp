// The check of a stored token, beside the derivation whose token it
// compares: the work and the reads are the same for every answer.
#include "token/verify.h"

#include <cstdint>

#include "cpu/clear_registers.h"
#include "digest/bytes.h"
#include "digest/endian.h"
#include "token/clear_stack.h"
#include "token/derive.h"
#include "token/verdict.h"

namespace acctoken {
namespace {

// What compare_token's frame and its callees' take: some saved registers
// when optimised, and its words and theirs when not.
#if defined(__OPTIMIZE__)
constexpr std::size_t compare_clear_size = 128;
#else
constexpr std::size_t compare_clear_size = 512;
#endif

constexpr std::uint64_t each_byte(unsigned char value) {
    return std::uint64_t{0x0101010101010101} * value;
}

// Bit 7 of each byte of word that is low to high; never of a byte of 0x80
// or more. A byte's low seven bits plus (0x80 - low) and plus (0x80 -
// high - 1) reach bit 7 exactly when they are at least low and above high;
// none carries into the next byte.
constexpr std::uint64_t bytes_within(std::uint64_t word, unsigned char low, unsigned char high) {
    const std::uint64_t low7 = word & each_byte(0x7f);
    const std::uint64_t from_low = low7 + each_byte(static_cast<unsigned char>(0x80 - low));
    const std::uint64_t above_high = low7 + each_byte(static_cast<unsigned char>(0x80 - high - 1));
    return (from_low ^ above_high) & ~word & each_byte(0x80);
}

static_assert(bytes_within(0x2f30396166674630, '0', '9') == 0x0080800000000080);  // "0Fgfa90/"

// 1 when word is not zero: no branch.
constexpr std::uint32_t nonzero(std::uint64_t word) {
    return static_cast<std::uint32_t>((word | (0 - word)) >> 63);
}

}  // namespace

// Eight characters a step, as words: how they differ from the derived ones,
// and which are neither a digit nor a lower-case letter a-f. Unoptimised,
// its frame holds words of the token: verify_token clears it, and so does
// a caller that checks many.
Verdict compare_token(const char (&derived)[token_length + 1], const char* stored,
                      std::size_t stored_length) {
    const unsigned char* const against = compared_with(stored, stored_length);
    const auto* const made = reinterpret_cast<const unsigned char*>(derived);

    std::uint64_t differ = 0;
    std::uint64_t outside = 0;
    for (std::size_t i = 0; i < token_length; i += 8) {
        const std::uint64_t word = load64_le(against + i);
        differ |= word ^ load64_le(made + i);
        outside |= ~(bytes_within(word, '0', '9') | bytes_within(word, 'a', 'f')) & each_byte(0x80);
    }

    return verdict_of(stored, stored_length, nonzero(differ), nonzero(outside));
}

Verdict verify_token(const char* identifier, std::size_t identifier_length, const char* phrase,
                     std::size_t phrase_length, const char* stored, std::size_t stored_length) {
    char derived[token_length + 1];
    derive_token(identifier, identifier_length, phrase, phrase_length, derived);
    const Verdict verdict = compare_token(derived, stored, stored_length);
    clear_bytes(derived, sizeof derived);
    clear_stack<compare_clear_size>();
    clear_scratch_registers();
    return verdict;
}

const char* verdict_message(Verdict verdict) {
    switch (verdict) {
        case Verdict::match:
            return "the token matches";
        case Verdict::no_match:
            return "the token does not match";
        case Verdict::not_a_token:
            return "the token is not 64 characters 0-9 and a-f";
    }
    return "unknown verdict";
}

}  // namespace acctoken
