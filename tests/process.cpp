/*
 * Launches a program in a forked child with chosen standard streams, limits and signal settings,
 * then gathers its output and wait status. The parent opens the input file and the pipes before
 * the fork, and the child arranges its descriptors and limits before the exec. Afterwards the
 * parent drops its copies of the write ends, since the reading loop stops only at end of file. A
 * traced launch takes a separate path, in which a ptrace loop runs the child to its end before the
 * pipes are read.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "sanitizer.h"

namespace acctoken::testing {
namespace {

// The emulator's command line, its words separated by spaces; empty for a
// native build.
constexpr char emulator[] = ACCTOKEN_EMULATOR;

// A space ends a word and the last word is added after the loop, so "emu -L /lib" gives three
// words ahead of program. An empty emulator adds none, leaving program as the word that gets
// executed.
std::vector<std::string> command_line(const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> words;
    std::string word;
    for (const char* c = emulator; *c != '\0'; ++c) {
        if (*c == ' ') {
            words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    words.emplace_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

std::string drain(int fd) {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// An unlinked temporary file holding text, positioned at its start.
int file_holding(const std::string& text) {
    char name[] = "/tmp/acctoken-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        return -1;
    }
    // The file lives on through its descriptor, so it disappears by itself once the last copy is
    // closed.
    unlink(name);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    // The child shares this file offset, so without the rewind it would start reading at the end
    // and see no input.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Runs the traced child to its end, cutting its first write to standard
// output to at most 10 bytes at the syscall's entry; its wait status.
int trace_shortening_first_write(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);  // stopped by the exec
#if defined(__x86_64__)
    // TRACESYSGOOD sets bit 0x80 in the stop signal of syscall stops, which tells them from a real
    // SIGTRAP. EXITKILL ends the child if the tracer dies.
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool in_call = false;
    bool shortened = false;
    int pass_signal = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, child, nullptr, pass_signal);
        pass_signal = 0;
        if (waitpid(child, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) {
            return status;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // Other signals are handed on at the next resume, so the child still receives them; a
            // plain SIGTRAP is dropped.
            pass_signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
            continue;
        }
        // Syscall stops alternate between entry and exit, and the first one after the exec is an
        // entry.
        in_call = !in_call;
        user_regs_struct registers{};
        ptrace(PTRACE_GETREGS, child, nullptr, &registers);
        // A write of 50 bytes is cut to 10 and returns 10, leaving the program to write the other
        // 40. Writes of 10 bytes or fewer pass unchanged and do not use up the one cut.
        if (in_call && !shortened && registers.orig_rax == SYS_write &&
            registers.rdi == STDOUT_FILENO && registers.rdx > 10) {
            registers.rdx = 10;
            ptrace(PTRACE_SETREGS, child, nullptr, &registers);
            shortened = true;
        }
    }
#else
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return status;
#endif
}

}  // namespace

// LeakSanitizer, in the programs of a sanitizer's build, cannot run traced.
bool can_shorten_writes() {
#if defined(__x86_64__) && !ACCTOKEN_TEST_ASAN
    return emulator[0] == '\0';
#else
    return false;
#endif
}

Outcome run(const char* program, const std::vector<std::string>& args, const Launch& launch) {
    const std::vector<std::string> words = command_line(program, args);
    std::vector<char*> argv;
    // The pointers refer to the strings in words, which must stay unchanged until the exec.
    for (const auto& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);

    const int input = launch.input_path.empty() ? file_holding(launch.input)
                                                : open(launch.input_path.c_str(), O_RDONLY);
    const int small_file = launch.output == Output::small_file ? file_holding("") : -1;
    int out[2];
    int err[2];
    if (input < 0 || (launch.output == Output::small_file && small_file < 0) || pipe(out) != 0 ||
        pipe(err) != 0) {
        ADD_FAILURE() << "cannot set up the process: " << std::strerror(errno);
        return {};
    }
    if (launch.output == Output::pipe_without_reader) {
        // Closed before the fork, so that the child does not inherit a read end that would keep
        // the pipe writable.
        close(out[0]);
    }
    if (launch.output == Output::full_nonblocking) {
        // The flag belongs to the open pipe end, not the descriptor, so it also holds for the
        // child's standard output.
        fcntl(out[1], F_SETFL, O_NONBLOCK);
        const std::string filler(4096, 'f');
        while (write(out[1], filler.data(), filler.size()) > 0) {
        }
    }
    const pid_t child = fork();
    if (child == 0) {
        char* envp[] = {nullptr};
        signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        dup2(input, STDIN_FILENO);
        switch (launch.output) {
            case Output::pipe:
            case Output::pipe_without_reader:
                dup2(out[1], STDOUT_FILENO);
                break;
            case Output::full_nonblocking: {
                const rlimit cpu{2, 2};
                setrlimit(RLIMIT_CPU, &cpu);
                dup2(out[1], STDOUT_FILENO);
                break;
            }
            case Output::closed:
                close(STDOUT_FILENO);
                break;
            case Output::full_device:
                dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
                break;
            case Output::small_file: {
                const rlimit limit{10, 10};
                // An ignored signal stays ignored across exec, so a write beyond the limit returns
                // an error instead of killing the program.
                signal(SIGXFSZ, SIG_IGN);
                setrlimit(RLIMIT_FSIZE, &limit);
                dup2(small_file, STDOUT_FILENO);
                break;
            }
        }
        dup2(err[1], STDERR_FILENO);
        // Set after the redirections, because opening /dev/full and duplicating onto descriptor 2
        // need numbers below the limit.
        if (launch.open_files > 0) {
            const rlimit files{static_cast<rlim_t>(launch.open_files),
                               static_cast<rlim_t>(launch.open_files)};
            setrlimit(RLIMIT_NOFILE, &files);
        }
        if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) {
            _exit(126);
        }
        if (launch.short_first_write) {
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        }
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    close(input);
    if (small_file >= 0) {
        close(small_file);
    }
    // While the parent held these write ends, drain would never reach end of file.
    close(out[1]);
    close(err[1]);
    Outcome result;
    if (launch.output == Output::full_nonblocking) {
        result.err = drain(err[0]);  // the pipe stays full until the child has ended
        waitpid(child, &result.status, 0);
        close(out[0]);
        return result;
    }
    if (launch.short_first_write) {
        // The output fits the pipes: they are read once the child has ended.
        result.status = trace_shortening_first_write(child);
        result.out = drain(out[0]);
        result.err = drain(err[0]);
        return result;
    }
    if (launch.output != Output::pipe_without_reader) {
        result.out = drain(out[0]);
    }
    result.err = drain(err[0]);
    // Waiting comes after draining, since a child blocked on a full pipe would never exit.
    waitpid(child, &result.status, 0);
    return result;
}

int exit_status(const Outcome& outcome) {
    return WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : -1;
}

}  // namespace acctoken::testing
