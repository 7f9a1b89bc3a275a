// The SQLite extension: acctoken(identifier, phrase), the token of each
// argument's bytes as stored, TEXT or BLOB alike, and acctoken_verify(
// identifier, phrase[, token]), the check of a login. A thin entry over
// derive_token and verify_token, whose rules it leaves to them.
//
// Loaded as .load .../acctoken (or load_extension, or Python's
// Connection.load_extension): SQLite finds sqlite3_acctoken_init from the
// file's name. The function is deterministic and innocuous, so that it may
// serve in an index, a generated column or a trigger; it keeps no state,
// and names no byte of its arguments in any message.
#include <sqlite3ext.h>

#include <cstddef>

#include "digest/bytes.h"
#include "token/derive.h"
#include "token/refusal.h"
#include "token/verify.h"

SQLITE_EXTENSION_INIT1

namespace {

// An argument's bytes: a BLOB's own, or those of its text in UTF-8.
struct Bytes {
    const char* bytes;
    std::size_t length;
};

Bytes bytes_of(sqlite3_value* value) {
    const void* bytes = sqlite3_value_type(value) == SQLITE_BLOB ? sqlite3_value_blob(value)
                                                                 : sqlite3_value_text(value);
    const int length = sqlite3_value_bytes(value);  // after the conversion, if any
    return {bytes != nullptr ? static_cast<const char*>(bytes) : "",
            static_cast<std::size_t>(length)};
}

// The statement's error, "acctoken: " and what it says.
void fail(sqlite3_context* context, const char* message) {
    char text[96] = "acctoken: ";
    std::size_t at = acctoken::length_of(text);
    for (std::size_t i = 0; message[i] != '\0' && at + 1 < sizeof text; ++i) {
        text[at++] = message[i];
    }
    text[at] = '\0';
    sqlite3_result_error(context, text, -1);
}

// Whether a text holds a zero byte, which fails the statement naming it.
bool refused(sqlite3_context* context, const Bytes& identifier, const Bytes& phrase) {
    const acctoken::Refusal refusal =
        acctoken::refusal_of(identifier.bytes, identifier.length, phrase.bytes, phrase.length);
    if (refusal == acctoken::Refusal::none) {
        return false;
    }
    fail(context, acctoken::refusal_message(refusal));
    return true;
}

// Whether an argument is NULL, which gives NULL, as SQLite's own functions do.
bool null_in(sqlite3_context* context, int count, sqlite3_value** values) {
    for (int n = 0; n < count; ++n) {
        if (sqlite3_value_type(values[n]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return true;
        }
    }
    return false;
}

void acctoken_function(sqlite3_context* context, int count, sqlite3_value** values) {
    if (null_in(context, count, values)) {
        return;
    }
    const Bytes identifier = bytes_of(values[0]);
    const Bytes phrase = bytes_of(values[1]);
    if (refused(context, identifier, phrase)) {
        return;
    }
    char token[65];
    acctoken::derive_token(identifier.bytes, identifier.length, phrase.bytes, phrase.length, token);
    sqlite3_result_text(context, token, 64, SQLITE_TRANSIENT);  // SQLite copies it
    acctoken::clear_bytes(token, sizeof token);
}

// 1 when the third argument is the token of the first two, else 0; with
// two arguments, the check of an account with no stored token: 0, at the
// same cost. A stored value that is no token fails the statement.
void verify_function(sqlite3_context* context, int count, sqlite3_value** values) {
    if (null_in(context, count, values)) {
        return;
    }
    const Bytes identifier = bytes_of(values[0]);
    const Bytes phrase = bytes_of(values[1]);
    if (refused(context, identifier, phrase)) {
        return;
    }
    const Bytes token = count == 3 ? bytes_of(values[2]) : Bytes{nullptr, 0};
    const acctoken::Verdict verdict =
        acctoken::verify_token(identifier.bytes, identifier.length, phrase.bytes, phrase.length,
                               token.bytes, token.length);
    if (verdict == acctoken::Verdict::not_a_token) {
        fail(context, acctoken::verdict_message(verdict));
        return;
    }
    sqlite3_result_int(context, verdict == acctoken::Verdict::match ? 1 : 0);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_acctoken_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
    (void)error;
    SQLITE_EXTENSION_INIT2(api);
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int made = sqlite3_create_function(db, "acctoken", 2, flags, nullptr, acctoken_function,
                                       nullptr, nullptr);
    for (int count = 2; count <= 3 && made == SQLITE_OK; ++count) {
        made = sqlite3_create_function(db, "acctoken_verify", count, flags, nullptr,
                                       verify_function, nullptr, nullptr);
    }
    return made;
}
