#include "batch/tokens.h"

#include <poll.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "token/clear_stack.h"
#include "token/derive.h"

namespace acctoken {
namespace {

constexpr std::size_t line_length = 65;  // a token and its line end

// What the token loop's callees other than derive_token (which clears its
// own) may leave of a record on the stack is gone before each wait.
constexpr std::size_t stack_clear_size = 4096;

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
// fails.
bool read_input(int input_fd, RecordReader& reader, int& error) {
    std::size_t room = 0;
    char* space = input_space(reader, room);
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

// The room a record's line takes in the output: its key and a TAB, if it
// has a key, then the token and a line end.
std::size_t line_room(const Record& record) {
    return line_length + (record.key != nullptr ? std::strlen(record.key) + 1 : 0);
}

// The token goes straight into the output buffer, so that no copy of it is
// left on the stack; its zero byte is then overwritten by the line end.
void add_token(const Record& record, TokenOutput& output) {
    char* line = output.buffer + output.length;
    if (record.key != nullptr) {
        const std::size_t key_length = std::strlen(record.key);
        std::memcpy(line, record.key, key_length);
        line[key_length] = '\t';
        line += key_length + 1;
    }
    derive_token(record.identifier, record.phrase, *reinterpret_cast<char(*)[65]>(line));
    line[64] = '\n';
    output.length = static_cast<std::size_t>(line + line_length - output.buffer);
}

// The outcome of the loop once the stack below it is cleared.
TokensOutcome ended(TokensOutcome outcome) {
    clear_stack<stack_clear_size>();
    return outcome;
}

}  // namespace

void begin_tokens(TokenOutput& output, int fd) {
    output.fd = fd;
    output.length = 0;
}

TokensOutcome write_tokens(int input_fd, RecordReader& reader, TokenOutput& output) {
    TokensOutcome outcome{TokensStatus::done, RecordStatus::end, 0};
    for (;;) {
        Record record{};
        const RecordStatus status = next_record(reader, record);
        if (status == RecordStatus::record) {
            if (sizeof output.buffer - output.length < line_room(record) &&
                !flush_tokens(output, outcome.error)) {
                clear_record(reader);
                outcome.status = TokensStatus::write_failed;
                return ended(outcome);
            }
            add_token(record, output);
            clear_record(reader);
        } else if (status == RecordStatus::more_input) {
            clear_stack<stack_clear_size>();
            if (!flush_tokens(output, outcome.error)) {
                outcome.status = TokensStatus::write_failed;
                return ended(outcome);
            }
            if (!read_input(input_fd, reader, outcome.error)) {
                outcome.status = TokensStatus::read_failed;
                return ended(outcome);
            }
        } else if (status == RecordStatus::end) {
            return ended(outcome);
        } else {
            outcome.status = TokensStatus::refused;
            outcome.refusal = status;
            return ended(outcome);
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
    explicit_bzero(output.buffer, sizeof output.buffer);
    output.length = 0;
}

}  // namespace acctoken
