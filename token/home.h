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
        const bool long_enough = length >= home_suffix_length;
        const char* const tail =
            long_enough ? identifier + length - home_suffix_length : home_suffix;
        // Words of 8 bytes, the last overlapping the one before; loaded by
        // shifts, which the optimiser makes one load, and no memcpy call.
        std::uint64_t differ = 0;
        for (std::size_t at = 0; at < home_suffix_length; at += 8) {
            const std::size_t from = at + 8 <= home_suffix_length ? at : home_suffix_length - 8;
            differ |= load64_le(reinterpret_cast<const unsigned char*>(tail + from)) ^
                      load64_le(reinterpret_cast<const unsigned char*>(home_suffix + from));
        }
        return long_enough & (differ == 0);
    }
}

}  // namespace acctoken

#endif
