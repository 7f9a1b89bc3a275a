// The SQLite extension: acctoken(identifier, phrase), the token of each
// argument's bytes as stored, TEXT or BLOB alike. A thin entry over
// derive_token, whose rules it leaves to the derivation.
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

void acctoken_function(sqlite3_context* context, int count, sqlite3_value** values) {
    (void)count;  // registered for two arguments
    if (sqlite3_value_type(values[0]) == SQLITE_NULL ||
        sqlite3_value_type(values[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const Bytes identifier = bytes_of(values[0]);
    const Bytes phrase = bytes_of(values[1]);
    if (acctoken::holds_zero(identifier.bytes, identifier.length)) {
        sqlite3_result_error(context, "acctoken: the identifier holds a NUL byte", -1);
        return;
    }
    if (acctoken::holds_zero(phrase.bytes, phrase.length)) {
        sqlite3_result_error(context, "acctoken: the phrase holds a NUL byte", -1);
        return;
    }
    char token[65];
    acctoken::derive_token(identifier.bytes, identifier.length, phrase.bytes, phrase.length, token);
    sqlite3_result_text(context, token, 64, SQLITE_TRANSIENT);  // SQLite copies it
    acctoken::clear_bytes(token, sizeof token);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_acctoken_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
    (void)error;
    SQLITE_EXTENSION_INIT2(api);
    return sqlite3_create_function(db, "acctoken", 2,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   acctoken_function, nullptr, nullptr);
}
