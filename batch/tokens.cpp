#include "batch/tokens.h"

#include <poll.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "cpu/clear_registers.h"
#include "token/clear_stack.h"
#include "token/derive.h"
#include "token/lanes.h"

namespace acctoken {
namespace {

constexpr std::size_t line_length = 65;  // a token and its line end

// Records cut from the input before their tokens are made: as many as the
// lanes take at once.
constexpr std::size_t records_at_once = lane_records_most;

// The lanes read whole vectors of each field, which lies in the reader's
// buffer: its bytes past the input reach that far.
static_assert(reader_buffer_reach >= lane_field_reach);

// A batch of records with the longest keys fits the output buffer.
static_assert(lane_records_most * (key_limit + 1 + line_length) <= sizeof(TokenOutput::buffer));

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
    std::size_t room = count * line_length;
    if (reader.fields == 3) {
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

void begin_tokens(TokenOutput& output, int fd) {
    output.fd = fd;
    output.length = 0;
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
        add_tokens(records, count, output);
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
    const bool written = write_all(output.fd, output.buffer, output.length, error);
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
