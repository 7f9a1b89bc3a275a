// Runs the built acctoken as a process, as a shell or another program would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "process.h"
#include "token/derive.h"

namespace {

using acctoken::testing::exit_status;
using acctoken::testing::Launch;
using acctoken::testing::Outcome;
using acctoken::testing::Output;
using acctoken::testing::writing_to;

Outcome run(const std::vector<std::string>& args, const Launch& launch = {}) {
    return acctoken::testing::run(ACCTOKEN_EXECUTABLE, args, launch);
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
        const Outcome r = run({"alice", "pw"}, writing_to(c.output, true));
        EXPECT_EQ(exit_status(r), 74) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

// Apart from the others: under valgrind these cannot be set up, as its own
// files take the free descriptor 1 and its log is held to the size limit.
TEST(Cli, ClosedOrShortOutputExitsWith74Silently) {
    const struct {
        const char* what;
        Output output;
    } cases[] = {
        {"closed", Output::closed},
        {"file that takes fewer than 64 bytes", Output::small_file},
    };
    for (const auto& c : cases) {
        const Outcome r = run({"alice", "pw"}, writing_to(c.output, true));
        EXPECT_EQ(exit_status(r), 74) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

// A non-blocking output that stays full fails at once, rather than being
// retried for ever: with 2 s of CPU time, a spin would end by SIGXCPU.
// Apart from the others: valgrind's own start-up takes much of that time.
TEST(Cli, FullNonBlockingOutputExitsWith74AtOnce) {
    const Outcome r = run({"alice", "pw"}, writing_to(Output::full_nonblocking));
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
    EXPECT_EQ(exit_status(r), 74);
    EXPECT_EQ(r.err, "");
}

// A write that takes only part of the token is followed by one for the
// rest: the token arrives whole, once.
TEST(Cli, ShortWriteIsFollowedByTheRest) {
    if (!acctoken::testing::can_shorten_writes()) {
        GTEST_SKIP() << "writes are cut short by tracing the process: x86-64, native, "
                        "and not under a sanitizer";
    }
    Launch launch;
    launch.short_first_write = true;
    const Outcome r = run({"alice", "pw"}, launch);
    EXPECT_EQ(exit_status(r), 1);
    EXPECT_EQ(r.out, expected_token("alice", "pw"));
    EXPECT_EQ(r.err, "");
}

TEST(Cli, PipeWithoutReaderEndsByDefaultSigpipe) {
    const Outcome r = run({"alice", "pw"}, writing_to(Output::pipe_without_reader));
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGPIPE);
}

}  // namespace
