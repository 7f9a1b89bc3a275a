#include "batch/tokens.h"

#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "token/derive.h"

namespace acctoken {
namespace {

constexpr std::size_t line_length = 65;  // a token and its line end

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
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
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
            if (sizeof output.buffer - output.length < line_length &&
                !flush_tokens(output, outcome.error)) {
                outcome.status = TokensStatus::write_failed;
                return outcome;
            }
            char token[65];
            derive_token(record.identifier, record.phrase, token);
            std::memcpy(output.buffer + output.length, token, 64);
            output.buffer[output.length + 64] = '\n';
            output.length += line_length;
        } else if (status == RecordStatus::more_input) {
            if (!flush_tokens(output, outcome.error)) {
                outcome.status = TokensStatus::write_failed;
                return outcome;
            }
            if (!read_input(input_fd, reader, outcome.error)) {
                outcome.status = TokensStatus::read_failed;
                return outcome;
            }
        } else if (status == RecordStatus::end) {
            return outcome;
        } else {
            outcome.status = TokensStatus::refused;
            outcome.refusal = status;
            return outcome;
        }
    }
}

bool write_all(int fd, const char* bytes, std::size_t length, int& error) {
    for (std::size_t done = 0; done < length;) {
        const ssize_t written = write(fd, bytes + done, length - done);
        if (written < 0 && errno == EINTR) {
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

bool flush_tokens(TokenOutput& output, int& error) {
    if (!write_all(output.fd, output.buffer, output.length, error)) {
        return false;
    }
    output.length = 0;
    return true;
}

void clear_tokens(TokenOutput& output) {
    explicit_bzero(output.buffer, sizeof output.buffer);
    output.length = 0;
}

}  // namespace acctoken
