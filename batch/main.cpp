// acctoken-batch [-0|--null] [-k|--key] [--check] [--keep-going] [FILE]...:
// prints the token of each record of the FILEs (standard input when there
// is none, or for '-'), one line per record, its key first with --key; with
// --check, a line for each record whose stored token does not verify; see
// acctoken-batch(1).
//
// Exit status: 0 when every record was done (and, with --check, every one
// verified), 1 when some did not verify, 64 (EX_USAGE) for a bad
// option, 65 (EX_DATAERR) for a refused record, 66 (EX_NOINPUT) when a FILE
// cannot be opened, 74 (EX_IOERR) when reading or writing fails. Messages
// name the file and the line or record, never the bytes of a record.
//
// The process guards the phrases it holds before it reads any: see
// batch/guard.h, and batch/terminal.h for records typed at a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "batch/command.h"
#include "batch/guard.h"
#include "batch/reader.h"
#include "batch/terminal.h"
#include "batch/tokens.h"
#include "digest/compress.h"
#include "digest/lanes.h"
#include "home_domain.h"

namespace {

using acctoken::complain;
using acctoken::join;
using acctoken::RecordFormat;
using acctoken::shown;
using acctoken::TokensStatus;

struct Options {
    RecordFormat format = RecordFormat::lines;
    bool keyed = false;       // a key field first, written back before the token
    bool checked = false;     // a stored token field last, checked
    bool keep_going = false;  // past a refused record
};

constexpr int exit_unverified = 1;  // with --check, a record did not verify

constexpr char program[] = "acctoken-batch";

constexpr char usage[] =
    "Usage: acctoken-batch [-0|--null] [-k|--key] [--check] [--keep-going] [FILE]...\n"
    "Print the account token of each record of the FILEs, or of standard input\n"
    "when there is no FILE or a FILE is '-': one token and a line end per record,\n"
    "the same token that 'acctoken IDENTIFIER PHRASE' prints.\n"
    "\n"
    "A record is a line: the identifier, a TAB, and the phrase (further TABs\n"
    "belong to the phrase). The last line may lack its line end.\n"
    "\n"
    "  -0, --null        each field ends with a NUL byte: identifier NUL phrase NUL\n"
    "  -k, --key         each record starts with a key field (such as a table's id),\n"
    "                    and each output line is the key, a TAB and the token\n"
    "      --check       each record ends with a stored token field (as lines, after\n"
    "                    the last TAB); print, for each record whose stored token\n"
    "                    does not verify, its key (or its number), a TAB, and\n"
    "                    'mismatch' or 'malformed' (not 64 characters 0-9 and a-f)\n"
    "      --keep-going  report each refused record and go on with the next; its\n"
    "                    output line is empty, or, with --key, left out\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version, the home domain, and the MD5 code\n"
    "                    that this CPU runs, and exit\n"
    "\n"
    "Exit status: 0 when every record was done (with --check, every one verified),\n"
    "1 when, with --check, some did not verify, 64 for a bad option, 65 for a\n"
    "refused record, 66 when a FILE cannot be opened, 74 when reading or writing\n"
    "fails.\n";

// Where the tokens go into a pipe, a larger one holds more of them while
// its reader is busy, and takes them in fewer writes. Best effort: the size
// is capped by /proc/sys/fs/pipe-max-size for users other than root, and by
// what the user's pipes may take in all.
constexpr int pipe_size = 1 << 20;

void enlarge_pipe(int fd) {
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
        const int size = fcntl(fd, F_GETPIPE_SZ);
        if (size >= 0 && size < pipe_size) {
            fcntl(fd, F_SETPIPE_SZ, pipe_size);
        }
    }
}

// Page-aligned, so that they can be kept out of core dumps and swap whole.
alignas(4096) acctoken::RecordReader reader;
alignas(4096) acctoken::TokenOutput output;

acctoken::StandardDescriptors standard{};
bool output_failed = false;  // once writing has failed, nothing more is tried
std::size_t refused = 0;     // with --keep-going, records refused and passed over

// The records of the input are gone from memory whichever way the run ends.
int finish(int status) {
    acctoken::clear_records(reader);
    acctoken::clear_tokens(output);
    return status;
}

// Ends the run with status and a message, after the tokens already made, so
// that with 2>&1 they come first; 74 if they cannot be written.
int stop(int status, std::initializer_list<const char*> parts) {
    int error = 0;
    if (!output_failed && !acctoken::flush_tokens(output, error)) {
        output_failed = true;
        complain({program, ": write error: ", std::strerror(error)});
        return EX_IOERR;
    }
    complain(parts);
    return status;
}

int write_failed(int error) {
    output_failed = true;
    complain({program, ": write error: ", std::strerror(error)});
    return EX_IOERR;
}

// The tokens of the records of fd, past refused ones with --keep-going;
// returns 0 or the exit status that ends the run.
int read_records(int fd, const char* name_shown, const Options& options) {
    acctoken::begin_records(reader, options.format, options.keyed, options.checked);
    for (;;) {
        const acctoken::TokensOutcome outcome = acctoken::write_tokens(fd, reader, output);
        switch (outcome.status) {
            case TokensStatus::done:
                return 0;
            case TokensStatus::refused: {
                char number[24] = {};
                std::to_chars(number, number + sizeof number - 1, reader.count + 1);
                const int status = stop(EX_DATAERR, {program, ": ", name_shown, ":", number, ": ",
                                                     acctoken::refusal_reason(outcome.refusal)});
                if (!options.keep_going || status != EX_DATAERR ||
                    acctoken::ends_input(outcome.refusal)) {
                    return status;
                }
                ++refused;
                acctoken::skip_record(reader);
                // Without keys, output line N stays the line of record N.
                int error = 0;
                if (!options.keyed && !options.checked &&
                    !acctoken::add_empty_line(output, error)) {
                    return write_failed(error);
                }
                break;
            }
            case TokensStatus::read_failed:
                return stop(EX_IOERR, {program, ": ", name_shown,
                                       ": read error: ", std::strerror(outcome.error)});
            case TokensStatus::write_failed:
                return write_failed(outcome.error);
        }
    }
}

// Reads one input to its end; returns 0 or the exit status that ends the
// run.
int tokens_of(const char* name, const Options& options) {
    char name_shown[1024];  // as long as a message: complain cuts the line
    shown(name, name_shown);
    const bool standard_input = name[0] == '-' && name[1] == '\0';
    if (standard_input && standard.closed[STDIN_FILENO]) {
        return stop(EX_IOERR, {program, ": -: read error: ", std::strerror(EBADF)});
    }
    const int fd = acctoken::open_input(name);
    if (fd < 0) {
        const int error = errno;
        return stop(EX_NOINPUT, {program, ": ", name_shown, ": ", std::strerror(error)});
    }
    const bool terminal = acctoken::begin_terminal(fd);
    if (terminal) {
        complain({program, ": reading records from the terminal, echo off; Ctrl-D ends them"});
    }
    const int status = read_records(fd, name_shown, options);
    output.records_before += reader.count;  // checks without keys are numbered on
    if (terminal) {
        acctoken::end_terminal();
    }
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    return status;
}

// Help and version go to standard output, which must not have been closed.
int print(const char* text, std::size_t length) {
    return acctoken::print_text(program, standard.closed[STDOUT_FILENO], text, length);
}

bool is(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(ACCTOKEN_FORCE_LANES)
    // A build for the tests and benchmarks only: the engine it is named for,
    // and the listing of the same width, whatever this CPU would be given.
    if (!acctoken::md5_use_lanes(acctoken::Md5Lanes::ACCTOKEN_FORCE_LANES) ||
        !acctoken::use_simd_level(acctoken::SimdLevel::ACCTOKEN_FORCE_LANES)) {
        return EX_SOFTWARE;
    }
#endif
    acctoken::make_private();
    standard = acctoken::open_standard_descriptors();
    acctoken::guard_memory(&reader, sizeof reader);
    acctoken::guard_memory(&output, sizeof output);

    // A FILE is '-' alone, everything after '--', and every argument that
    // does not begin with '-'. The FILEs gather at the front of argv, in
    // their order.
    Options options;
    int files = 0;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        char* const argument = argv[i];
        if (options_ended || argument[0] != '-' || argument[1] == '\0') {
            argv[1 + files++] = argument;
        } else if (is(argument, "--")) {
            options_ended = true;
        } else if (is(argument, "-0") || is(argument, "--null")) {
            options.format = RecordFormat::null;
        } else if (is(argument, "-k") || is(argument, "--key")) {
            options.keyed = true;
        } else if (is(argument, "--check")) {
            options.checked = true;
        } else if (is(argument, "--keep-going")) {
            options.keep_going = true;
        } else if (is(argument, "-h") || is(argument, "--help")) {
            return print(usage, sizeof usage - 1);
        } else if (is(argument, "--version")) {
            char version[256];
            const bool vector = acctoken::md5_compress_in_use() == acctoken::Md5Compress::avx512vl;
            const std::size_t length = join(
                version,
                {program, " ", ACCTOKEN_VERSION, "\nhome domain: ", acctoken::home_suffix + 1,
                 "\nMD5 compress: ", vector ? "AVX-512VL" : "portable",
                 "\nMD5 lanes: ", acctoken::lanes_description(acctoken::md5_lanes_in_use()), "\n"});
            return print(version, length);
        } else {
            char argument_shown[512];
            complain({program, ": unknown option '", shown(argument, argument_shown), "'"});
            complain({"Try '", program, " --help' for more information."});
            return EX_USAGE;
        }
    }
    if (standard.closed[STDOUT_FILENO]) {
        complain({program, ": write error: ", std::strerror(EBADF)});
        return EX_IOERR;
    }

    enlarge_pipe(STDOUT_FILENO);
    acctoken::begin_tokens(output, STDOUT_FILENO, options.checked);
    int status = files == 0 ? tokens_of("-", options) : 0;
    for (int i = 1; i <= files && status == 0; ++i) {
        status = tokens_of(argv[i], options);
    }
    if (status == 0 && refused > 0) {
        status = EX_DATAERR;
    }
    // The tokens of every record before a refusal or a failed read are
    // written out too, and the checks judged.
    int error = 0;
    if (!output_failed && !acctoken::flush_tokens(output, error)) {
        complain({program, ": write error: ", std::strerror(error)});
        status = EX_IOERR;
    }
    if (status == 0 && output.mismatched + output.malformed > 0) {
        status = exit_unverified;
    }
    // After many messages, the one line that tells how many there were.
    if (refused > 0) {
        char count[24] = {};
        std::to_chars(count, count + sizeof count - 1, refused);
        complain({program, ": ", count, refused == 1 ? " record refused" : " records refused"});
    }
    return finish(status);
}
