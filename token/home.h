// The one rule of the home domain that both ways of making tokens apply:
// derive_token, and the tokens made many at a time (token/lanes.h).
#ifndef ACCTOKEN_TOKEN_HOME_H
#define ACCTOKEN_TOKEN_HOME_H

#include <cstddef>
#include <cstring>

#include "home_domain.h"

namespace acctoken {

// Whether the whole identifier, length bytes, ends in the home suffix, byte
// for byte: before any lower-casing or cutting, however long it is.
inline bool is_home_identifier(const char* identifier, std::size_t length) {
    constexpr std::size_t suffix_length = sizeof home_suffix - 1;
    return length >= suffix_length &&
           std::memcmp(identifier + length - suffix_length, home_suffix, suffix_length) == 0;
}

}  // namespace acctoken

#endif
