// The MariaDB/MySQL loadable functions acctoken(identifier, phrase), the
// token of the arguments' bytes as sent (a VARBINARY's bytes, a utf8mb4
// column's UTF-8 bytes), and acctoken_verify(identifier, phrase[, token]),
// the check of a login. Thin entries over derive_token and verify_token,
// whose rules they leave to them.
//
//   CREATE FUNCTION acctoken RETURNS STRING SONAME 'acctoken_udf.so';
//   CREATE FUNCTION acctoken_verify RETURNS INTEGER SONAME 'acctoken_udf.so';
//
// The server calls it from many connections at once: it keeps no state
// outside the call, and names no byte of its arguments in any message.
#include <mysql.h>

#include <cstddef>

#include "digest/bytes.h"
#include "token/derive.h"
#include "token/refusal.h"
#include "token/verify.h"

#define ACCTOKEN_UDF extern "C" __attribute__((visibility("default")))

namespace {

// Copies text into the server's message buffer, which holds at least
// MYSQL_ERRMSG_SIZE bytes.
void say(char* message, const char* text) {
    std::size_t i = 0;
    for (; text[i] != '\0' && i + 1 < MYSQL_ERRMSG_SIZE; ++i) {
        message[i] = text[i];
    }
    message[i] = '\0';
}

}  // namespace

// Two arguments, both taken as strings; the result is 64 bytes, or NULL.
ACCTOKEN_UDF my_bool acctoken_init(UDF_INIT* init, UDF_ARGS* args, char* message) {
    if (args->arg_count != 2) {
        say(message, "acctoken() takes two arguments: identifier, phrase");
        return 1;
    }
    args->arg_type[0] = STRING_RESULT;
    args->arg_type[1] = STRING_RESULT;
    init->max_length = 64;
    init->maybe_null = 1;
    init->const_item = 0;
    init->ptr = nullptr;
    return 0;
}

ACCTOKEN_UDF void acctoken_deinit(UDF_INIT* init) {
    (void)init;
}

// NULL for a NULL argument, and for one that holds a zero byte, which has
// no token. Not the error flag: once a row sets it, the server gives NULL
// for every later row of the statement without calling the function
// again, and a bad row would empty the rest of an UPDATE. The server looks
// it up as acctoken, which in C++ is the project's namespace: the symbol
// is named apart.
ACCTOKEN_UDF char* acctoken_function(UDF_INIT* init, UDF_ARGS* args, char* result,
                                     unsigned long* length, char* is_null,
                                     char* error) __asm__("acctoken");

char* acctoken_function(UDF_INIT* init, UDF_ARGS* args, char* result, unsigned long* length,
                        char* is_null, char* error) {
    (void)init;
    (void)error;
    if (args->args[0] == nullptr || args->args[1] == nullptr ||
        acctoken::refusal_of(args->args[0], args->lengths[0], args->args[1], args->lengths[1]) !=
            acctoken::Refusal::none) {
        *is_null = 1;
        return nullptr;
    }
    // The server's result buffer holds 255 bytes: the token goes there.
    char token[65];
    acctoken::derive_token(args->args[0], args->lengths[0], args->args[1], args->lengths[1], token);
    acctoken::copy_bytes(result, token, 64);
    acctoken::clear_bytes(token, sizeof token);
    *length = 64;
    return result;
}

// Two or three arguments, all taken as strings; the result is 1, 0 or NULL.
ACCTOKEN_UDF my_bool acctoken_verify_init(UDF_INIT* init, UDF_ARGS* args, char* message) {
    if (args->arg_count != 2 && args->arg_count != 3) {
        say(message, "acctoken_verify() takes identifier, phrase and the stored token (or none)");
        return 1;
    }
    for (unsigned n = 0; n < args->arg_count; ++n) {
        args->arg_type[n] = STRING_RESULT;
    }
    init->maybe_null = 1;
    init->const_item = 0;
    init->ptr = nullptr;
    return 0;
}

ACCTOKEN_UDF void acctoken_verify_deinit(UDF_INIT* init) {
    (void)init;
}

// 1 when the third argument is the token of the first two, else 0; with
// two, the check of an account with no stored token: 0, at the same cost.
// NULL for a NULL argument, a zero byte or a stored value that is no
// token: that row alone, as acctoken() does, not the error flag.
ACCTOKEN_UDF long long acctoken_verify(UDF_INIT* init, UDF_ARGS* args, char* is_null, char* error) {
    (void)init;
    (void)error;
    for (unsigned n = 0; n < args->arg_count; ++n) {
        if (args->args[n] == nullptr) {
            *is_null = 1;
            return 0;
        }
    }
    if (acctoken::refusal_of(args->args[0], args->lengths[0], args->args[1], args->lengths[1]) !=
        acctoken::Refusal::none) {
        *is_null = 1;
        return 0;
    }
    const bool stored = args->arg_count == 3;
    const acctoken::Verdict verdict =
        acctoken::verify_token(args->args[0], args->lengths[0], args->args[1], args->lengths[1],
                               stored ? args->args[2] : nullptr, stored ? args->lengths[2] : 0);
    if (verdict == acctoken::Verdict::not_a_token) {
        *is_null = 1;
        return 0;
    }
    return verdict == acctoken::Verdict::match ? 1 : 0;
}
