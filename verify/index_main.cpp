// acctoken-index TOKENS INDEX: makes the index of a token file, which
// pam_acctoken reads, and puts it in place of INDEX by rename, so that a
// login sees the old index or the new one, never part of either; see
// pam_acctoken(8).
//
// Exit status: 0 when the index is in place, 64 (EX_USAGE) for wrong
// arguments, 65 (EX_DATAERR) for a line of TOKENS that is not an
// identifier, a TAB and a token or two lines of one account, 66
// (EX_NOINPUT) when TOKENS cannot be opened, 73 (EX_CANTCREAT) when the
// index cannot be made beside INDEX, 74 (EX_IOERR) when reading or writing
// fails.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "batch/command.h"
#include "batch/guard.h"
#include "batch/reader.h"
#include "verify/index.h"

namespace {

using acctoken::complain;

constexpr char program[] = "acctoken-index";

alignas(4096) acctoken::RecordReader reader;

int usage_error() {
    complain({"Usage: ", program, " TOKENS INDEX"});
    return EX_USAGE;
}

int make(const char* tokens, const char* index) {
    char tokens_shown[1024];
    char index_shown[1024];
    acctoken::shown(tokens, tokens_shown);
    acctoken::shown(index, index_shown);
    const int input = acctoken::open_input(tokens);
    if (input < 0) {
        const int error = errno;
        complain({program, ": ", tokens_shown, ": ", std::strerror(error)});
        return EX_NOINPUT;
    }
    // Made beside its place, private, and renamed there once whole.
    char temporary[4096] = {};  // zeroed: mkostemp reads whole words of it
    const std::size_t length = acctoken::join(temporary, {index, ".XXXXXX"});
    if (length + 1 > sizeof temporary) {
        close(input);
        complain({program, ": ", index_shown, ": File name too long"});
        return EX_CANTCREAT;
    }
    temporary[length] = '\0';
    const int output = mkostemp(temporary, O_CLOEXEC);
    if (output < 0) {
        const int error = errno;
        close(input);
        complain({program, ": ", index_shown, ": ", std::strerror(error)});
        return EX_CANTCREAT;
    }
    const acctoken::IndexOutcome made = acctoken::make_index(input, reader, output);
    close(input);
    const bool closed = close(output) == 0;
    char line[24] = {};
    char first[24] = {};
    std::to_chars(line, line + sizeof line - 1, made.line);
    std::to_chars(first, first + sizeof first - 1, made.first);
    int status = 0;
    switch (made.status) {
        case acctoken::IndexStatus::done:
            if (!closed || rename(temporary, index) != 0) {
                complain({program, ": ", index_shown, ": ", std::strerror(errno)});
                status = EX_IOERR;
            }
            break;
        case acctoken::IndexStatus::bad_line:
            complain({program, ": ", tokens_shown, ":", line,
                      ": not an identifier, a TAB and a token (",
                      acctoken::refusal_reason(made.refusal), ")"});
            status = EX_DATAERR;
            break;
        case acctoken::IndexStatus::not_a_token:
            complain({program, ": ", tokens_shown, ":", line,
                      ": the token is not 64 characters 0-9 and a-f"});
            status = EX_DATAERR;
            break;
        case acctoken::IndexStatus::twice:
            complain({program, ": ", tokens_shown, ":", line,
                      ": a second line of the account, after line ", first});
            status = EX_DATAERR;
            break;
        case acctoken::IndexStatus::read_failed:
            complain({program, ": ", tokens_shown, ": read error: ", std::strerror(made.error)});
            status = EX_IOERR;
            break;
        case acctoken::IndexStatus::write_failed:
        case acctoken::IndexStatus::not_an_index:
            complain({program, ": ", index_shown, ": write error: ", std::strerror(made.error)});
            status = EX_IOERR;
            break;
    }
    if (status != 0) {
        unlink(temporary);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    acctoken::make_private();
    acctoken::open_standard_descriptors();
    acctoken::guard_memory(&reader, sizeof reader);
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        return usage_error();
    }
    const int status = make(argv[1], argv[2]);
    acctoken::clear_records(reader);
    return status;
}
