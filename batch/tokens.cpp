#include "batch/tokens.h"

#include <poll.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "cpu/clear_registers.h"
#include "token/clear_stack.h"
#include "token/derive.h"
#include "token/lanes.h"
#include "token/verify_lanes.h"

namespace acctoken {
namespace {

constexpr std::size_t line_length = 65;  // a token and its line end

// Records cut from the input before their tokens are made: as many as the
// lanes take at once.
constexpr std::size_t records_at_once = lane_records_most;

// The lanes read whole vectors of each field, which lies in the reader's
// buffer: its bytes past the input reach that far.
static_assert(reader_buffer_reach >= lane_field_reach && reader_buffer_reach >= lane_field_overrun);

// A check waiting in the output: the token made for the record, a copy of
// the first 64 bytes of its stored token and how long that was (one byte,
// 65 for any longer), the length of its label (two bytes, or numbered),
// and the label: the record's key, or its number in eight bytes, which is
// written out only for the few that do not verify. Its line, once judged,
// is shorter.
constexpr std::size_t check_size = 65 + 64 + 1 + 2;  // and the label
constexpr std::size_t numbered = 0xffff;             // no key: the label is a number
constexpr char mismatch_line[] = "\tmismatch\n";
constexpr char malformed_line[] = "\tmalformed\n";
static_assert(key_limit < numbered);
static_assert(sizeof malformed_line - 1 <= check_size &&
              20 <= 8 + check_size - sizeof malformed_line);

// A batch of records with the longest keys fits the output buffer.
static_assert(lane_records_most * (key_limit + 1 + line_length) <= sizeof(TokenOutput::buffer));
static_assert(lane_records_most * (key_limit + check_size) <= sizeof(TokenOutput::buffer));

// What the token loop's callees other than derive_token and the lanes'
// digest (which clear their own) may leave of a record on the stack is gone
// after each batch of records and before each wait: their frames are small
// when optimised, and larger at -O0.
#if defined(__OPTIMIZE__)
constexpr std::size_t stack_clear_size = 1024;
#else
constexpr std::size_t stack_clear_size = 8 * 1024;
#endif

// Before each wait and at the end, deeper: a signal handled while records
// were made had the kernel save every register, record bytes among them,
// in a frame below the loop's callees' (some 3.5 KiB with the AVX-512
// state), and its handler's frames below that. Unoptimised, those callees
// reach some 45 KiB down (the AVX2 engine's alone 33 KiB).
#if defined(__OPTIMIZE__)
constexpr std::size_t wait_clear_size = 16 * 1024;
#else
constexpr std::size_t wait_clear_size = 64 * 1024;
#endif

// The registers first: a signal handled while the stack is cleared, the
// deepest that the loop reaches, saves them below what it clears.
void clear_before_waiting() {
    clear_registers();
    clear_stack<wait_clear_size>();
}

// After EINTR, or EAGAIN on a descriptor that its opener left non-blocking
// (the wait is then poll's), the call may be made again.
bool may_retry(int fd, short events) {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    pollfd wanted{fd, events, 0};
    while (poll(&wanted, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Reads what input_fd has into the reader; false, with error set, if that
// fails. The wait is prepared right before it: making room moves what has
// come of a record to the buffer's start, through registers, and a signal
// handled during the wait would save them.
bool read_input(int input_fd, RecordReader& reader, int& error) {
    std::size_t room = 0;
    char* space = input_space(reader, room);
    clear_before_waiting();
    for (;;) {
        const ssize_t count = read(input_fd, space, room);
        if (count >= 0) {
            input_arrived(reader, static_cast<std::size_t>(count));
            return true;
        }
        if (!may_retry(input_fd, POLLIN)) {
            error = errno;
            return false;
        }
    }
}

// The room the lines of count records take in the output: the token and a
// line end each, and before them the key and a TAB where records have keys.
// Without keys, no loop over the records.
std::size_t lines_room(const RecordReader& reader, const Record* records, std::size_t count) {
    if (reader.checked) {
        std::size_t room = count * (check_size + 8);
        for (std::size_t i = 0; reader.keyed && i < count; ++i) {
            room += records[i].key_length;
        }
        return room;
    }
    std::size_t room = count * line_length;
    if (reader.keyed) {
        for (std::size_t i = 0; i < count; ++i) {
            room += records[i].key_length + 1;
        }
    }
    return room;
}

// The lines of the records go straight into the output buffer, their
// tokens too, so that no copy of a token is left on the stack: the lanes
// write theirs into the place kept for them, and derive_token the others,
// whose zero byte the line end then overwrites. The buffer has room for
// all of them.
void add_tokens(const Record* records, std::size_t count, TokenOutput& output) {
    LaneRecord lane_records[records_at_once];
    // In a local: the stores of the lines could otherwise be taken to change
    // output.length.
    char* line = output.buffer + output.length;
    for (std::size_t n = 0; n < count; ++n) {
        const Record& record = records[n];
        if (record.key != nullptr) {
            std::memcpy(line, record.key, record.key_length);
            line[record.key_length] = '\t';
            line += record.key_length + 1;
        }
        line[64] = '\n';
        lane_records[n] = {record.identifier, record.identifier_length, record.phrase,
                           record.phrase_length, line};
        line += line_length;
    }
    output.length = static_cast<std::size_t>(line - output.buffer);
    for (std::uint64_t declined = take_token_lanes(output.lanes, lane_records, count);
         declined != 0; declined &= declined - 1) {
        const auto n = static_cast<std::size_t>(std::countr_zero(declined));
        char* const token = lane_records[n].token;
        derive_token(records[n].identifier, records[n].phrase,
                     *reinterpret_cast<char(*)[65]>(token));
        token[64] = '\n';
    }
}

// Makes the tokens of the records in lanes, or with derive_token for those
// the lanes decline, at the places that lane_records give.
void make_tokens(const Record* records, LaneRecord* lane_records, std::size_t count,
                 TokenOutput& output) {
    for (std::uint64_t declined = take_token_lanes(output.lanes, lane_records, count);
         declined != 0; declined &= declined - 1) {
        const auto n = static_cast<std::size_t>(std::countr_zero(declined));
        derive_token(records[n].identifier, records[n].phrase,
                     *reinterpret_cast<char(*)[65]>(lane_records[n].token));
    }
}

// The checks of the records go into the output buffer, labelled with their
// keys, or their numbers counted from first: the number of the first.
void add_checks(const Record* records, std::size_t count, std::uint64_t first,
                TokenOutput& output) {
    LaneRecord lane_records[records_at_once];
    char* check = output.buffer + output.length;
    for (std::size_t n = 0; n < count; ++n) {
        const Record& record = records[n];
        char* const token = check;
        char* const stored = token + 65;
        // A whole token is copied in one fixed-size move.
        if (record.stored_length == 64) {
            std::memcpy(stored, record.stored, 64);
        } else {
            std::memcpy(stored, record.stored,
                        record.stored_length < 64 ? record.stored_length : 64);
        }
        stored[64] = static_cast<char>(record.stored_length < 65 ? record.stored_length : 65);
        const std::size_t label_length = record.key != nullptr ? record.key_length : numbered;
        stored[65] = static_cast<char>(label_length & 0xff);
        stored[66] = static_cast<char>(label_length >> 8);
        char* const label = stored + 67;
        if (record.key != nullptr) {
            std::memcpy(label, record.key, record.key_length);
            check = label + record.key_length;
        } else {
            const std::uint64_t number = first + n;
            std::memcpy(label, &number, sizeof number);
            check = label + sizeof number;
        }
        lane_records[n] = {record.identifier, record.identifier_length, record.phrase,
                           record.phrase_length, token};
    }
    output.length = static_cast<std::size_t>(check - output.buffer);
    make_tokens(records, lane_records, count, output);
}

// Judges the checks waiting in the output, every token made, and puts the
// line of each that does not verify where the checks were; returns the
// length of those lines.
std::size_t judge_checks(TokenOutput& output) {
    const SimdLevel level = simd_level_in_use();
    std::size_t written = 0;
    for (std::size_t at = 0; at < output.length;) {
        const char* const token = output.buffer + at;
        const char* const stored = token + 65;
        const auto stored_length = static_cast<unsigned char>(stored[64]);
        const std::size_t label_length = static_cast<unsigned char>(stored[65]) |
                                         std::size_t{static_cast<unsigned char>(stored[66])} << 8;
        const char* label = stored + 67;
        const Verdict verdict = compare_token_lanes(
            level, *reinterpret_cast<const char(*)[65]>(token), stored, stored_length);
        at += check_size + (label_length == numbered ? 8 : label_length);
        if (verdict == Verdict::match) {
            continue;
        }
        std::size_t shown_length = label_length;
        char number_text[20];
        if (label_length == numbered) {
            std::uint64_t number = 0;
            std::memcpy(&number, label, sizeof number);
            shown_length = static_cast<std::size_t>(
                std::to_chars(number_text, number_text + sizeof number_text, number).ptr -
                number_text);
            label = number_text;
        }
        const bool malformed = verdict == Verdict::not_a_token;
        const char* const line = malformed ? malformed_line : mismatch_line;
        const std::size_t line_size =
            malformed ? sizeof malformed_line - 1 : sizeof mismatch_line - 1;
        std::memmove(output.buffer + written, label, shown_length);
        std::memcpy(output.buffer + written + shown_length, line, line_size);
        written += shown_length + line_size;
        ++(malformed ? output.malformed : output.mismatched);
    }
    return written;
}

// The outcome of the loop once every token of its records is in the
// output, and the records, the stack below it and the registers are
// cleared.
TokensOutcome ended(RecordReader& reader, TokenOutput& output, TokensOutcome outcome) {
    finish_token_lanes(output.lanes);
    clear_record(reader);
    clear_before_waiting();
    return outcome;
}

}  // namespace

void begin_tokens(TokenOutput& output, int fd, bool checking) {
    output.fd = fd;
    output.checking = checking;
    output.length = 0;
    output.records_before = 0;
    output.mismatched = 0;
    output.malformed = 0;
    output.lanes.long_groups = &output.long_groups;
    begin_token_lanes(output.lanes);
}

TokensOutcome write_tokens(int input_fd, RecordReader& reader, TokenOutput& output) {
    TokensOutcome outcome{TokensStatus::done, RecordStatus::end, 0};
    Record records[records_at_once];
    for (;;) {
        // Records are cut many at a time before any of them is used: the
        // zero bytes that end their fields are stored long before the lanes
        // load the fields whole.
        std::size_t count = next_records(reader, records, records_at_once);
        RecordStatus status = RecordStatus::record;
        if (count == 0) {
            status = next_record(reader, records[0]);
            count = status == RecordStatus::record ? 1 : 0;
        }
        const std::size_t room = lines_room(reader, records, count);
        if (sizeof output.buffer - output.length < room && !flush_tokens(output, outcome.error)) {
            outcome.status = TokensStatus::write_failed;
            return ended(reader, output, outcome);
        }
        if (output.checking) {
            add_checks(records, count, output.records_before + reader.count - count + 1, output);
        } else {
            add_tokens(records, count, output);
        }
        if (count > 0) {
            // Every record cut is in the lanes or has its token.
            clear_record(reader);
            clear_stack<stack_clear_size>();
        } else if (status == RecordStatus::more_input) {
            // A signal handled during the wait saves the registers in the
            // stack: the C library's searches and copies of the records
            // leave their bytes there (read_input clears them right before
            // it waits).
            if (!flush_tokens(output, outcome.error)) {
                outcome.status = TokensStatus::write_failed;
                return ended(reader, output, outcome);
            }
            if (!read_input(input_fd, reader, outcome.error)) {
                outcome.status = TokensStatus::read_failed;
                return ended(reader, output, outcome);
            }
        } else if (status == RecordStatus::end) {
            return ended(reader, output, outcome);
        } else {
            outcome.status = TokensStatus::refused;
            outcome.refusal = status;
            return ended(reader, output, outcome);
        }
    }
}

bool write_all(int fd, const char* bytes, std::size_t length, int& error) {
    for (std::size_t done = 0; done < length;) {
        const ssize_t written = write(fd, bytes + done, length - done);
        if (written < 0 && may_retry(fd, POLLOUT)) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Written or not, the tokens are cleared at once: they are as secret as the
// phrases.
bool flush_tokens(TokenOutput& output, int& error) {
    finish_token_lanes(output.lanes);
    const std::size_t lines = output.checking ? judge_checks(output) : output.length;
    const bool written = write_all(output.fd, output.buffer, lines, error);
    explicit_bzero(output.buffer, output.length);
    output.length = 0;
    return written;
}

bool add_empty_line(TokenOutput& output, int& error) {
    if (output.length == sizeof output.buffer && !flush_tokens(output, error)) {
        return false;
    }
    output.buffer[output.length++] = '\n';
    return true;
}

void clear_tokens(TokenOutput& output) {
    finish_token_lanes(output.lanes);
    explicit_bzero(output.buffer, sizeof output.buffer);
    output.length = 0;
}

}  // namespace acctoken
