// The PostgreSQL extension: acctoken(identifier, phrase) of text and of
// bytea, acctoken_verify(identifier, phrase[, token]), the check of a
// login, and acctoken_home_domain(). A thin entry over derive_token and
// verify_token, whose rules it leaves to them: the home suffix, the cuts,
// the refusals and what a token is are never written here.
//
// It keeps no state between calls, logs nothing, and names no byte of its
// arguments in any message. The server calls it from many backends and
// parallel workers at once.
#define PGDLLEXPORT __attribute__((visibility("default")))  // what the server looks up
extern "C" {
#include "postgres.h"
// postgres.h first, as the server's headers need.
#include "fmgr.h"
#include "utils/builtins.h"

PG_MODULE_MAGIC;
PG_FUNCTION_INFO_V1(acctoken_text);
PG_FUNCTION_INFO_V1(acctoken_bytea);
PG_FUNCTION_INFO_V1(acctoken_verify_text);
PG_FUNCTION_INFO_V1(acctoken_verify_bytea);
PG_FUNCTION_INFO_V1(acctoken_home_domain);
}

#include <cstddef>

#include "digest/bytes.h"
#include "home_domain.h"
#include "token/derive.h"
#include "token/refusal.h"
#include "token/verify.h"

namespace {

// An argument's bytes, detoasted: a copy of them when it was compressed or
// out of line, which is cleared before it is freed.
struct Argument {
    varlena* value;
    bool copied;
    const char* bytes() const { return VARDATA_ANY(value); }
    std::size_t length() const { return VARSIZE_ANY_EXHDR(value); }
};

Argument argument(FunctionCallInfo fcinfo, int n) {
    varlena* const given = reinterpret_cast<varlena*>(DatumGetPointer(PG_GETARG_DATUM(n)));
    varlena* const value = PG_DETOAST_DATUM_PACKED(PG_GETARG_DATUM(n));
    return {value, value != given};
}

void release(const Argument& argument) {
    if (argument.copied) {
        acctoken::clear_bytes(argument.value, VARSIZE_ANY(argument.value));
        pfree(argument.value);
    }
}

// ERROR 22023, naming the argument and none of its bytes.
[[noreturn]] void refuse(const char* message) {
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("%s", message)));
    pg_unreachable();
}

// The refusal of the two texts, if any: their copies released before the
// statement fails.
void refuse_nul(const Argument& identifier, const Argument& phrase) {
    const acctoken::Refusal refusal = acctoken::refusal_of(identifier.bytes(), identifier.length(),
                                                           phrase.bytes(), phrase.length());
    if (refusal != acctoken::Refusal::none) {
        release(identifier);
        release(phrase);
        refuse(acctoken::refusal_message(refusal));
    }
}

// The token of the two arguments as a text; ERROR 22023 for one that holds
// a zero byte, which has no token.
Datum token_of(FunctionCallInfo fcinfo) {
    const Argument identifier = argument(fcinfo, 0);
    const Argument phrase = argument(fcinfo, 1);
    refuse_nul(identifier, phrase);
    char token[65];
    acctoken::derive_token(identifier.bytes(), identifier.length(), phrase.bytes(), phrase.length(),
                           token);
    release(identifier);
    release(phrase);
    text* const result = cstring_to_text_with_len(token, 64);
    acctoken::clear_bytes(token, sizeof token);
    PG_RETURN_TEXT_P(result);
}

// Whether the third argument is the token of the first two; with two, the
// check of an account with no stored token: false, at the same cost.
// ERROR 22023 for a stored value that is not a token, or a zero byte.
Datum verify_of(FunctionCallInfo fcinfo) {
    const Argument identifier = argument(fcinfo, 0);
    const Argument phrase = argument(fcinfo, 1);
    refuse_nul(identifier, phrase);
    const bool stored = PG_NARGS() == 3;
    const Argument token = stored ? argument(fcinfo, 2) : Argument{nullptr, false};
    const acctoken::Verdict verdict = acctoken::verify_token(
        identifier.bytes(), identifier.length(), phrase.bytes(), phrase.length(),
        stored ? token.bytes() : nullptr, stored ? token.length() : 0);
    release(identifier);
    release(phrase);
    if (stored) {
        release(token);
    }
    if (verdict == acctoken::Verdict::not_a_token) {
        refuse(acctoken::verdict_message(verdict));
    }
    PG_RETURN_BOOL(verdict == acctoken::Verdict::match);
}

}  // namespace

// text: the bytes as stored, in the database's encoding.
extern "C" PGDLLEXPORT Datum acctoken_text(PG_FUNCTION_ARGS) {
    return token_of(fcinfo);
}

// bytea: the bytes themselves, whatever the encoding.
extern "C" PGDLLEXPORT Datum acctoken_bytea(PG_FUNCTION_ARGS) {
    return token_of(fcinfo);
}

extern "C" PGDLLEXPORT Datum acctoken_verify_text(PG_FUNCTION_ARGS) {
    return verify_of(fcinfo);
}

extern "C" PGDLLEXPORT Datum acctoken_verify_bytea(PG_FUNCTION_ARGS) {
    return verify_of(fcinfo);
}

extern "C" PGDLLEXPORT Datum acctoken_home_domain(PG_FUNCTION_ARGS) {
    (void)fcinfo;
    PG_RETURN_TEXT_P(cstring_to_text(acctoken::home_suffix + 1));
}
