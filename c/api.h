// Internal to the C library: what its entries share.
#ifndef ACCTOKEN_C_API_H
#define ACCTOKEN_C_API_H

#include <cstddef>

#include "c/acctoken.h"

// The library's own calls, the only symbols it shows: everything else is
// built hidden, and the version script exports these alone.
#define ACCTOKEN_API extern "C" __attribute__((visibility("default")))

namespace acctoken {

// A caller's text as the derivation takes it: a null pointer is allowed
// for an empty one, as C and other languages give for empty arrays.
inline const char* bytes_at(const void* text, std::size_t length) {
    return length == 0 ? "" : static_cast<const char*>(text);
}

// A token buffer of the caller's as derive_token takes it.
inline char (&token_buffer(char* token))[ACCTOKEN_TOKEN_SIZE] {
    return *reinterpret_cast<char(*)[ACCTOKEN_TOKEN_SIZE]>(token);
}

// How many records ahead the bulk call asks for the texts.
inline constexpr std::size_t prefetch_distance = 8;

// ACCTOKEN_OK, or the code of token/refusal.h's refusal of the texts.
int refusal_code(const char* identifier, std::size_t identifier_length, const char* phrase,
                 std::size_t phrase_length);

}  // namespace acctoken

#endif
