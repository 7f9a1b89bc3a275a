// The tokens of a stream of records: for each record, its key and a TAB if
// it has a key, then the token that acctoken prints for its identifier and
// phrase, and a line end. Or, when the records are checked, a line for each
// record whose stored token does not verify: its key (or its number), a
// TAB, and "mismatch" or "malformed".
#ifndef ACCTOKEN_BATCH_TOKENS_H
#define ACCTOKEN_BATCH_TOKENS_H

#include <cstddef>
#include <cstdint>

#include "batch/reader.h"
#include "token/lanes.h"

namespace acctoken {

// Tokens wait here until the buffer is full, or until more input must be
// waited for: a program that writes one record at a time gets each token
// back before it sends the next. A token made in lanes has its place in
// buffer from the start, and is written there when its group is digested,
// which is always before the buffer is written out.
//
// Checked records wait as checks, each its label, its token when made and
// a copy of its stored token, and are judged when the buffer is written
// out: the lanes have made every token by then.
struct TokenOutput {
    int fd;
    bool checking;                 // the records are checked
    std::size_t length;            // bytes waiting in buffer
    std::uint64_t records_before;  // records of the earlier inputs, for the numbers of checks
    std::uint64_t mismatched;      // checks judged so far that did not match
    std::uint64_t malformed;       // and whose stored value is no token
    TokenLanes lanes;
    LongTokenGroups long_groups;  // the lanes' long records
    char buffer[512 * 1024];
};

enum class TokensStatus {
    done,          // the input has ended after a whole record, or was empty
    refused,       // a record was refused; the reader says which and why
    read_failed,   // error says why
    write_failed,  // error says why
};

struct TokensOutcome {
    TokensStatus status;
    RecordStatus refusal;  // when refused
    int error;             // errno, when reading or writing failed
};

void begin_tokens(TokenOutput& output, int fd, bool checking = false);

// Reads input_fd to its end with reader, which the caller has begun, and
// adds the token of each record to output. Stops at the first refused
// record, having added the tokens of all the records before it. Each
// record is zeroed in the reader once its batch of records has its tokens
// made or is in the lanes, and the stack below this call after each batch,
// before each wait for input and before it returns; the registers too
// before each wait and before it returns.
TokensOutcome write_tokens(int input_fd, RecordReader& reader, TokenOutput& output);

// Writes all length bytes to fd, again after a partial write or EINTR, and
// after EAGAIN once poll says fd takes more; false, with error set, if that
// fails.
bool write_all(int fd, const char* bytes, std::size_t length, int& error);

// Makes the tokens still waiting in lanes, judges the checks waiting,
// writes out what waits in output and zeroes it, written or not; false,
// with error set, if writing fails.
bool flush_tokens(TokenOutput& output, int& error);

// Adds a line end alone, the line of a refused record; false, with error
// set, if output was full and could not be written out.
bool add_empty_line(TokenOutput& output, int& error);

// Zeroes the tokens that output has held, and its lanes.
void clear_tokens(TokenOutput& output);

}  // namespace acctoken

#endif
