// Runs the built acctoken as a process, as a shell or another program would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "token/derive.h"

namespace {

enum class Output { pipe, closed, full_device, pipe_without_reader };

struct Outcome {
    int status;  // as waitpid reports it
    std::string out;
    std::string err;
};

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// Starts acctoken with args and an empty environment; ignore_sigpipe sets
// SIGPIPE to be ignored across the exec, as some callers leave it.
Outcome run(const std::vector<std::string>& args, Output output = Output::pipe,
            bool ignore_sigpipe = false) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    if (output == Output::pipe_without_reader) {
        close(out[0]);
    }
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>(ACCTOKEN_EXECUTABLE)};
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
        switch (output) {
            case Output::pipe:
            case Output::pipe_without_reader:
                dup2(out[1], STDOUT_FILENO);
                break;
            case Output::closed:
                close(STDOUT_FILENO);
                break;
            case Output::full_device:
                dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
                break;
        }
        dup2(err[1], STDERR_FILENO);
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Outcome result{};
    if (output != Output::pipe_without_reader) {
        result.out = drain(out[0]);
    }
    result.err = drain(err[0]);
    waitpid(child, &result.status, 0);
    return result;
}

int exit_status(const Outcome& r) {
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

std::string expected_token(const char* identifier, const char* phrase) {
    char token[65];
    acctoken::derive_token(identifier, phrase, token);
    return token;
}

TEST(Cli, PrintsTheTokenAloneAndExitsWithOne) {
    const struct {
        const char* identifier;
        const char* phrase;
    } cases[] = {
        {"Alice@example.com", "correct horse battery staple"},
        {"", ""},
        {"-v", "--"},
        {"bob", "a phrase\nwith a line end"},
    };
    for (const auto& c : cases) {
        const Outcome r = run({c.identifier, c.phrase});
        EXPECT_EQ(exit_status(r), 1) << c.identifier;
        EXPECT_EQ(r.out.size(), 64u) << c.identifier;
        EXPECT_EQ(r.out, expected_token(c.identifier, c.phrase)) << c.identifier;
        EXPECT_EQ(r.err, "") << c.identifier;
    }
}

TEST(Cli, EmptyArgumentsGiveTheTokenOfTheEmptyText) {
    const Outcome r = run({"", ""});
    EXPECT_EQ(r.out, "6434316438636439386630306232303465393830303939386563663834323765");
}

TEST(Cli, WrongArgumentCountExitsWith255Silently) {
    const std::vector<std::vector<std::string>> counts = {
        {}, {"alice"}, {"alice", "pw", "extra"}, {"", "", "", ""}};
    for (const auto& args : counts) {
        const Outcome r = run(args);
        EXPECT_EQ(exit_status(r), 255) << args.size() << " arguments";
        EXPECT_EQ(r.out, "") << args.size() << " arguments";
        EXPECT_EQ(r.err, "") << args.size() << " arguments";
    }
}

// A lost token must not look like success, and still no message is written.
TEST(Cli, FailedWriteExitsWith74Silently) {
    const struct {
        const char* what;
        Output output;
    } cases[] = {
        {"full device", Output::full_device},
        {"pipe without reader, SIGPIPE ignored", Output::pipe_without_reader},
    };
    for (const auto& c : cases) {
        const Outcome r = run({"alice", "pw"}, c.output, true);
        EXPECT_EQ(exit_status(r), 74) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

// Apart from the others: under valgrind, whose own files take the free
// descriptor 1, the closed case cannot be set up.
TEST(Cli, ClosedStandardOutputExitsWith74Silently) {
    const Outcome r = run({"alice", "pw"}, Output::closed);
    EXPECT_EQ(exit_status(r), 74);
    EXPECT_EQ(r.err, "");
}

TEST(Cli, PipeWithoutReaderEndsByDefaultSigpipe) {
    const Outcome r = run({"alice", "pw"}, Output::pipe_without_reader);
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGPIPE);
}

}  // namespace
