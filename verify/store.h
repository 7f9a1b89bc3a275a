// The token stored for an account in a token file: lines of an identifier,
// a TAB and its token, as 'acctoken-batch --key' writes them with the
// identifier as key. The account is found by its normalised identifier
// (token/derive.h), and the whole file is read whether it is found or not,
// so that an unknown account takes as long as a known one.
#ifndef ACCTOKEN_VERIFY_STORE_H
#define ACCTOKEN_VERIFY_STORE_H

#include <cstddef>
#include <cstdint>

#include "batch/reader.h"

namespace acctoken {

enum class StoreStatus {
    found,        // stored and stored_length are set, line says where
    not_found,    // no line is the account's
    bad_line,     // line is not an identifier, a TAB and a token: refusal says why
    twice,        // the account has line and an earlier one, first
    read_failed,  // error says why
};

struct StoreOutcome {
    StoreStatus status;
    RecordStatus refusal;  // when bad_line
    std::uint64_t line;
    std::uint64_t first;  // when twice
    int error;            // when read_failed
};

// The first 64 bytes of the account's stored token go to stored, and its
// whole length to stored_length: a token of any other length is no token,
// and its bytes are not needed to say so. Every line's token is copied,
// the others' into a scratch buffer aligned to 64 bytes: a stored aligned
// so too makes the search the same work whether the account is found. reader is the caller's, to
// clear with clear_records once done, and stored too.
StoreOutcome find_stored_token(int fd, RecordReader& reader, const char* identifier,
                               std::size_t identifier_length, char (&stored)[65],
                               std::size_t& stored_length);

// What a bad line, or a second line of one account, says, naming no byte.
const char* store_fault(const StoreOutcome& outcome);

}  // namespace acctoken

#endif
