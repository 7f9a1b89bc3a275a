// The records of acctoken-batch: an identifier and a phrase each, as lines
// (identifier TAB phrase LF) or as NUL-ended fields (identifier NUL phrase
// NUL), each with a key first when the records are keyed, and a stored
// token last when they are checked. The reader does no input of its own:
// its caller reads into the space it offers and says how much arrived, so
// that any source and any size of read give the same records.
//
// Calling order: begin_records, then next_record until it returns anything
// but RecordStatus::record or RecordStatus::more_input (or, to go on past a
// refused record, skip_record and next_record again); after more_input,
// read into input_space and report it with input_arrived (0 bytes: the
// input has ended) before the next call; after a record, clear_record once
// its fields have been used. One reader may take several inputs in turn,
// each from begin_records on; clear_records at the very end.
#ifndef ACCTOKEN_BATCH_READER_H
#define ACCTOKEN_BATCH_READER_H

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"

namespace acctoken {

// The longest field: the longest single argument that Linux passes to a
// program, less its terminator. Every record read here could also be given
// to acctoken, and gets the same token.
inline constexpr std::size_t field_limit = 131071;

// The longest key: a table's own identifier, which comes back on each line.
inline constexpr std::size_t key_limit = 4096;

// The longest stored token field of a checked record. A token is 64
// characters, and anything else stored is judged malformed; past this
// length the record is refused instead, as no store holds such values.
inline constexpr std::size_t stored_limit = 4096;

// A whole record of the longest fields, with their ends, fits in half the
// buffer; the other half takes reads of at least that size.
inline constexpr std::size_t record_limit =
    (key_limit + 1) + 2 * (field_limit + 1) + (stored_limit + 1);
inline constexpr std::size_t reader_buffer_size = 2 * record_limit;

// Bytes past the input that the buffer still has: each field can be read
// in whole vectors, and the input listed 64 bytes at a time.
inline constexpr std::size_t reader_buffer_reach = 192;

// How many bytes that may end a line or field are listed ahead of the
// records that they end.
inline constexpr std::size_t reader_cuts_listed = 1024;

enum class RecordFormat { lines, null };

enum class RecordStatus {
    record,      // the record's fields are set
    more_input,  // read more input first
    end,         // the input has ended after a whole record, or was empty
    // The record is refused; nothing of it is returned.
    no_tab,               // a line with no TAB between identifier and phrase
    no_tab_after_key,     // a line with no TAB at all, when records have keys
    empty_line,           // a line with nothing in it
    nul_in_line,          // a line holding a NUL byte
    carriage_return,      // a line ending in CR, as in a file with CR LF line ends
    key_too_long,         // longer than key_limit
    key_line_break,       // a key holding TAB, CR or LF: it could not come back on a line
    identifier_too_long,  // longer than field_limit
    phrase_too_long,      // longer than field_limit
    // When records are checked:
    no_tab_before_token,  // a line with no TAB between phrase and stored token
    stored_too_long,      // a stored token field longer than stored_limit
    // as lines, the phrase and the stored token, which starts at its last
    // TAB, longer together than each may be with that TAB
    phrase_and_token_too_long,
    unterminated,     // with --null, the input ended inside a record
    byte_order_mark,  // the input starts with a UTF-8 byte order mark
    // The input is UTF-16: none of it can be read, and reading it ends.
    utf16_bom,  // it starts with a UTF-16 byte order mark
    utf16le,    // its first line holds NULs in the pattern of UTF-16LE text
    utf16be,    // or of UTF-16BE text
};

// True for the refusals after which nothing more of the input can be read.
constexpr bool ends_input(RecordStatus status) {
    return status == RecordStatus::utf16_bom || status == RecordStatus::utf16le ||
           status == RecordStatus::utf16be;
}

struct Record {
    const char* key;         // zero-ended, or nullptr when records have no key
    const char* identifier;  // zero-ended, in the reader's buffer until the next call
    const char* phrase;
    const char* stored;      // zero-ended, or nullptr when records are not checked
    std::size_t key_length;  // in bytes, without the terminator; 0 without a key
    std::size_t identifier_length;
    std::size_t phrase_length;
    std::size_t stored_length;  // 0 when records are not checked
};

// A reader starts zero-filled (static, or value-initialised), and so does
// used: it counts across inputs, so that clear_records reaches all of them.
struct RecordReader {
    RecordFormat format;
    bool keyed;    // a key comes first
    bool checked;  // a stored token comes last
    // The fields that the format's ends divide: the key, the identifier and
    // the phrase, and with --null the stored token. As lines, the stored
    // token is the phrase's part after its last TAB.
    std::size_t fields;
    std::uint64_t count;        // records returned or refused so far
    std::size_t start;          // the current record's first byte in buffer
    std::size_t end;            // end of the bytes that have arrived
    std::size_t scanned;        // bytes of the current record already looked at
    std::size_t found;          // how many of its field ends have been found
    std::size_t field_ends[4];  // their offsets
    std::size_t used;           // how much of buffer has ever held input
    std::size_t taken;          // the records returned and not yet cleared: the first byte
    std::size_t taken_length;   // and how many bytes they take, their ends included
    std::size_t skipping;       // with --null, field ends of a refused record still to drop
    bool skipping_line;         // as lines, the rest of a refused line is to drop
    bool at_input_start;        // no record has been returned or refused yet
    bool at_end;                // the input has ended
    // The bytes from some byte at or before start up to listed that may end
    // a line or field (LF, TAB and NUL as lines, NUL with --null), in
    // order: found many at a time, 64 bytes to a step, before the records
    // they end are cut, so that a record's bounds are read from the list
    // instead of searched for from where the record before it ended.
    std::uint32_t cuts[reader_cuts_listed];
    std::size_t cut_count;  // how many the list holds
    std::size_t cut_next;   // the first of them that no record has taken
    std::size_t listed;     // the end of the bytes that the list covers
    SimdLevel listing;      // the widest vector code the list may be made with
    SimdLevel listed_with;  // the code that made it last, as that code names itself
    char buffer[reader_buffer_size + reader_buffer_reach];
};

// keyed: each record starts with one more field, the key; checked: each
// ends with one more, the stored token.
void begin_records(RecordReader& reader, RecordFormat format, bool keyed, bool checked = false);

// Returns the next record, or why there is none. When the status is a
// refusal, the record refused is number count + 1.
RecordStatus next_record(RecordReader& reader, Record& record);

// Up to most records at once, the same that next_record would return, for
// as long as they are whole in the buffer and nothing is wrong with them;
// 0 where next_record must judge the next one (or the input's first), or
// more input must come. One clear_record clears them all once used.
std::size_t next_records(RecordReader& reader, Record* records, std::size_t most);

// After a refusal that does not end the input: the refused record counts,
// and its bytes are dropped, up to the end of its line (with --null, of its
// fields), so that next_record goes on with the next record.
void skip_record(RecordReader& reader);

// Zeroes the bytes of the records returned since the last call, so that no
// phrase stays in memory longer than its token takes to make; input_space
// does so too.
void clear_record(RecordReader& reader);

// Where the next bytes of input go; room is how many fit (always some). The
// bytes that wait for the rest of their record move to the buffer's start,
// and the place they left is zeroed.
char* input_space(RecordReader& reader, std::size_t& room);

// count bytes have arrived in input_space; 0 means the input has ended.
void input_arrived(RecordReader& reader, std::size_t count);

// A short text saying what is wrong with a refused record, naming none of
// its bytes.
const char* refusal_reason(RecordStatus status);

// Zeroes every byte of input that the reader has held.
void clear_records(RecordReader& reader);

}  // namespace acctoken

#endif
