#include "verify/store.h"

#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "batch/limit_text.h"
#include "token/derive.h"
#include "verify/read_more.h"

namespace acctoken {
namespace {

constexpr LimitText token_too_long_text("token field", field_limit, "");

// Where the tokens of the lines of other accounts are copied, and cleared;
// aligned as the caller's stored is to be (store.h).
alignas(64) char scratch[64];

}  // namespace

StoreOutcome find_stored_token(int fd, RecordReader& reader, const char* identifier,
                               std::size_t identifier_length, char (&stored)[65],
                               std::size_t& stored_length) {
    StoreOutcome outcome{StoreStatus::not_found, RecordStatus::end, 0, 0, 0};
    stored_length = 0;
    stored[64] = '\0';
    // The lines of the account: how many, and where the first two are. No
    // branch on whether a line is the account's: the same work either way.
    std::uint64_t matches = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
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
            break;
        }
        if (status != RecordStatus::record) {
            outcome.status = StoreStatus::bad_line;
            outcome.refusal = status;
            outcome.line = reader.count + 1;
            return outcome;
        }
        const auto same = static_cast<std::uint64_t>(same_account(
            record.identifier, record.identifier_length, identifier, identifier_length));
        const std::uint64_t is_first = 0 - (same & static_cast<std::uint64_t>(matches == 0));
        const std::uint64_t is_second = 0 - (same & static_cast<std::uint64_t>(matches == 1));
        first = (reader.count & is_first) | (first & ~is_first);
        second = (reader.count & is_second) | (second & ~is_second);
        matches += same;
        // Every line's token is copied, the account's first into stored and
        // the others' into a scratch cleared at once, chosen by the mask.
        char* const into =
            reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(stored) & is_first) |
                                    (reinterpret_cast<std::uintptr_t>(scratch) & ~is_first));
        std::memcpy(into, record.phrase, record.phrase_length < 64 ? record.phrase_length : 64);
        explicit_bzero(scratch, sizeof scratch);
        stored_length = (record.phrase_length & is_first) | (stored_length & ~is_first);
        clear_record(reader);
    }
    if (matches > 1) {
        outcome.status = StoreStatus::twice;
        outcome.line = second;
        outcome.first = first;
        return outcome;
    }
    // Found or not, by the mask too.
    const std::uint64_t once = 0 - static_cast<std::uint64_t>(matches == 1);
    outcome.status =
        static_cast<StoreStatus>((static_cast<std::uint64_t>(StoreStatus::found) & once) |
                                 (static_cast<std::uint64_t>(StoreStatus::not_found) & ~once));
    outcome.line = first & once;
    return outcome;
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
