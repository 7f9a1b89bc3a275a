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
#include "token/refusal.h"
#include "token/verify.h"

namespace acctoken {

int refusal_code(const char* identifier, std::size_t identifier_length, const char* phrase,
                 std::size_t phrase_length) {
    switch (refusal_of(identifier, identifier_length, phrase, phrase_length)) {
        case Refusal::identifier_holds_nul:
            return ACCTOKEN_IDENTIFIER_HOLDS_NUL;
        case Refusal::phrase_holds_nul:
            return ACCTOKEN_PHRASE_HOLDS_NUL;
        case Refusal::none:
            break;
    }
    return ACCTOKEN_OK;
}

}  // namespace acctoken

using acctoken::bytes_at;

namespace {

// The frames of the search for a zero byte, with room to spare: a few
// hundred bytes at -O0, none when it is inlined.
constexpr std::size_t refusal_stack_size = 1024;

// A refusal's code, once what looked for the zero byte is cleared: it read
// the texts through registers and, unoptimised, through its frame below
// the caller's. Inlined, so that the clear starts right below that frame.
[[gnu::always_inline]] inline int refused(int code) {
    acctoken::clear_stack<refusal_stack_size>();
    acctoken::clear_scratch_registers();
    return code;
}

}  // namespace

ACCTOKEN_API int acctoken_token(const void* identifier, size_t identifier_length,
                                const void* phrase, size_t phrase_length,
                                char token[ACCTOKEN_TOKEN_SIZE]) {
    const char* const identifier_bytes = bytes_at(identifier, identifier_length);
    const char* const phrase_bytes = bytes_at(phrase, phrase_length);
    const int refusal =
        acctoken::refusal_code(identifier_bytes, identifier_length, phrase_bytes, phrase_length);
    if (refusal != ACCTOKEN_OK) {
        acctoken::clear_bytes(token, ACCTOKEN_TOKEN_SIZE);
        return refused(refusal);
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

ACCTOKEN_API int acctoken_verify(const void* identifier, size_t identifier_length,
                                 const void* phrase, size_t phrase_length, const char* token,
                                 size_t token_length) {
    const char* const identifier_bytes = bytes_at(identifier, identifier_length);
    const char* const phrase_bytes = bytes_at(phrase, phrase_length);
    const int refusal =
        acctoken::refusal_code(identifier_bytes, identifier_length, phrase_bytes, phrase_length);
    if (refusal != ACCTOKEN_OK) {
        return refused(refusal);
    }
    // By the verdict's place, not a branch on it: every answer the same work.
    static constexpr int codes[] = {ACCTOKEN_OK, ACCTOKEN_NO_MATCH, ACCTOKEN_NOT_A_TOKEN};
    static_assert(static_cast<int>(acctoken::Verdict::match) == 0 &&
                  static_cast<int>(acctoken::Verdict::no_match) == 1 &&
                  static_cast<int>(acctoken::Verdict::not_a_token) == 2);
    return codes[static_cast<int>(acctoken::verify_token(
        identifier_bytes, identifier_length, phrase_bytes, phrase_length, token, token_length))];
}

ACCTOKEN_API const char* acctoken_error_message(int code) {
    switch (code) {
        case ACCTOKEN_OK:
            return "no error";
        case ACCTOKEN_IDENTIFIER_HOLDS_NUL:
            return acctoken::refusal_message(acctoken::Refusal::identifier_holds_nul);
        case ACCTOKEN_PHRASE_HOLDS_NUL:
            return acctoken::refusal_message(acctoken::Refusal::phrase_holds_nul);
        case ACCTOKEN_NO_MATCH:
            return acctoken::verdict_message(acctoken::Verdict::no_match);
        case ACCTOKEN_NOT_A_TOKEN:
            return acctoken::verdict_message(acctoken::Verdict::not_a_token);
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
