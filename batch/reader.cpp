#include "batch/reader.h"

#include <string.h>  // explicit_bzero

#include <cstring>

namespace acctoken {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The offset of the first c in bytes [from, to) of text, or none.
std::size_t find(const char* text, std::size_t from, std::size_t to, char c) {
    const void* found = std::memchr(text + from, c, to - from);
    return found == nullptr ? none
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text);
}

// The record ends here: the next one starts after its last byte.
RecordStatus take(RecordReader& reader, Record& record, char* text, std::size_t last) {
    record.identifier = text;
    record.phrase = text + reader.split + 1;
    reader.taken = reader.start;
    reader.taken_length = last + 1;
    reader.start += last + 1;
    reader.scanned = 0;
    reader.split = none;
    ++reader.count;
    return RecordStatus::record;
}

// A line is identifier TAB phrase, ended by LF or by the end of the input.
// What is wrong with a line is decided by its first fault in byte order (a
// NUL byte, or the byte that makes a field too long), so that the answer
// does not depend on how the input was cut into reads; the line's end then
// shows a CR before it, or that no TAB came.
RecordStatus next_line(RecordReader& reader, Record& record) {
    char* line = reader.buffer + reader.start;
    const std::size_t available = reader.end - reader.start;
    const std::size_t lf = find(line, reader.scanned, available, '\n');
    const std::size_t length = lf == none ? available : lf;  // of the line, as far as it has come
    if (reader.split == none) {
        reader.split = find(line, reader.scanned, length, '\t');
    }
    const std::size_t nul = find(line, reader.scanned, length, '\0');

    std::size_t fault_at = nul;
    RecordStatus fault = RecordStatus::nul_in_line;
    const std::size_t identifier_length = reader.split == none ? length : reader.split;
    if (identifier_length > field_limit && field_limit < fault_at) {
        fault_at = field_limit;
        fault = RecordStatus::identifier_too_long;
    }
    if (reader.split != none && length - reader.split - 1 > field_limit &&
        reader.split + 1 + field_limit < fault_at) {
        fault_at = reader.split + 1 + field_limit;
        fault = RecordStatus::phrase_too_long;
    }
    if (fault_at != none) {
        return fault;
    }

    if (lf == none && !reader.at_end) {
        reader.scanned = length;
        return RecordStatus::more_input;
    }
    if (lf == none && length == 0) {
        return RecordStatus::end;
    }
    if (length > 0 && line[length - 1] == '\r') {
        return RecordStatus::carriage_return;
    }
    if (reader.split == none) {
        return RecordStatus::no_tab;
    }
    // A last line without LF gets its terminator in the byte after the
    // input, which the buffer always has: a line without a fault is shorter
    // than half of it, and the input was moved to the buffer's start before
    // its end was seen.
    line[reader.split] = '\0';
    line[length] = '\0';
    if (lf == none) {
        reader.used = reader.end + 1 > reader.used ? reader.end + 1 : reader.used;
        return take(reader, record, line, length - 1);
    }
    return take(reader, record, line, length);
}

// A record is identifier NUL phrase NUL; the input may end only between
// records.
RecordStatus next_fields(RecordReader& reader, Record& record) {
    char* text = reader.buffer + reader.start;
    const std::size_t available = reader.end - reader.start;
    if (reader.split == none) {
        reader.split = find(text, reader.scanned, available, '\0');
        if (reader.split != none) {
            reader.scanned = reader.split + 1;
        }
    }
    const std::size_t second =
        reader.split == none ? none : find(text, reader.scanned, available, '\0');

    const std::size_t identifier_length = reader.split == none ? available : reader.split;
    if (identifier_length > field_limit) {
        return RecordStatus::identifier_too_long;
    }
    if (reader.split != none &&
        (second == none ? available : second) - reader.split - 1 > field_limit) {
        return RecordStatus::phrase_too_long;
    }
    if (second == none) {
        if (!reader.at_end) {
            reader.scanned = available;
            return RecordStatus::more_input;
        }
        return available == 0 ? RecordStatus::end : RecordStatus::unterminated;
    }
    return take(reader, record, text, second);
}

}  // namespace

void begin_records(RecordReader& reader, RecordFormat format) {
    reader.format = format;
    reader.count = 0;
    reader.start = 0;
    reader.end = 0;
    reader.scanned = 0;
    reader.split = none;
    reader.at_end = false;
    reader.taken = 0;
    reader.taken_length = 0;
}

RecordStatus next_record(RecordReader& reader, Record& record) {
    return reader.format == RecordFormat::lines ? next_line(reader, record)
                                                : next_fields(reader, record);
}

void clear_record(RecordReader& reader) {
    explicit_bzero(reader.buffer + reader.taken, reader.taken_length);
    reader.taken_length = 0;
}

// The unread bytes move to the buffer's start first, so that there is always
// room for a whole record. Of where they were, what the copy did not
// overwrite is zeroed.
char* input_space(RecordReader& reader, std::size_t& room) {
    if (reader.start > 0) {
        const std::size_t unread = reader.end - reader.start;
        std::memmove(reader.buffer, reader.buffer + reader.start, unread);
        const std::size_t left = unread > reader.start ? unread : reader.start;
        explicit_bzero(reader.buffer + left, reader.start + unread - left);
        reader.end = unread;
        reader.start = 0;
    }
    room = sizeof reader.buffer - reader.end;
    return reader.buffer + reader.end;
}

void input_arrived(RecordReader& reader, std::size_t count) {
    reader.at_end = count == 0;
    reader.end += count;
    reader.used = reader.end > reader.used ? reader.end : reader.used;
}

const char* refusal_reason(RecordStatus status) {
    switch (status) {
        case RecordStatus::no_tab:
            return "no TAB between identifier and phrase";
        case RecordStatus::nul_in_line:
            return "a NUL byte in the line (use --null for such records)";
        case RecordStatus::carriage_return:
            return "the line ends in CR: convert the file to LF line ends, or use --null";
        case RecordStatus::identifier_too_long:
            return "identifier longer than 131071 bytes";
        case RecordStatus::phrase_too_long:
            return "phrase longer than 131071 bytes";
        case RecordStatus::unterminated:
            return "the input ends inside a record: each field needs its NUL";
        case RecordStatus::record:
        case RecordStatus::more_input:
        case RecordStatus::end:
            break;
    }
    return "not refused";
}

void clear_records(RecordReader& reader) {
    explicit_bzero(reader.buffer, reader.used);
    reader.used = 0;
}

}  // namespace acctoken
