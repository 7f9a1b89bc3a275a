// The one rule of the home domain that both ways of making tokens apply:
// derive_token, and the tokens made many at a time (token/lanes.h).
#ifndef ACCTOKEN_TOKEN_HOME_H
#define ACCTOKEN_TOKEN_HOME_H

#include <cstddef>
#include <cstdint>

#include "digest/endian.h"
#include "home_domain.h"

namespace acctoken {

inline constexpr std::size_t home_suffix_length = sizeof home_suffix - 1;

// Whether the whole identifier, length bytes, ends in the home suffix, byte
// for byte: before any lower-casing or cutting, however long it is. A loop
// of its own, as derive_token calls nothing outside the project.
inline bool is_home_identifier(const char* identifier, std::size_t length) {
    if (length < home_suffix_length) {
        return false;
    }
    const char* const tail = identifier + length - home_suffix_length;
    bool same = true;
    for (std::size_t i = 0; i < home_suffix_length; ++i) {
        same &= tail[i] == home_suffix[i];
    }
    return same;
}

// value as it stands, hidden from the optimiser: a choice made by a mask
// of it would otherwise be turned back into a branch.
inline std::uintptr_t opaque(std::uintptr_t value) {
#if defined(__GNUC__)
    asm("" : "+r"(value));
#endif
    return value;
}

// The same test, with no branch on its outcome, for the tokens made many at
// a time: half of the identifiers may be home ones, in any order, and a
// branch would be mispredicted as often. Only the identifier's own bytes
// are read: one shorter than the suffix is not, the suffix is compared with
// itself instead, and the answer is no either way. A suffix shorter than a
// word is tested as is_home_identifier does.
inline bool is_home_field(const char* identifier, std::size_t length) {
    if constexpr (home_suffix_length < 8) {
        return is_home_identifier(identifier, length);
    } else {
        // The tail is chosen by a mask too: identifiers shorter than the
        // suffix come in any order as well.
        const std::uintptr_t long_enough =
            opaque(0 - static_cast<std::uintptr_t>(length >= home_suffix_length));
        const auto* const tail = reinterpret_cast<const char*>(
            ((reinterpret_cast<std::uintptr_t>(identifier) + length - home_suffix_length) &
             long_enough) |
            (reinterpret_cast<std::uintptr_t>(home_suffix) & ~long_enough));
        // Words of 8 bytes, the last overlapping the one before; loaded by
        // shifts, which the optimiser makes one load, and no memcpy call.
        std::uint64_t differ = 0;
        for (std::size_t at = 0; at < home_suffix_length; at += 8) {
            const std::size_t from = at + 8 <= home_suffix_length ? at : home_suffix_length - 8;
            differ |= load64_le(reinterpret_cast<const unsigned char*>(tail + from)) ^
                      load64_le(reinterpret_cast<const unsigned char*>(home_suffix + from));
        }
        return (long_enough & static_cast<std::uintptr_t>(differ == 0)) != 0;
    }
}

// How many bytes of an identifier the joined text keeps: up to its first
// '@' (first_at) where it is a home one, else all of it (length), for the
// tokens made many at a time. By a mask, as is_home_field is.
inline std::size_t kept_bytes(bool home, std::size_t first_at, std::size_t length) {
    const std::size_t all = opaque(0 - static_cast<std::size_t>(home));  // ones for a home one
    return (first_at & all) | (length & ~all);
}

}  // namespace acctoken

#endif
