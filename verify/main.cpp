// acctoken-verify [-t|--tokens FILE] IDENTIFIER: checks the phrase read
// from standard input against the token stored for IDENTIFIER's account in
// the token FILE; see acctoken-verify(1).
//
// Exit status, as grep's: 0 on a match, 1 on no match or no such account
// (one answer, after the same work), 64 (EX_USAGE) for a bad option, 65
// (EX_DATAERR) for a line of FILE or a stored token that is malformed, or a
// phrase that cannot have a token, 66 (EX_NOINPUT) when FILE cannot be
// opened, 74 (EX_IOERR) when reading fails. Messages name the file and the
// line, never a byte of a phrase or token.
#include <string.h>  // explicit_bzero
#include <sysexits.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "batch/command.h"
#include "batch/guard.h"
#include "batch/reader.h"
#include "batch/terminal.h"
#include "batch/tokens.h"
#include "home_domain.h"
#include "token/refusal.h"
#include "token/verify.h"
#include "verify/phrase.h"
#include "verify/store.h"

namespace {

using acctoken::complain;

constexpr char program[] = "acctoken-verify";
constexpr int exit_no_match = 1;

constexpr char usage[] =
    "Usage: acctoken-verify -t FILE IDENTIFIER\n"
    "Check the phrase read from standard input (up to its first line end; at a\n"
    "terminal, typed with echo off) against the token stored for IDENTIFIER's\n"
    "account in FILE.\n"
    "\n"
    "FILE holds lines of an identifier, a TAB and its token, as\n"
    "'acctoken-batch --key' writes them with the identifier as key; the account\n"
    "is found by its normalised identifier, so that any spelling of a home\n"
    "account finds its line.\n"
    "\n"
    "  -t, --tokens FILE  the token file\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and the home domain, and exit\n"
    "\n"
    "Exit status: 0 on a match, 1 on no match or no such account, 64 for a bad\n"
    "option, 65 for a malformed line or token in FILE, 66 when FILE cannot be\n"
    "opened, 74 when reading fails.\n";

// Page-aligned, so that they can be kept out of core dumps and swap whole.
alignas(4096) acctoken::RecordReader reader;
// The stored token where the search's scratch is, at the start of a cache
// line: a copy into either takes the same steps.
alignas(4096) struct {
    alignas(64) char stored[65];
    char phrase[acctoken::field_limit + 2];
} secrets;

acctoken::StandardDescriptors standard{};

// What was read is gone from memory whichever way the run ends.
int finish(int status) {
    acctoken::clear_records(reader);
    explicit_bzero(&secrets, sizeof secrets);
    return status;
}

int usage_error(const char* what, const char* argument) {
    char argument_shown[512];
    complain({program, ": ", what, argument == nullptr ? "" : " '",
              argument == nullptr ? "" : acctoken::shown(argument, argument_shown),
              argument == nullptr ? "" : "'"});
    complain({"Try '", program, " --help' for more information."});
    return EX_USAGE;
}

int print(const char* text, std::size_t length) {
    return acctoken::print_text(program, standard.closed[STDOUT_FILENO], text, length);
}

bool is(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

// The phrase from standard input, at a terminal with echo off.
int read_phrase(std::size_t& length) {
    if (standard.closed[STDIN_FILENO]) {
        complain({program, ": -: read error: ", std::strerror(EBADF)});
        return EX_IOERR;
    }
    const bool terminal = acctoken::begin_terminal(STDIN_FILENO);
    if (terminal) {
        int error = 0;
        constexpr char prompt[] = "Phrase (echo off): ";
        acctoken::write_all(STDERR_FILENO, prompt, sizeof prompt - 1, error);
    }
    int error = 0;
    const acctoken::PhraseStatus status =
        acctoken::read_phrase(STDIN_FILENO, secrets.phrase, length, error);
    if (terminal) {
        acctoken::end_terminal();
        acctoken::write_all(STDERR_FILENO, "\n", 1, error);  // the line end not echoed
    }
    switch (status) {
        case acctoken::PhraseStatus::read:
            break;
        case acctoken::PhraseStatus::too_long:
            complain(
                {program, ": ", acctoken::refusal_reason(acctoken::RecordStatus::phrase_too_long)});
            return EX_DATAERR;
        case acctoken::PhraseStatus::read_failed:
            complain({program, ": -: read error: ", std::strerror(error)});
            return EX_IOERR;
    }
    const acctoken::Refusal refusal = acctoken::refusal_of("", 0, secrets.phrase, length);
    if (refusal != acctoken::Refusal::none) {
        complain({program, ": ", acctoken::refusal_message(refusal)});
        return EX_DATAERR;
    }
    return 0;
}

int verify(const char* identifier, const char* file) {
    char file_shown[1024];
    acctoken::shown(file, file_shown);
    const int fd = acctoken::open_input(file);
    if (fd < 0) {
        const int error = errno;
        complain({program, ": ", file_shown, ": ", std::strerror(error)});
        return EX_NOINPUT;
    }
    std::size_t phrase_length = 0;
    if (const int status = read_phrase(phrase_length); status != 0) {
        close(fd);
        return status;
    }
    const std::size_t identifier_length = std::strlen(identifier);
    std::size_t stored_length = 0;
    const acctoken::StoreOutcome found = acctoken::find_stored_token(
        fd, reader, identifier, identifier_length, secrets.stored, stored_length);
    close(fd);
    // The line's number is written for a message alone: a check that
    // answers writes none, whichever line the account had.
    char line[24] = {};
    const auto line_shown = [&line, &found] {
        std::to_chars(line, line + sizeof line - 1, found.line);
        return line;
    };
    switch (found.status) {
        case acctoken::StoreStatus::found:
        case acctoken::StoreStatus::not_found:
            break;
        case acctoken::StoreStatus::bad_line:
            complain(
                {program, ": ", file_shown, ":", line_shown(), ": ", acctoken::store_fault(found)});
            return EX_DATAERR;
        case acctoken::StoreStatus::twice: {
            char first[24] = {};
            std::to_chars(first, first + sizeof first - 1, found.first);
            complain({program, ": ", file_shown, ":", line_shown(), ": ",
                      acctoken::store_fault(found), ", after line ", first});
            return EX_DATAERR;
        }
        case acctoken::StoreStatus::read_failed:
            complain({program, ": ", file_shown, ": read error: ", std::strerror(found.error)});
            return EX_IOERR;
    }
    // No line of the account is the check of no stored token: the same work,
    // the stored token or none chosen by a mask.
    const std::uintptr_t present =
        0 - static_cast<std::uintptr_t>(found.status == acctoken::StoreStatus::found);
    const acctoken::Verdict verdict = acctoken::verify_token(
        identifier, identifier_length, secrets.phrase, phrase_length,
        reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(secrets.stored) & present),
        stored_length & present);
    switch (verdict) {
        case acctoken::Verdict::match:
            return 0;
        case acctoken::Verdict::no_match:
            return exit_no_match;
        case acctoken::Verdict::not_a_token:
            complain({program, ": ", file_shown, ":", line_shown(), ": ",
                      acctoken::verdict_message(verdict)});
            return EX_DATAERR;
    }
    return EX_SOFTWARE;
}

}  // namespace

int main(int argc, char** argv) {
    acctoken::make_private();
    standard = acctoken::open_standard_descriptors();
    acctoken::guard_memory(&reader, sizeof reader);
    acctoken::guard_memory(&secrets, sizeof secrets);

    const char* file = nullptr;
    const char* identifier = nullptr;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* const argument = argv[i];
        if (options_ended || argument[0] != '-' || argument[1] == '\0') {
            if (identifier != nullptr) {
                return usage_error("one IDENTIFIER only, not also", argument);
            }
            identifier = argument;
        } else if (is(argument, "--")) {
            options_ended = true;
        } else if (is(argument, "-t") || is(argument, "--tokens")) {
            if (i + 1 == argc) {
                return usage_error("the option needs a FILE:", argument);
            }
            file = argv[++i];
        } else if (std::strncmp(argument, "--tokens=", 9) == 0) {
            file = argument + 9;
        } else if (is(argument, "-h") || is(argument, "--help")) {
            return print(usage, sizeof usage - 1);
        } else if (is(argument, "--version")) {
            char version[256];
            const std::size_t length =
                acctoken::join(version, {program, " ", ACCTOKEN_VERSION,
                                         "\nhome domain: ", acctoken::home_suffix + 1, "\n"});
            return print(version, length);
        } else {
            return usage_error("unknown option", argument);
        }
    }
    if (identifier == nullptr) {
        return usage_error("no IDENTIFIER given", nullptr);
    }
    if (file == nullptr) {
        return usage_error("no token file given (-t FILE)", nullptr);
    }
    // The phrase comes from standard input: the token file cannot.
    if (is(file, "-")) {
        return usage_error("the token file cannot be standard input:", file);
    }
    return finish(verify(identifier, file));
}
