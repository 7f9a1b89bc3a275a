#include "batch/reader.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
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

// The longest that field may be, and the refusal when it is longer.
std::size_t limit_of(const RecordReader& reader, std::size_t field) {
    return reader.fields == 3 && field == 0 ? key_limit : field_limit;
}

RecordStatus too_long(const RecordReader& reader, std::size_t field) {
    if (reader.fields == 3 && field == 0) {
        return RecordStatus::key_too_long;
    }
    return field + 1 == reader.fields ? RecordStatus::phrase_too_long
                                      : RecordStatus::identifier_too_long;
}

// The first field that the bytes up to length make longer than its limit,
// and the offset of the byte that does: fields lie in order, so the first
// such field is also the first in byte order. none when there is none.
std::size_t overflow(const RecordReader& reader, std::size_t length, RecordStatus& fault) {
    for (std::size_t field = 0; field < reader.fields && field <= reader.found; ++field) {
        const std::size_t first = field == 0 ? 0 : reader.ends[field - 1] + 1;
        const std::size_t last = field < reader.found ? reader.ends[field] : length;
        if (last - first > limit_of(reader, field)) {
            fault = too_long(reader, field);
            return first + limit_of(reader, field);
        }
    }
    return none;
}

// Finds up to count field ends (the byte end) in [0, length) of text, past
// what was already scanned.
void find_ends(RecordReader& reader, const char* text, std::size_t length, char end,
               std::size_t count) {
    std::size_t from = reader.found == 0
                           ? reader.scanned
                           : std::max(reader.scanned, reader.ends[reader.found - 1] + 1);
    while (reader.found < count) {
        const std::size_t at = find(text, from, length, end);
        if (at == none) {
            return;
        }
        reader.ends[reader.found++] = at;
        from = at + 1;
    }
}

// Whether a key holds a byte that would end its field or line on output.
bool breaks_line(const char* key, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (key[i] == '\t' || key[i] == '\r' || key[i] == '\n') {
            return true;
        }
    }
    return false;
}

void begin_record(RecordReader& reader) {
    reader.scanned = 0;
    reader.found = 0;
}

// The record ends here: the next one starts after its last byte. Its field
// ends are zero bytes by now.
RecordStatus take(RecordReader& reader, Record& record, char* text, std::size_t last) {
    const bool keyed = reader.fields == 3;
    record.key = keyed ? text : nullptr;
    record.identifier = keyed ? text + reader.ends[0] + 1 : text;
    record.phrase = text + reader.ends[reader.fields - 2] + 1;
    reader.taken = reader.start;
    reader.taken_length = last + 1;
    reader.start += last + 1;
    begin_record(reader);
    reader.at_input_start = false;
    ++reader.count;
    return RecordStatus::record;
}

// A byte order mark at an input's start: more_input while the bytes so far
// could still become one, record when there is none.
RecordStatus input_mark(const RecordReader& reader) {
    const char* text = reader.buffer + reader.start;
    const std::size_t length = reader.end - reader.start;
    const struct {
        const char* mark;
        std::size_t size;
        RecordStatus status;
    } marks[] = {
        {"\xef\xbb\xbf", 3, RecordStatus::byte_order_mark},
        {"\xff\xfe", 2, RecordStatus::utf16_bom},
        {"\xfe\xff", 2, RecordStatus::utf16_bom},
    };
    for (const auto& m : marks) {
        if (std::memcmp(text, m.mark, std::min(length, m.size)) != 0) {
            continue;
        }
        if (length >= m.size) {
            return m.status;
        }
        if (!reader.at_end) {
            return RecordStatus::more_input;
        }
    }
    return RecordStatus::record;
}

// A NUL in the first line of an input, right after or before its first
// byte, is most likely UTF-16 text: ASCII in UTF-16LE is each byte and then
// a NUL, in UTF-16BE a NUL and then each byte.
RecordStatus nul_fault(const RecordReader& reader, const char* line, std::size_t available) {
    if (!reader.at_input_start) {
        return RecordStatus::nul_in_line;
    }
    if (available < 2) {
        return line[0] == '\0' && !reader.at_end ? RecordStatus::more_input
                                                 : RecordStatus::nul_in_line;
    }
    if (line[0] != '\0' && line[1] == '\0') {
        return RecordStatus::utf16le;
    }
    if (line[0] == '\0' && line[1] != '\0') {
        return RecordStatus::utf16be;
    }
    return RecordStatus::nul_in_line;
}

// A line is its fields, TAB between them, ended by LF or by the end of the
// input; the last field (the phrase) takes any further TABs. What is wrong
// with a line is decided by its first fault in byte order (a NUL byte, or
// the byte that makes a field too long), so that the answer does not depend
// on how the input was cut into reads; the line's end then shows whether it
// is empty, has a CR before its LF, lacks a TAB, or has a key that could
// not come back on a line.
RecordStatus next_line(RecordReader& reader, Record& record) {
    char* line = reader.buffer + reader.start;
    const std::size_t available = reader.end - reader.start;
    const std::size_t lf = find(line, reader.scanned, available, '\n');
    const std::size_t length = lf == none ? available : lf;  // of the line, as far as it has come
    const std::size_t tabs = reader.fields - 1;
    find_ends(reader, line, length, '\t', tabs);
    const std::size_t nul = find(line, reader.scanned, length, '\0');

    RecordStatus fault = RecordStatus::record;
    const std::size_t too_long_at = overflow(reader, length, fault);
    if (nul != none && nul <= too_long_at) {
        return nul_fault(reader, line, available);
    }
    if (too_long_at != none) {
        return fault;
    }

    if (lf == none && !reader.at_end) {
        reader.scanned = length;
        return RecordStatus::more_input;
    }
    if (lf == none && length == 0) {
        return RecordStatus::end;
    }
    if (length == 0) {
        return RecordStatus::empty_line;
    }
    if (line[length - 1] == '\r') {
        return RecordStatus::carriage_return;
    }
    if (reader.found < tabs) {
        return tabs == 2 && reader.found == 0 ? RecordStatus::no_tab_after_key
                                              : RecordStatus::no_tab;
    }
    if (tabs == 2 && breaks_line(line, reader.ends[0])) {
        return RecordStatus::key_line_break;  // a CR: TAB and LF cannot be in it
    }
    // A last line without LF gets its terminator in the byte after the
    // input, which the buffer always has: a line without a fault is shorter
    // than half of it, and the input was moved to the buffer's start before
    // its end was seen.
    for (std::size_t i = 0; i < tabs; ++i) {
        line[reader.ends[i]] = '\0';
    }
    line[length] = '\0';
    if (lf == none) {
        reader.used = reader.end + 1 > reader.used ? reader.end + 1 : reader.used;
        return take(reader, record, line, length - 1);
    }
    return take(reader, record, line, length);
}

// A record is its fields, each ended by NUL; the input may end only
// between records. A key is judged once its NUL has come.
RecordStatus next_fields(RecordReader& reader, Record& record) {
    char* text = reader.buffer + reader.start;
    const std::size_t available = reader.end - reader.start;
    find_ends(reader, text, available, '\0', reader.fields);

    // Fields are judged in order: a whole key before any later field.
    if (reader.fields == 3 && reader.found > 0 && reader.ends[0] <= key_limit &&
        breaks_line(text, reader.ends[0])) {
        return RecordStatus::key_line_break;
    }
    RecordStatus fault = RecordStatus::record;
    if (overflow(reader, available, fault) != none) {
        return fault;
    }
    if (reader.found < reader.fields) {
        if (!reader.at_end) {
            reader.scanned = available;
            return RecordStatus::more_input;
        }
        return available == 0 ? RecordStatus::end : RecordStatus::unterminated;
    }
    return take(reader, record, text, reader.ends[reader.fields - 1]);
}

// Drops what has come of a refused record; record once it is all gone (or
// the input has ended), more_input while more of it is to come.
RecordStatus skip(RecordReader& reader) {
    char* text = reader.buffer + reader.start;
    const std::size_t available = reader.end - reader.start;
    std::size_t drop = available;
    if (reader.format == RecordFormat::lines) {
        const std::size_t lf = find(text, 0, available, '\n');
        if (lf != none) {
            drop = lf + 1;
            reader.skipping_line = false;
        }
    } else {
        std::size_t from = 0;
        for (; reader.skipping > 0; --reader.skipping) {
            const std::size_t at = find(text, from, available, '\0');
            if (at == none) {
                break;
            }
            from = at + 1;
        }
        drop = reader.skipping > 0 ? available : from;
    }
    explicit_bzero(text, drop);
    reader.start += drop;
    if (reader.at_end) {
        reader.skipping_line = false;
        reader.skipping = 0;
    }
    return reader.skipping_line || reader.skipping > 0 ? RecordStatus::more_input
                                                       : RecordStatus::record;
}

}  // namespace

void begin_records(RecordReader& reader, RecordFormat format, bool keyed) {
    reader.format = format;
    reader.fields = keyed ? 3 : 2;
    reader.count = 0;
    reader.start = 0;
    reader.end = 0;
    begin_record(reader);
    reader.taken = 0;
    reader.taken_length = 0;
    reader.skipping = 0;
    reader.skipping_line = false;
    reader.at_input_start = true;
    reader.at_end = false;
}

RecordStatus next_record(RecordReader& reader, Record& record) {
    if ((reader.skipping_line || reader.skipping > 0) && skip(reader) != RecordStatus::record) {
        return RecordStatus::more_input;
    }
    if (reader.at_input_start) {
        const RecordStatus mark = input_mark(reader);
        if (mark != RecordStatus::record) {
            return mark;
        }
    }
    return reader.format == RecordFormat::lines ? next_line(reader, record)
                                                : next_fields(reader, record);
}

void skip_record(RecordReader& reader) {
    ++reader.count;
    if (reader.format == RecordFormat::lines) {
        reader.skipping_line = true;
    } else {
        reader.skipping = reader.fields;
    }
    begin_record(reader);
    reader.at_input_start = false;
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
        case RecordStatus::no_tab_after_key:
            return "no TAB after the key";
        case RecordStatus::empty_line:
            return "an empty line";
        case RecordStatus::nul_in_line:
            return "a NUL byte in the line (use --null for such records)";
        case RecordStatus::carriage_return:
            return "the line ends in CR: convert CR LF line ends with sed 's/\\r$//' first "
                   "(--null is for fields that hold CR or LF themselves)";
        case RecordStatus::key_too_long:
            return "key longer than 4096 bytes";
        case RecordStatus::key_line_break:
            return "the key holds a TAB, CR or LF: it could not come back on a line";
        case RecordStatus::identifier_too_long:
            return "identifier longer than 131071 bytes";
        case RecordStatus::phrase_too_long:
            return "phrase longer than 131071 bytes";
        case RecordStatus::unterminated:
            return "the input ends inside a record: each field needs its NUL";
        case RecordStatus::byte_order_mark:
            return "the input starts with a UTF-8 byte order mark: remove it with "
                   "sed '1s/^\\xEF\\xBB\\xBF//' first";
        case RecordStatus::utf16_bom:
            return "the input is UTF-16 (it starts with a byte order mark): convert it with "
                   "iconv -f UTF-16 -t UTF-8 first";
        case RecordStatus::utf16le:
            return "the input looks like UTF-16LE text (NUL after each ASCII byte): convert it "
                   "with iconv -f UTF-16LE -t UTF-8 first";
        case RecordStatus::utf16be:
            return "the input looks like UTF-16BE text (NUL before each ASCII byte): convert it "
                   "with iconv -f UTF-16BE -t UTF-8 first";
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
