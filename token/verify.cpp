// The check of a stored token, beside the derivation whose token it
// compares: the work and the reads are the same for every answer.
#include "token/verify.h"

#include <cstdint>

#include "cpu/clear_registers.h"
#include "digest/bytes.h"
#include "token/derive.h"

namespace acctoken {
namespace {

inline constexpr std::size_t token_length = 64;

// What an account with no stored token, or a stored value of another
// length, is compared with in its place, at the same cost: 64 characters.
alignas(64) constexpr char stand_in[token_length + 1] =
    "0000000000000000000000000000000000000000000000000000000000000000";

// 1 when x, at most 0xff, is not zero: no branch.
inline std::uint32_t nonzero(std::uint32_t x) {
    return (x + 0xff) >> 8;
}

}  // namespace

// Its frame keeps no more than one character and a mask of them,
// unoptimised too: no window of a token.
Verdict compare_token(const char (&derived)[token_length + 1], const char* stored,
                      std::size_t stored_length) {
    // The stored token, or the stand-in, chosen by a mask rather than a
    // branch: only the facts that are not secret choose it.
    const auto present = static_cast<std::uint32_t>(stored != nullptr);
    const auto full = static_cast<std::uint32_t>(stored_length == token_length);
    const std::uintptr_t take = 0 - static_cast<std::uintptr_t>(present & full);
    const auto* const against = reinterpret_cast<const unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(stored) & take) |
        (reinterpret_cast<std::uintptr_t>(stand_in) & ~take));

    // Every character: how it differs from the derived one, and whether it
    // is a digit or a lower-case letter a-f. Byte-wide, so that the
    // compiler keeps a byte a lane when it makes vector code of it.
    std::uint8_t differ = 0;
    std::uint8_t outside = 0;
    for (std::size_t i = 0; i < token_length; ++i) {
        const std::uint8_t c = against[i];
        differ |= static_cast<std::uint8_t>(c ^ static_cast<std::uint8_t>(derived[i]));
        const auto digit = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c - '0') < 10);
        const auto letter = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c - 'a') < 6);
        outside |= static_cast<std::uint8_t>(1 ^ (digit | letter));
    }

    // 0 match, 1 no match, 2 not a token, computed rather than branched on.
    const std::uint32_t malformed = present & ((full ^ 1) | outside);
    const std::uint32_t missed = 1 - (present & (1 - nonzero(differ)));
    return static_cast<Verdict>(missed + malformed * (2 - missed));
}

Verdict verify_token(const char* identifier, std::size_t identifier_length, const char* phrase,
                     std::size_t phrase_length, const char* stored, std::size_t stored_length) {
    char derived[token_length + 1];
    derive_token(identifier, identifier_length, phrase, phrase_length, derived);
    const Verdict verdict = compare_token(derived, stored, stored_length);
    clear_bytes(derived, sizeof derived);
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
