// Runs a built program as a process, as a shell or another program would,
// and collects what it wrote and how it ended.
#ifndef ACCTOKEN_TESTS_PROCESS_H
#define ACCTOKEN_TESTS_PROCESS_H

#include <string>
#include <vector>

namespace acctoken::testing {

// Where the program's standard output goes.
enum class Output {
    pipe,                 // read back into Outcome::out
    closed,               // descriptor 1 not open at all
    full_device,          // /dev/full: every write fails with ENOSPC
    pipe_without_reader,  // every write fails with EPIPE, or raises SIGPIPE
    small_file,           // a file that takes 10 bytes, then EFBIG (SIGXFSZ ignored)
    full_nonblocking,     // a full non-blocking pipe, never read: every write EAGAIN;
                          // the child has 2 s of CPU time, so that a spin ends by SIGXCPU
};

struct Launch {
    std::string input;       // standard input, from a file
    std::string input_path;  // or, when set, standard input opened on this path
    int open_files = 0;      // RLIMIT_NOFILE when not 0
    Output output = Output::pipe;
    bool ignore_sigpipe = false;  // as some callers leave it across exec
    std::string folder;           // where it runs; empty: here
    // The first write to standard output takes at most 10 bytes, as one into
    // a socket or terminal whose reader is slow may; the next ones all they
    // are given. The process is traced for it: x86-64 Linux, native only, and
    // not in a sanitizer's build.
    bool short_first_write = false;
};

// Whether short_first_write can be had here.
bool can_shorten_writes();

// A launch whose standard output goes to output; its standard input is empty.
inline Launch writing_to(Output output, bool ignore_sigpipe = false) {
    Launch launch;
    launch.output = output;
    launch.ignore_sigpipe = ignore_sigpipe;
    return launch;
}

struct Outcome {
    int status = 0;  // as waitpid reports it
    std::string out;
    std::string err;
};

// Starts program with args and an empty environment, through the build's
// emulator when the tests run for another machine.
Outcome run(const char* program, const std::vector<std::string>& args, const Launch& launch = {});

// The exit status, or -1 when the process was ended by a signal.
int exit_status(const Outcome& outcome);

}  // namespace acctoken::testing

#endif
