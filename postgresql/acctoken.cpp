// The PostgreSQL extension: acctoken(identifier, phrase) of text and of
// bytea, and acctoken_home_domain(). A thin entry over derive_token, whose
// rules it leaves to the derivation: the home suffix, the '@' cut and the
// 1023-byte cut are never written here.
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
PG_FUNCTION_INFO_V1(acctoken_home_domain);
}

#include <cstddef>

#include "digest/bytes.h"
#include "home_domain.h"
#include "token/derive.h"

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

// The token of the two arguments as a text; ERROR 22023 for one that holds
// a zero byte, which has no token, naming which one and none of its bytes.
Datum token_of(FunctionCallInfo fcinfo) {
    const Argument identifier = argument(fcinfo, 0);
    const Argument phrase = argument(fcinfo, 1);
    const bool identifier_zero = acctoken::holds_zero(identifier.bytes(), identifier.length());
    const bool phrase_zero = acctoken::holds_zero(phrase.bytes(), phrase.length());
    if (identifier_zero || phrase_zero) {
        release(identifier);
        release(phrase);
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg(identifier_zero ? "the identifier holds a NUL byte"
                                               : "the phrase holds a NUL byte")));
    }
    char token[65];
    acctoken::derive_token(identifier.bytes(), identifier.length(), phrase.bytes(), phrase.length(),
                           token);
    release(identifier);
    release(phrase);
    text* const result = cstring_to_text_with_len(token, 64);
    acctoken::clear_bytes(token, sizeof token);
    PG_RETURN_TEXT_P(result);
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

extern "C" PGDLLEXPORT Datum acctoken_home_domain(PG_FUNCTION_ARGS) {
    (void)fcinfo;
    PG_RETURN_TEXT_P(cstring_to_text(acctoken::home_suffix + 1));
}
