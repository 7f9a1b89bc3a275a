#include "batch/reader.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>

#include "batch/limit_text.h"
#include "batch/listing.h"

namespace acctoken {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The offset of the first c in bytes [from, to) of text, or none.
std::size_t find(const char* text, std::size_t from, std::size_t to, char c) {
    const void* found = std::memchr(text + from, c, to - from);
    return found == nullptr ? none
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text);
}

// The longest that field may be, and the refusal when it is longer. As
// lines, a checked record's last field is its phrase, a TAB and its stored
// token, each judged on its own once the line has ended.
std::size_t limit_of(const RecordReader& reader, std::size_t field) {
    if (reader.keyed && field == 0) {
        return key_limit;
    }
    if (reader.checked && field + 1 == reader.fields) {
        return reader.format == RecordFormat::lines ? field_limit + 1 + stored_limit : stored_limit;
    }
    return field_limit;
}

RecordStatus too_long(const RecordReader& reader, std::size_t field) {
    if (reader.keyed && field == 0) {
        return RecordStatus::key_too_long;
    }
    if (field == (reader.keyed ? 1 : 0)) {
        return RecordStatus::identifier_too_long;
    }
    if (reader.checked && field + 1 == reader.fields) {
        return reader.format == RecordFormat::lines ? RecordStatus::phrase_and_token_too_long
                                                    : RecordStatus::stored_too_long;
    }
    return RecordStatus::phrase_too_long;
}

// The first field that the bytes up to length make longer than its limit,
// and the offset of the byte that does: fields lie in order, so the first
// such field is also the first in byte order. none when there is none.
std::size_t overflow(const RecordReader& reader, std::size_t length, RecordStatus& fault) {
    for (std::size_t field = 0; field < reader.fields && field <= reader.found; ++field) {
        const std::size_t first = field == 0 ? 0 : reader.field_ends[field - 1] + 1;
        const std::size_t last = field < reader.found ? reader.field_ends[field] : length;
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
                           : std::max(reader.scanned, reader.field_ends[reader.found - 1] + 1);
    while (reader.found < count) {
        const std::size_t at = find(text, from, length, end);
        if (at == none) {
            return;
        }
        reader.field_ends[reader.found++] = at;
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

// The record ends here: it takes record_length bytes of text, and the
// next one starts after them. Its field ends are zero bytes by now; its
// phrase ends at phrase_end, and when it is checked, its stored token
// follows up to stored_end.
RecordStatus take(RecordReader& reader, Record& record, char* text, std::size_t phrase_end,
                  std::size_t stored_end, std::size_t record_length) {
    const std::size_t identifier_at = reader.keyed ? reader.field_ends[0] + 1 : 0;
    const std::size_t phrase_at = reader.field_ends[reader.keyed ? 1 : 0] + 1;
    record.key = reader.keyed ? text : nullptr;
    record.key_length = reader.keyed ? reader.field_ends[0] : 0;
    record.identifier = text + identifier_at;
    record.identifier_length = phrase_at - 1 - identifier_at;
    record.phrase = text + phrase_at;
    record.phrase_length = phrase_end - phrase_at;
    record.stored = reader.checked ? text + phrase_end + 1 : nullptr;
    record.stored_length = reader.checked ? stored_end - phrase_end - 1 : 0;
    if (reader.taken_length == 0) {
        reader.taken = reader.start;
    }
    reader.start += record_length;
    reader.taken_length = reader.start - reader.taken;
    begin_record(reader);
    reader.at_input_start = false;
    ++reader.count;
    return RecordStatus::record;
}

// The offset of the last c in bytes [from, to) of text, or none.
std::size_t find_last(const char* text, std::size_t from, std::size_t to, char c) {
    const void* found = memrchr(text + from, c, to - from);
    return found == nullptr ? none
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text);
}

// Where a whole record's fields end, from its first byte: the key's (when
// keyed), the identifier's, the phrase's, and the record's own, which is
// the stored token's end when checked and the phrase's when not. As lines,
// a checked record's phrase end is none where the line has no TAB for it.
struct FieldEnds {
    std::size_t key;
    std::size_t identifier;
    std::size_t phrase;
    std::size_t end;
};

// The rules of a whole record's fields, in both formats, written once for
// the record judged byte by byte and the records cut from the listing
// alone: the first fault in field order, or record when there is none.
inline RecordStatus judge_fields(bool keyed, bool checked, const char* text,
                                 const FieldEnds& ends) {
    if (keyed && ends.key > key_limit) {
        return RecordStatus::key_too_long;
    }
    if (keyed && breaks_line(text, ends.key)) {
        return RecordStatus::key_line_break;
    }
    const std::size_t identifier_at = keyed ? ends.key + 1 : 0;
    if (ends.identifier - identifier_at > field_limit) {
        return RecordStatus::identifier_too_long;
    }
    if (checked && ends.phrase == none) {
        return RecordStatus::no_tab_before_token;
    }
    if (ends.phrase - ends.identifier - 1 > field_limit) {
        return RecordStatus::phrase_too_long;
    }
    if (checked && ends.end - ends.phrase - 1 > stored_limit) {
        return RecordStatus::stored_too_long;
    }
    return RecordStatus::record;
}

// The same for a whole line of length bytes, its LF not counted, in which
// tabs of the TABs before the phrase were found: first its own faults (it
// is empty, ends in CR, or lacks a TAB), then its fields'.
inline RecordStatus judge_line(bool keyed, bool checked, const char* line, std::size_t length,
                               std::size_t tabs, const FieldEnds& ends) {
    if (length == 0) {
        return RecordStatus::empty_line;
    }
    if (line[length - 1] == '\r') {
        return RecordStatus::carriage_return;
    }
    if (tabs < (keyed ? 2u : 1u)) {
        return keyed && tabs == 0 ? RecordStatus::no_tab_after_key : RecordStatus::no_tab;
    }
    return judge_fields(keyed, checked, line, ends);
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
    // As a checked line's stored token follows its last TAB, the phrase
    // ends there.
    FieldEnds ends{reader.field_ends[0], reader.field_ends[tabs - 1], length, length};
    if (reader.checked && reader.found == tabs) {
        ends.phrase = find_last(line, ends.identifier + 1, length, '\t');
    }
    const RecordStatus fault_of_line =
        judge_line(reader.keyed, reader.checked, line, length, reader.found, ends);
    if (fault_of_line != RecordStatus::record) {
        return fault_of_line;
    }
    const std::size_t phrase_end = ends.phrase;
    line[phrase_end] = '\0';
    // A last line without LF gets its terminator in the byte after the
    // input, which the buffer always has: a line without a fault is shorter
    // than half of it, and the input was moved to the buffer's start before
    // its end was seen.
    for (std::size_t i = 0; i < tabs; ++i) {
        line[reader.field_ends[i]] = '\0';
    }
    line[length] = '\0';
    if (lf == none) {
        reader.used = reader.end + 1 > reader.used ? reader.end + 1 : reader.used;
        return take(reader, record, line, phrase_end, length, length);
    }
    return take(reader, record, line, phrase_end, length, length + 1);
}

// A record is its fields, each ended by NUL; the input may end only
// between records. A key is judged once its NUL has come.
RecordStatus next_fields(RecordReader& reader, Record& record) {
    char* text = reader.buffer + reader.start;
    const std::size_t available = reader.end - reader.start;
    find_ends(reader, text, available, '\0', reader.fields);

    // Fields are judged in order: a whole key before any later field.
    if (reader.keyed && reader.found > 0 && reader.field_ends[0] <= key_limit &&
        breaks_line(text, reader.field_ends[0])) {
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
    const std::size_t last = reader.field_ends[reader.fields - 1];
    const std::size_t phrase_end = reader.checked ? reader.field_ends[reader.fields - 2] : last;
    const std::size_t identifier_end = reader.field_ends[reader.keyed ? 1 : 0];
    const RecordStatus fault_of_fields =
        judge_fields(reader.keyed, reader.checked, text,
                     {reader.field_ends[0], identifier_end, phrase_end, last});
    if (fault_of_fields != RecordStatus::record) {
        return fault_of_fields;
    }
    return take(reader, record, text, phrase_end, last, last + 1);
}

// The records cut, from start to at: their bytes are the reader's to clear,
// and the next record starts at at.
void took(RecordReader& reader, std::size_t records, std::size_t at) {
    if (records == 0) {
        return;
    }
    if (reader.taken_length == 0) {
        reader.taken = reader.start;
    }
    reader.start = at;
    reader.taken_length = at - reader.taken;
    reader.count += records;
    reader.at_input_start = false;
}

// Whole lines with the TABs their fields need, no NUL, no CR at the end,
// no field past its limit and a key that could come back on a line, cut
// from the list alone; stops at the first other one, which next_line then
// judges byte by byte. The list's first cuts of a line must be TABs, ending
// the key and the identifier; the phrase takes any TABs after them, up to
// the LF, but for the last when the line is checked, which starts the
// stored token. The list's place is kept in locals: the stores of the zero
// bytes could otherwise be taken to change it.
template <bool keyed, bool checked>
std::size_t cut_lines(RecordReader& reader, Record* records, std::size_t most) {
    constexpr std::size_t tabs = keyed ? 2 : 1;  // before the phrase
    char* const buffer = reader.buffer;
    std::size_t at = reader.start;
    std::size_t n = 0;
    const std::uint32_t* cut = reader.cuts + reader.cut_next;
    const std::uint32_t* listed_end = reader.cuts + reader.cut_count;
    while (n < most) {
        std::size_t last = tabs;
        while (cut + last < listed_end && buffer[cut[last]] == '\t') {
            ++last;
        }
        if (cut + last >= listed_end) {  // the line goes on past the list
            const std::size_t listed = static_cast<std::size_t>(listed_end - cut);
            reader.cut_next = static_cast<std::size_t>(cut - reader.cuts);
            list_cuts(reader);
            cut = reader.cuts + reader.cut_next;
            listed_end = reader.cuts + reader.cut_count;
            if (static_cast<std::size_t>(listed_end - cut) == listed) {
                break;  // nothing more has arrived, or the list is full
            }
            continue;
        }
        const std::size_t key_end = cut[0];
        const std::size_t identifier_end = cut[tabs - 1];
        const std::size_t lf = cut[last];
        // The phrase ends at the line's last TAB when the line is checked,
        // and there is none for it when that TAB is the identifier's.
        const std::size_t phrase_end = checked ? (last > tabs ? cut[last - 1] : none) : lf;
        if (buffer[key_end] != '\t' || buffer[identifier_end] != '\t' || buffer[lf] != '\n' ||
            judge_line(keyed, checked, buffer + at, lf - at, tabs,
                       {key_end - at, identifier_end - at,
                        phrase_end == none ? none : phrase_end - at, lf - at}) !=
                RecordStatus::record) {
            break;
        }
        const std::size_t identifier_at = keyed ? key_end + 1 : at;
        buffer[key_end] = '\0';
        buffer[identifier_end] = '\0';
        buffer[phrase_end] = '\0';
        buffer[lf] = '\0';
        Record& record = records[n++];
        record.key = keyed ? buffer + at : nullptr;
        record.key_length = keyed ? key_end - at : 0;
        record.identifier = buffer + identifier_at;
        record.identifier_length = identifier_end - identifier_at;
        record.phrase = buffer + identifier_end + 1;
        record.phrase_length = phrase_end - identifier_end - 1;
        record.stored = checked ? buffer + phrase_end + 1 : nullptr;
        record.stored_length = checked ? lf - phrase_end - 1 : 0;
        cut += last + 1;
        at = lf + 1;
    }
    reader.cut_next = static_cast<std::size_t>(cut - reader.cuts);
    took(reader, n, at);
    return n;
}

// Whole records of NUL-ended fields, no field past its limit and a key that
// could come back on a line, cut from the list alone; stops at the first
// other one, which next_fields then judges.
template <bool keyed, bool checked>
std::size_t cut_fields(RecordReader& reader, Record* records, std::size_t most) {
    constexpr std::size_t fields = (keyed ? 3 : 2) + (checked ? 1 : 0);
    constexpr std::size_t identifier = keyed ? 1 : 0;
    char* const buffer = reader.buffer;
    std::size_t at = reader.start;
    std::size_t n = 0;
    const std::uint32_t* cut = reader.cuts + reader.cut_next;
    const std::uint32_t* listed_end = reader.cuts + reader.cut_count;
    while (n < most) {
        const std::size_t listed = static_cast<std::size_t>(listed_end - cut);
        if (listed < fields) {
            reader.cut_next = static_cast<std::size_t>(cut - reader.cuts);
            list_cuts(reader);
            cut = reader.cuts + reader.cut_next;
            listed_end = reader.cuts + reader.cut_count;
            if (static_cast<std::size_t>(listed_end - cut) == listed) {
                break;  // nothing more has arrived
            }
            continue;
        }
        const std::size_t key_end = cut[0];
        const std::size_t identifier_end = cut[identifier];
        const std::size_t phrase_end = cut[identifier + 1];
        const std::size_t record_end = cut[fields - 1];
        const std::size_t identifier_at = keyed ? key_end + 1 : at;
        if (judge_fields(keyed, checked, buffer + at,
                         {key_end - at, identifier_end - at, phrase_end - at, record_end - at}) !=
            RecordStatus::record) {
            break;
        }
        Record& record = records[n++];
        record.key = keyed ? buffer + at : nullptr;
        record.key_length = keyed ? key_end - at : 0;
        record.identifier = buffer + identifier_at;
        record.identifier_length = identifier_end - identifier_at;
        record.phrase = buffer + identifier_end + 1;
        record.phrase_length = phrase_end - identifier_end - 1;
        record.stored = checked ? buffer + phrase_end + 1 : nullptr;
        record.stored_length = checked ? record_end - phrase_end - 1 : 0;
        cut += fields;
        at = record_end + 1;
    }
    reader.cut_next = static_cast<std::size_t>(cut - reader.cuts);
    took(reader, n, at);
    return n;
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

void begin_records(RecordReader& reader, RecordFormat format, bool keyed, bool checked) {
    reader.format = format;
    reader.keyed = keyed;
    reader.checked = checked;
    reader.fields = (keyed ? 3 : 2) + (checked && format == RecordFormat::null ? 1 : 0);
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
    // The widest listing the CPU runs: 64 bytes a step either way, in fewer
    // instructions the wider the vectors.
    reader.listing = simd_level_in_use();
    reader.listed_with = SimdLevel::none;
    reader.listed = 0;
    reader.cut_count = 0;
    reader.cut_next = 0;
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
    } else if (next_records(reader, &record, 1) == 1) {
        return RecordStatus::record;
    }
    return reader.format == RecordFormat::lines ? next_line(reader, record)
                                                : next_fields(reader, record);
}

std::size_t next_records(RecordReader& reader, Record* records, std::size_t most) {
    if (reader.at_input_start || reader.skipping_line || reader.skipping > 0 ||
        reader.scanned != 0 || reader.found != 0) {
        return 0;  // a record judged byte by byte is under way, or an input's first
    }
    // One copy of each loop for each kind of record, so that none tests its
    // kind record by record.
    using Cut = std::size_t (*)(RecordReader&, Record*, std::size_t);
    static constexpr Cut lines[2][2] = {{cut_lines<false, false>, cut_lines<false, true>},
                                        {cut_lines<true, false>, cut_lines<true, true>}};
    static constexpr Cut fields[2][2] = {{cut_fields<false, false>, cut_fields<false, true>},
                                         {cut_fields<true, false>, cut_fields<true, true>}};
    const Cut cut = reader.format == RecordFormat::lines ? lines[reader.keyed][reader.checked]
                                                         : fields[reader.keyed][reader.checked];
    return cut(reader, records, most);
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
    clear_record(reader);
    if (reader.start > 0) {
        const std::size_t unread = reader.end - reader.start;
        std::memmove(reader.buffer, reader.buffer + reader.start, unread);
        const std::size_t left = unread > reader.start ? unread : reader.start;
        explicit_bzero(reader.buffer + left, reader.start + unread - left);
        reader.end = unread;
        reader.start = 0;
        reader.listed = 0;  // the bytes listed have moved
        reader.cut_count = 0;
        reader.cut_next = 0;
    }
    room = reader_buffer_size - reader.end;
    return reader.buffer + reader.end;
}

void input_arrived(RecordReader& reader, std::size_t count) {
    reader.at_end = count == 0;
    reader.end += count;
    reader.used = reader.end > reader.used ? reader.end : reader.used;
}
namespace {

constexpr LimitText key_too_long_text("key", key_limit, "");
constexpr LimitText identifier_too_long_text("identifier", field_limit, "");
constexpr LimitText phrase_too_long_text("phrase", field_limit, "");
constexpr LimitText stored_too_long_text("stored token", stored_limit, "");
constexpr LimitText together_too_long_text("phrase and stored token",
                                           field_limit + 1 + stored_limit, " together");

}  // namespace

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
            return key_too_long_text.text;
        case RecordStatus::key_line_break:
            return "the key holds a TAB, CR or LF: it could not come back on a line";
        case RecordStatus::identifier_too_long:
            return identifier_too_long_text.text;
        case RecordStatus::phrase_too_long:
            return phrase_too_long_text.text;
        case RecordStatus::no_tab_before_token:
            return "no TAB between phrase and stored token";
        case RecordStatus::stored_too_long:
            return stored_too_long_text.text;
        case RecordStatus::phrase_and_token_too_long:
            return together_too_long_text.text;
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
    explicit_bzero(reader.cuts, sizeof reader.cuts);
    reader.used = 0;
    reader.taken_length = 0;
}

}  // namespace acctoken
