// What every form of the check of a stored token shares: the stand-in that
// an absent or wrong-sized token is compared with, and the verdict made of
// what the comparison found. Internal to token/.
#ifndef ACCTOKEN_TOKEN_VERDICT_H
#define ACCTOKEN_TOKEN_VERDICT_H

#include <cstddef>
#include <cstdint>

#include "token/verify.h"

namespace acctoken {

inline constexpr std::size_t token_length = 64;

// What an account with no stored token, or a stored value of another
// length, is compared with in its place, at the same cost: 64 characters.
alignas(64) inline constexpr char stand_in[token_length + 1] =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The stored token, or the stand-in, chosen by a mask rather than a
// branch: only the facts that are not secret choose it.
inline const unsigned char* compared_with(const char* stored, std::size_t stored_length) {
    const auto present = static_cast<std::uintptr_t>(stored != nullptr);
    const auto full = static_cast<std::uintptr_t>(stored_length == token_length);
    const std::uintptr_t take = 0 - (present & full);
    return reinterpret_cast<const unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(stored) & take) |
        (reinterpret_cast<std::uintptr_t>(stand_in) & ~take));
}

// 0 match, 1 no match, 2 not a token, computed rather than branched on:
// differs and outside are 1 when some character differs from the derived
// one, or is neither a digit nor a lower-case letter a-f.
inline Verdict verdict_of(const char* stored, std::size_t stored_length, std::uint32_t differs,
                          std::uint32_t outside) {
    const auto present = static_cast<std::uint32_t>(stored != nullptr);
    const auto full = static_cast<std::uint32_t>(stored_length == token_length);
    const std::uint32_t malformed = present & ((full ^ 1) | outside);
    const std::uint32_t missed = 1 - (present & (1 - differs));
    return static_cast<Verdict>(missed + malformed * (2 - missed));
}

}  // namespace acctoken

#endif
