// acctoken-batch [-0|--null] [FILE]...: prints the token of each record of
// the FILEs (standard input when there is none, or for '-'), one token and
// a line end per record; see acctoken-batch(1).
//
// Exit status: 0 when every record was done, 64 (EX_USAGE) for a bad
// option, 65 (EX_DATAERR) for a refused record, 66 (EX_NOINPUT) when a FILE
// cannot be opened, 74 (EX_IOERR) when reading or writing fails. Messages
// name the file and the line or record, never the bytes of a record.
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "batch/reader.h"
#include "batch/tokens.h"
#include "home_domain.h"

namespace {

using acctoken::RecordFormat;
using acctoken::TokensStatus;

constexpr char program[] = "acctoken-batch";

constexpr char usage[] =
    "Usage: acctoken-batch [-0|--null] [FILE]...\n"
    "Print the account token of each record of the FILEs, or of standard input\n"
    "when there is no FILE or a FILE is '-': one token and a line end per record,\n"
    "the same token that 'acctoken IDENTIFIER PHRASE' prints.\n"
    "\n"
    "A record is a line: the identifier, a TAB, and the phrase (further TABs\n"
    "belong to the phrase). The last line may lack its line end.\n"
    "\n"
    "  -0, --null     each field ends with a NUL byte: identifier NUL phrase NUL\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and the home domain, and exit\n"
    "\n"
    "Exit status: 0 when every record was done, 64 for a bad option, 65 for a\n"
    "refused record, 66 when a FILE cannot be opened, 74 when reading or writing\n"
    "fails.\n";

// Joins the parts into text, cut to what fits; returns the length.
template <std::size_t size>
std::size_t join(char (&text)[size], std::initializer_list<const char*> parts) {
    std::size_t length = 0;
    for (const char* part : parts) {
        for (; *part != '\0' && length < size; ++part) {
            text[length++] = *part;
        }
    }
    return length;
}

bool write_all(int fd, const char* text, std::size_t length) {
    int error = 0;
    return acctoken::write_all(fd, text, length, error);
}

// Writes the parts to standard error as one line.
void complain(std::initializer_list<const char*> parts) {
    char line[1024];
    std::size_t length = join(line, parts);
    length -= length == sizeof line ? 1 : 0;
    line[length++] = '\n';
    write_all(STDERR_FILENO, line, length);
}

// Opens a FILE to read; '-' is standard input. Directories are refused
// here, where the message can say so, and not at the first read.
int open_input(const char* name) {
    if (name[0] == '-' && name[1] == '\0') {
        return STDIN_FILENO;
    }
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// The records of the input are gone from memory whichever way the run ends.
acctoken::RecordReader reader;
acctoken::TokenOutput output;

int finish(int status) {
    acctoken::clear_records(reader);
    acctoken::clear_tokens(output);
    return status;
}

// Reads one input to its end; returns 0 or the exit status that ends the
// run, and says whether writing failed, so that nothing more is tried.
int tokens_of(const char* name, RecordFormat format, bool& output_failed) {
    const int fd = open_input(name);
    if (fd < 0) {
        complain({program, ": ", name, ": ", std::strerror(errno)});
        return EX_NOINPUT;
    }
    acctoken::begin_records(reader, format);
    const acctoken::TokensOutcome outcome = acctoken::write_tokens(fd, reader, output);
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    switch (outcome.status) {
        case TokensStatus::done:
            return 0;
        case TokensStatus::refused: {
            char number[24] = {};
            std::to_chars(number, number + sizeof number - 1, reader.count + 1);
            complain({program, ": ", name, ":", number, ": ",
                      acctoken::refusal_reason(outcome.refusal)});
            return EX_DATAERR;
        }
        case TokensStatus::read_failed:
            complain({program, ": ", name, ": read error: ", std::strerror(outcome.error)});
            return EX_IOERR;
        case TokensStatus::write_failed:
            break;
    }
    complain({program, ": write error: ", std::strerror(outcome.error)});
    output_failed = true;
    return EX_IOERR;
}

bool is(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

// A FILE is any argument that is not an option: '-' alone, everything after
// '--', and every argument that does not begin with '-'.
bool is_file(char** argv, int index) {
    for (int i = 1; i < index; ++i) {
        if (is(argv[i], "--")) {
            return true;
        }
    }
    return argv[index][0] != '-' || argv[index][1] == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    RecordFormat format = RecordFormat::lines;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (is_file(argv, i)) {
            ++files;
        } else if (is(argument, "--")) {
            continue;
        } else if (is(argument, "-0") || is(argument, "--null")) {
            format = RecordFormat::null;
        } else if (is(argument, "-h") || is(argument, "--help")) {
            return write_all(STDOUT_FILENO, usage, sizeof usage - 1) ? 0 : EX_IOERR;
        } else if (is(argument, "--version")) {
            char version[256];
            const std::size_t length =
                join(version, {program, " ", ACCTOKEN_VERSION,
                               "\nhome domain: ", acctoken::home_suffix + 1, "\n"});
            return write_all(STDOUT_FILENO, version, length) ? 0 : EX_IOERR;
        } else {
            complain({program, ": unknown option '", argument, "'"});
            complain({"Try '", program, " --help' for more information."});
            return EX_USAGE;
        }
    }

    acctoken::begin_tokens(output, STDOUT_FILENO);
    int status = 0;
    bool output_failed = false;
    if (files == 0) {
        status = tokens_of("-", format, output_failed);
    }
    for (int i = 1; i < argc && status == 0; ++i) {
        if (is_file(argv, i)) {
            status = tokens_of(argv[i], format, output_failed);
        }
    }
    // The tokens of every record before a refusal or a failed read are
    // written out too.
    int error = 0;
    if (!output_failed && !acctoken::flush_tokens(output, error)) {
        complain({program, ": write error: ", std::strerror(error)});
        status = EX_IOERR;
    }
    return finish(status);
}
