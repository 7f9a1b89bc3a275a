// The C library's calls of one token, and what it says of itself: thin
// entries over derive_token, whose rules they leave to the derivation.
#include "c/acctoken.h"

#include "c/api.h"
#include "cpu/clear_registers.h"
#include "digest/bytes.h"
#include "digest/lanes.h"
#include "home_domain.h"
#include "token/clear_stack.h"
#include "token/derive.h"

namespace acctoken {

int refusal_of(const char* identifier, std::size_t identifier_length, const char* phrase,
               std::size_t phrase_length) {
    if (holds_zero(identifier, identifier_length)) {
        return ACCTOKEN_IDENTIFIER_HOLDS_NUL;
    }
    return holds_zero(phrase, phrase_length) ? ACCTOKEN_PHRASE_HOLDS_NUL : ACCTOKEN_OK;
}

}  // namespace acctoken

using acctoken::bytes_at;

namespace {

// The frames of the search for a zero byte, with room to spare: a few
// hundred bytes at -O0, none when it is inlined.
constexpr std::size_t refusal_stack_size = 1024;

}  // namespace

ACCTOKEN_API int acctoken_token(const void* identifier, size_t identifier_length,
                                const void* phrase, size_t phrase_length,
                                char token[ACCTOKEN_TOKEN_SIZE]) {
    const char* const identifier_bytes = bytes_at(identifier, identifier_length);
    const char* const phrase_bytes = bytes_at(phrase, phrase_length);
    const int refusal =
        acctoken::refusal_of(identifier_bytes, identifier_length, phrase_bytes, phrase_length);
    if (refusal != ACCTOKEN_OK) {
        acctoken::clear_bytes(token, ACCTOKEN_TOKEN_SIZE);
        // The search for the zero byte read the texts through registers,
        // and, unoptimised, through its frame below this one.
        acctoken::clear_stack<refusal_stack_size>();
        acctoken::clear_scratch_registers();
        return refusal;
    }
    acctoken::derive_token(identifier_bytes, identifier_length, phrase_bytes, phrase_length,
                           *reinterpret_cast<char(*)[ACCTOKEN_TOKEN_SIZE]>(token));
    return ACCTOKEN_OK;
}

ACCTOKEN_API int acctoken_token_str(const char* identifier, const char* phrase,
                                    char token[ACCTOKEN_TOKEN_SIZE]) {
    acctoken::derive_token(identifier, phrase,
                           *reinterpret_cast<char(*)[ACCTOKEN_TOKEN_SIZE]>(token));
    return ACCTOKEN_OK;
}

ACCTOKEN_API const char* acctoken_error_message(int code) {
    switch (code) {
        case ACCTOKEN_OK:
            return "no error";
        case ACCTOKEN_IDENTIFIER_HOLDS_NUL:
            return "the identifier holds a NUL byte";
        case ACCTOKEN_PHRASE_HOLDS_NUL:
            return "the phrase holds a NUL byte";
        default:
            return "unknown error";
    }
}

ACCTOKEN_API const char* acctoken_home_domain(void) {
    return acctoken::home_suffix + 1;
}

ACCTOKEN_API const char* acctoken_version(void) {
    return ACCTOKEN_VERSION;
}

ACCTOKEN_API const char* acctoken_engine(void) {
    return acctoken::lanes_description(acctoken::md5_lanes_in_use());
}
