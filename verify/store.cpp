#include "verify/store.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "batch/limit_text.h"
#include "token/derive.h"

namespace acctoken {
namespace {

// Reads what fd has into the reader; false, with error set, if that fails.
bool read_more(int fd, RecordReader& reader, int& error) {
    std::size_t room = 0;
    char* space = input_space(reader, room);
    for (;;) {
        const ssize_t count = read(fd, space, room);
        if (count >= 0) {
            input_arrived(reader, static_cast<std::size_t>(count));
            return true;
        }
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
}

constexpr LimitText token_too_long_text("token field", field_limit, "");

}  // namespace

StoreOutcome find_stored_token(int fd, RecordReader& reader, const char* identifier,
                               std::size_t identifier_length, char (&stored)[65],
                               std::size_t& stored_length) {
    StoreOutcome outcome{StoreStatus::not_found, RecordStatus::end, 0, 0, 0};
    begin_records(reader, RecordFormat::lines, false);
    for (;;) {
        Record record{};
        const RecordStatus status = next_record(reader, record);
        if (status == RecordStatus::more_input) {
            if (!read_more(fd, reader, outcome.error)) {
                outcome.status = StoreStatus::read_failed;
                return outcome;
            }
            continue;
        }
        if (status == RecordStatus::end) {
            return outcome;
        }
        if (status != RecordStatus::record) {
            outcome.status = StoreStatus::bad_line;
            outcome.refusal = status;
            outcome.line = reader.count + 1;
            return outcome;
        }
        if (same_account(record.identifier, record.identifier_length, identifier,
                         identifier_length)) {
            if (outcome.status == StoreStatus::found) {
                outcome.status = StoreStatus::twice;
                outcome.first = outcome.line;
                outcome.line = reader.count;
                clear_record(reader);
                return outcome;
            }
            outcome.status = StoreStatus::found;
            outcome.line = reader.count;
            stored_length = record.phrase_length;
            std::memcpy(stored, record.phrase, stored_length < 64 ? stored_length : 64);
            stored[64] = '\0';
        }
        clear_record(reader);
    }
}

const char* store_fault(const StoreOutcome& outcome) {
    if (outcome.status == StoreStatus::twice) {
        return "a second line of the account";
    }
    switch (outcome.refusal) {
        case RecordStatus::no_tab:
            return "not an identifier, a TAB and a token";
        case RecordStatus::phrase_too_long:
            return token_too_long_text.text;
        default:
            return refusal_reason(outcome.refusal);
    }
}

}  // namespace acctoken
