// The records of an input as the rules of acctoken-batch define them,
// worked out plainly over the whole input at once with std::string, apart
// from the reader, which sees the input in pieces.
#ifndef ACCTOKEN_TESTS_RECORD_MODEL_H
#define ACCTOKEN_TESTS_RECORD_MODEL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "batch/reader.h"

namespace acctoken::testing {

struct Layout {
    RecordFormat format = RecordFormat::lines;
    bool keyed = false;       // a key field first
    bool keep_going = false;  // past refused records
    bool checked = false;     // a stored token last
};

struct Records {
    std::vector<std::pair<std::string, std::string>> fields;  // identifier, phrase
    std::vector<std::string> keys;                            // of each record, when keyed
    std::vector<std::string> stored;                          // of each record, when checked
    // Each refused record passed over with keep_going: its number and why.
    std::vector<std::pair<std::uint64_t, RecordStatus>> refused;
    RecordStatus last = RecordStatus::end;  // end, or why the next record ended the reading
};

// What the model has read so far, and whether it goes on.
struct ModelRun {
    Layout layout;
    Records records;
    std::uint64_t number = 0;  // of the records so far, refused ones included

    // Counts a refused record; true when reading goes on past it.
    bool refuse(RecordStatus why) {
        ++number;
        if (!layout.keep_going || ends_input(why)) {
            records.last = why;
            return false;
        }
        records.refused.emplace_back(number, why);
        return true;
    }

    void take(std::vector<std::string> fields) {
        ++number;
        if (layout.keyed) {
            records.keys.push_back(fields[0]);
            fields.erase(fields.begin());
        }
        records.fields.emplace_back(fields[0], fields[1]);
        if (layout.checked) {
            records.stored.push_back(fields[2]);
        }
    }
};

// The fields that the format's ends divide: as lines, a checked record's
// phrase and stored token are one field until the line has ended.
inline std::size_t field_count(const Layout& layout) {
    return (layout.keyed ? 3 : 2) + (layout.checked && layout.format == RecordFormat::null ? 1 : 0);
}

inline std::size_t limit_of(const Layout& layout, std::size_t field) {
    if (layout.keyed && field == 0) {
        return key_limit;
    }
    if (layout.checked && field + 1 == field_count(layout)) {
        return layout.format == RecordFormat::lines ? field_limit + 1 + stored_limit : stored_limit;
    }
    return field_limit;
}

inline RecordStatus too_long(const Layout& layout, std::size_t field) {
    if (layout.keyed && field == 0) {
        return RecordStatus::key_too_long;
    }
    if (field == (layout.keyed ? 1u : 0u)) {
        return RecordStatus::identifier_too_long;
    }
    if (layout.checked && field + 1 == field_count(layout)) {
        return layout.format == RecordFormat::lines ? RecordStatus::phrase_and_token_too_long
                                                    : RecordStatus::stored_too_long;
    }
    return RecordStatus::phrase_too_long;
}

// A checked line's last field split at its last TAB into the phrase and the
// stored token; the refusal when it cannot be.
inline RecordStatus split_stored(std::vector<std::string>& fields) {
    const std::string rest = fields.back();
    const std::size_t tab = rest.rfind('\t');
    if (tab == std::string::npos) {
        return RecordStatus::no_tab_before_token;
    }
    if (tab > field_limit) {
        return RecordStatus::phrase_too_long;
    }
    if (rest.size() - tab - 1 > stored_limit) {
        return RecordStatus::stored_too_long;
    }
    fields.back() = rest.substr(0, tab);
    fields.push_back(rest.substr(tab + 1));
    return RecordStatus::record;
}

inline bool starts_with(const std::string& input, const char* mark) {
    return input.rfind(mark, 0) == 0;
}

// The line split at its first TABs, as many as the layout has field ends
// before the phrase; fewer when the line has fewer.
inline std::vector<std::string> split_line(const std::string& line, const Layout& layout) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (fields.size() + 1 < field_count(layout)) {
        const std::size_t tab = line.find('\t', from);
        if (tab == std::string::npos) {
            break;
        }
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    fields.push_back(line.substr(from));
    return fields;
}

// A line's first fault in byte order: a NUL byte, or the byte that makes a
// field one longer than its limit (a NUL wins a tie: it is that byte).
inline RecordStatus line_fault(const std::string& line, const Layout& layout) {
    std::size_t at = line.find('\0');
    RecordStatus fault = RecordStatus::nul_in_line;
    std::size_t first = 0;
    const std::vector<std::string> fields = split_line(line, layout);
    for (std::size_t field = 0; field < fields.size(); ++field) {
        if (fields[field].size() > limit_of(layout, field)) {
            if (first + limit_of(layout, field) < at) {
                at = first + limit_of(layout, field);
                fault = too_long(layout, field);
            }
            break;
        }
        first += fields[field].size() + 1;
    }
    return at == std::string::npos ? RecordStatus::record : fault;
}

inline Records model_lines(const std::string& input, const Layout& layout) {
    ModelRun run{layout, {}, 0};
    std::size_t start = 0;
    if (starts_with(input, "\xff\xfe") || starts_with(input, "\xfe\xff")) {
        run.refuse(RecordStatus::utf16_bom);
        return run.records;
    }
    bool at_input_start = true;
    if (starts_with(input, "\xef\xbb\xbf")) {
        if (!run.refuse(RecordStatus::byte_order_mark)) {
            return run.records;
        }
        const std::size_t lf = input.find('\n');
        start = lf == std::string::npos ? input.size() : lf + 1;
        at_input_start = false;
    }
    for (; start < input.size(); at_input_start = false) {
        const std::size_t lf = input.find('\n', start);
        const std::size_t end = lf == std::string::npos ? input.size() : lf;
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields = split_line(line, layout);
        RecordStatus fault = line_fault(line, layout);
        if (fault == RecordStatus::nul_in_line && at_input_start && input.size() >= 2) {
            if (input[0] != '\0' && input[1] == '\0') {
                fault = RecordStatus::utf16le;
            } else if (input[0] == '\0' && input[1] != '\0') {
                fault = RecordStatus::utf16be;
            }
        }
        if (fault == RecordStatus::record) {
            if (line.empty()) {
                fault = RecordStatus::empty_line;
            } else if (line.back() == '\r') {
                fault = RecordStatus::carriage_return;
            } else if (fields.size() < field_count(layout)) {
                fault = layout.keyed && fields.size() == 1 ? RecordStatus::no_tab_after_key
                                                           : RecordStatus::no_tab;
            } else if (layout.keyed && fields[0].find('\r') != std::string::npos) {
                fault = RecordStatus::key_line_break;
            } else if (layout.checked) {
                fault = split_stored(fields);
            }
        }
        if (fault == RecordStatus::record) {
            run.take(fields);
        } else if (!run.refuse(fault)) {
            return run.records;
        }
    }
    return run.records;
}

inline Records model_fields(const std::string& input, const Layout& layout) {
    ModelRun run{layout, {}, 0};
    if (starts_with(input, "\xff\xfe") || starts_with(input, "\xfe\xff")) {
        run.refuse(RecordStatus::utf16_bom);
        return run.records;
    }
    bool at_input_start = true;
    for (std::size_t start = 0; start < input.size(); at_input_start = false) {
        std::vector<std::string> fields;
        RecordStatus fault = at_input_start && starts_with(input, "\xef\xbb\xbf")
                                 ? RecordStatus::byte_order_mark
                                 : RecordStatus::record;
        std::size_t from = start;
        while (fault == RecordStatus::record && fields.size() < field_count(layout)) {
            const std::size_t nul = input.find('\0', from);
            const std::string field = input.substr(from, nul - from);
            if (field.size() > limit_of(layout, fields.size())) {
                fault = too_long(layout, fields.size());
            } else if (nul == std::string::npos) {
                fault = RecordStatus::unterminated;
            } else if (layout.keyed && fields.empty() &&
                       field.find_first_of("\t\r\n") != std::string::npos) {
                fault = RecordStatus::key_line_break;
            }
            fields.push_back(field);
            from = nul == std::string::npos ? input.size() : nul + 1;
        }
        if (fault == RecordStatus::record) {
            run.take(fields);
            start = from;
            continue;
        }
        if (!run.refuse(fault)) {
            return run.records;
        }
        // The refused record's fields are dropped, as far as they go.
        for (std::size_t ends = 0; ends < field_count(layout) && start < input.size(); ++ends) {
            const std::size_t nul = input.find('\0', start);
            start = nul == std::string::npos ? input.size() : nul + 1;
        }
    }
    return run.records;
}

inline Records model_records(const std::string& input, const Layout& layout) {
    return layout.format == RecordFormat::lines ? model_lines(input, layout)
                                                : model_fields(input, layout);
}

inline Records model_records(const std::string& input, RecordFormat format) {
    return model_records(input, Layout{format, false, false, false});
}

// A field as its length gives it; a length that does not end where its zero
// byte does gives no field the model could read.
inline std::string field_of(const char* text, std::size_t length) {
    return std::strlen(text) == length ? std::string(text, length)
                                       : "<length " + std::to_string(length) + ", zero byte at " +
                                             std::to_string(std::strlen(text)) + ">";
}

// The records that reader gives for input, fed to it in pieces whose sizes
// next_piece chooses (given the most that fits; at least 1).
template <typename NextPiece>
Records read_in_pieces(RecordReader& reader, const std::string& input, const Layout& layout,
                       NextPiece next_piece) {
    Records records;
    begin_records(reader, layout.format, layout.keyed, layout.checked);
    std::size_t offset = 0;
    for (;;) {
        Record record{};
        const RecordStatus status = next_record(reader, record);
        if (status == RecordStatus::record) {
            records.fields.emplace_back(field_of(record.identifier, record.identifier_length),
                                        field_of(record.phrase, record.phrase_length));
            if (record.key != nullptr) {
                records.keys.push_back(field_of(record.key, record.key_length));
            }
            if (record.stored != nullptr) {
                records.stored.push_back(field_of(record.stored, record.stored_length));
            }
            clear_record(reader);
        } else if (status == RecordStatus::more_input) {
            std::size_t room = 0;
            char* space = input_space(reader, room);
            std::size_t piece = std::min(input.size() - offset, next_piece(room));
            input.copy(space, piece, offset);
            offset += piece;
            input_arrived(reader, piece);
        } else if (status != RecordStatus::end && layout.keep_going && !ends_input(status)) {
            records.refused.emplace_back(reader.count + 1, status);
            skip_record(reader);
        } else {
            records.last = status;
            return records;
        }
    }
}

template <typename NextPiece>
Records read_in_pieces(RecordReader& reader, const std::string& input, RecordFormat format,
                       NextPiece next_piece) {
    return read_in_pieces(reader, input, Layout{format, false, false, false}, next_piece);
}

}  // namespace acctoken::testing

#endif
