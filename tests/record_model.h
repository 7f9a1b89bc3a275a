// The records of an input as the rules of acctoken-batch define them,
// worked out plainly over the whole input at once with std::string, apart
// from the reader, which sees the input in pieces.
#ifndef ACCTOKEN_TESTS_RECORD_MODEL_H
#define ACCTOKEN_TESTS_RECORD_MODEL_H

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "batch/reader.h"

namespace acctoken::testing {

struct Records {
    std::vector<std::pair<std::string, std::string>> fields;  // identifier, phrase
    RecordStatus last = RecordStatus::end;                    // end, or why the next was refused
};

// A line's first fault in byte order: a NUL byte, or the byte that makes a
// field one longer than the limit (a NUL wins a tie: it is that byte).
inline RecordStatus line_fault(const std::string& line) {
    const std::size_t tab = line.find('\t');
    const std::size_t identifier = tab == std::string::npos ? line.size() : tab;
    std::size_t at = line.find('\0');
    RecordStatus fault = RecordStatus::nul_in_line;
    if (identifier > field_limit && field_limit < at) {
        at = field_limit;
        fault = RecordStatus::identifier_too_long;
    }
    if (tab != std::string::npos && line.size() - tab - 1 > field_limit &&
        tab + 1 + field_limit < at) {
        at = tab + 1 + field_limit;
        fault = RecordStatus::phrase_too_long;
    }
    return at == std::string::npos ? RecordStatus::record : fault;
}

inline Records model_lines(const std::string& input) {
    Records records;
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t lf = input.find('\n', start);
        const std::size_t end = lf == std::string::npos ? input.size() : lf;
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        RecordStatus fault = line_fault(line);
        if (fault == RecordStatus::record && !line.empty() && line.back() == '\r') {
            fault = RecordStatus::carriage_return;
        }
        if (fault == RecordStatus::record && line.find('\t') == std::string::npos) {
            fault = RecordStatus::no_tab;
        }
        if (fault != RecordStatus::record) {
            records.last = fault;
            return records;
        }
        const std::size_t tab = line.find('\t');
        records.fields.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return records;
}

inline Records model_fields(const std::string& input) {
    Records records;
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t first = input.find('\0', start);
        const std::string identifier = input.substr(start, first - start);
        if (identifier.size() > field_limit) {
            records.last = RecordStatus::identifier_too_long;
            return records;
        }
        if (first == std::string::npos) {
            records.last = RecordStatus::unterminated;
            return records;
        }
        const std::size_t second = input.find('\0', first + 1);
        const std::string phrase = input.substr(first + 1, second - first - 1);
        if (phrase.size() > field_limit) {
            records.last = RecordStatus::phrase_too_long;
            return records;
        }
        if (second == std::string::npos) {
            records.last = RecordStatus::unterminated;
            return records;
        }
        records.fields.emplace_back(identifier, phrase);
        start = second + 1;
    }
    return records;
}

inline Records model_records(const std::string& input, RecordFormat format) {
    return format == RecordFormat::lines ? model_lines(input) : model_fields(input);
}

// The records that reader gives for input, fed to it in pieces whose sizes
// next_piece chooses (given the most that fits; at least 1).
template <typename NextPiece>
Records read_in_pieces(RecordReader& reader, const std::string& input, RecordFormat format,
                       NextPiece next_piece) {
    Records records;
    begin_records(reader, format);
    std::size_t offset = 0;
    for (;;) {
        Record record{};
        const RecordStatus status = next_record(reader, record);
        if (status == RecordStatus::record) {
            records.fields.emplace_back(record.identifier, record.phrase);
        } else if (status == RecordStatus::more_input) {
            std::size_t room = 0;
            char* space = input_space(reader, room);
            std::size_t piece = std::min(input.size() - offset, next_piece(room));
            input.copy(space, piece, offset);
            offset += piece;
            input_arrived(reader, piece);
        } else {
            records.last = status;
            return records;
        }
    }
}

}  // namespace acctoken::testing

#endif
