// Runs the built acctoken-verify as a login script would: the phrase on
// standard input, the token file named by -t, and the answer in the exit
// status alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "temp_file.h"
#include "terminal_text.h"
#include "token/derive.h"
#include "verify/index.h"

namespace {

using acctoken::testing::exit_status;
using acctoken::testing::Launch;
using acctoken::testing::Outcome;
using acctoken::testing::TempFile;
using acctoken::testing::wait_for_text;
using namespace std::chrono_literals;

// Checks the login program and the index maker from outside, by exit status, output and files left
// behind. Most tests build a token file with token_of, start a program through the process helpers
// and compare whole messages. The index test also looks accounts up in-process with find_in_index,
// and the terminal test bypasses the helpers, forking its own child on a pseudo-terminal. The path
// is fixed when the tests are built.
constexpr char program[] = ACCTOKEN_VERIFY_EXECUTABLE;
const std::string suffix = "@" ACCTOKEN_TEST_HOME_DOMAIN;

// Goes through the overload for C strings, so either argument ends at its first NUL. The
// derivation writes a terminator at token[64], which lets the array be returned as a string of 64
// characters.
std::string token_of(const std::string& identifier, const std::string& phrase) {
    char token[65];
    acctoken::derive_token(identifier.c_str(), phrase.c_str(), token);
    return token;
}

// The compiler passes the literal's full length, so a NUL inside it is kept: "correct\0horse\n"_s
// has 14 bytes, where construction from a plain pointer would stop after 7.
std::string operator""_s(const char* text, std::size_t length) {
    return std::string(text, length);
}

Outcome run(const std::vector<std::string>& args, const std::string& input) {
    Launch launch;
    launch.input = input;
    return acctoken::testing::run(program, args, launch);
}

// The TAB is deliberate: token files separate their fields with one, but in a phrase it is an
// ordinary byte and must reach the derivation.
const std::string phrase = "correct horse\tbattery";

// Every answer and every fault, each with its status and its one line; no
// message holds a byte of a phrase or token.
TEST(Verify, EachAnswerHasItsStatus) {
    // The order fixes the line numbers in the expected messages: bob 1, alice 2, carol 3 with a
    // 63-character token, dave 4 with capitals. That alice still matches shows that another
    // account's malformed token does not spoil a check.
    const std::string store = "bob\t" + token_of("bob", "other") + "\n" + "alice\t" +
                              token_of("alice", phrase) + "\n" + "carol\t" +
                              token_of("carol", phrase).substr(1) + "\n" + "dave\t" +
                              std::string(64, 'F') + "\n";
    const TempFile file(store);
    const TempFile bad_line("bob\t" + token_of("bob", "x") + "\nno tab here\n");
    // Two spellings of one home account, one with the domain and one without. Their tokens are
    // equal and right, and the file must be refused all the same.
    const TempFile twice("Alice" + suffix + "\t" + token_of("alice", phrase) + "\nALICE\t" +
                         token_of("alice", phrase) + "\n");
    const std::string line = phrase + "\n";
    const std::string f = file.name();
    // Status 0 is a match and 1 a refusal, which covers both a wrong phrase and an unknown
    // account. The others follow sysexits: 64 for usage, 65 for bad data, 66 for a token file that
    // cannot be read.
    const struct {
        const char* what;
        std::vector<std::string> args;
        // Sent exactly as given, with no line end added. The overlong phrase is 131072 bytes, one
        // more than the limit its message names.
        std::string input;
        int status;
        std::string err;
    } cases[] = {
        {"a match", {"-t", f, "alice"}, line, 0, ""},
        {"a home spelling of the account", {"--tokens", f, "ALICE" + suffix}, line, 0, ""},
        {"--tokens=FILE, the identifier first", {"alice", "--tokens=" + f}, line, 0, ""},
        {"no line end", {"-t", f, "alice"}, phrase, 0, ""},
        {"what follows the line end is not the phrase's",
         {"-t", f, "alice"},
         line + "more\n",
         0,
         ""},
        {"a wrong phrase", {"-t", f, "alice"}, "correct horse\n", 1, ""},
        {"the phrase with a CR", {"-t", f, "alice"}, phrase + "\r\n", 1, ""},
        {"another account's phrase", {"-t", f, "bob"}, line, 1, ""},
        {"no such account", {"-t", f, "erin"}, line, 1, ""},
        {"a near miss of a home identifier",
         {"-t", f, "alice@" ACCTOKEN_TEST_HOME_DOMAIN ".x"},
         line,
         1,
         ""},
        {"a token of 63 characters",
         {"-t", f, "carol"},
         line,
         65,
         "acctoken-verify: " + f + ":3: the token is not 64 characters 0-9 and a-f\n"},
        {"upper-case hexadecimal",
         {"-t", f, "dave"},
         line,
         65,
         "acctoken-verify: " + f + ":4: the token is not 64 characters 0-9 and a-f\n"},
        {"a store line with no TAB",
         {"-t", bad_line.name(), "bob"},
         line,
         65,
         "acctoken-verify: " + bad_line.name() + ":2: not an identifier, a TAB and a token\n"},
        {"two lines of one account",
         {"-t", twice.name(), "alice"},
         line,
         65,
         "acctoken-verify: " + twice.name() + ":2: a second line of the account, after line 1\n"},
        {"a NUL in the phrase",
         {"-t", f, "alice"},
         "correct\0horse\n"_s,
         65,
         "acctoken-verify: the phrase holds a NUL byte\n"},
        {"a phrase too long",
         {"-t", f, "alice"},
         std::string(131072, 'p'),
         65,
         "acctoken-verify: phrase longer than 131071 bytes\n"},
        {"no such file",
         {"-t", "/nonexistent/tokens", "alice"},
         line,
         66,
         "acctoken-verify: /nonexistent/tokens: No such file or directory\n"},
        {"a directory",
         {"-t", "/tmp", "alice"},
         line,
         66,
         "acctoken-verify: /tmp: Is a directory\n"},
        {"no identifier",
         {"-t", f},
         line,
         64,
         "acctoken-verify: no IDENTIFIER given\n"
         "Try 'acctoken-verify --help' for more information.\n"},
        {"no token file",
         {"alice"},
         line,
         64,
         "acctoken-verify: no token file given (-t FILE)\n"
         "Try 'acctoken-verify --help' for more information.\n"},
        {"the token file as standard input",
         {"-t", "-", "alice"},
         line,
         64,
         "acctoken-verify: the token file cannot be standard input: '-'\n"
         "Try 'acctoken-verify --help' for more information.\n"},
        {"two identifiers",
         {"-t", f, "alice", "bob"},
         line,
         64,
         "acctoken-verify: one IDENTIFIER only, not also 'bob'\n"
         "Try 'acctoken-verify --help' for more information.\n"},
        {"an unknown option",
         {"-t", f, "--phrase", "alice"},
         line,
         64,
         "acctoken-verify: unknown option '--phrase'\n"
         "Try 'acctoken-verify --help' for more information.\n"},
        {"-t without its FILE",
         {"alice", "-t"},
         line,
         64,
         "acctoken-verify: the option needs a FILE: '-t'\n"
         "Try 'acctoken-verify --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(exit_status(r), c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
        // Standard output must stay empty for faults and refusals as well as matches.
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// A phrase that cannot be read: standard input a directory.
TEST(Verify, ReadErrorExitsWith74) {
    const TempFile file("alice\t" + token_of("alice", phrase) + "\n");
    Launch launch;
    // A directory can be opened for reading, but read then fails with EISDIR, so the fault arises
    // while the phrase is being read. The token file is good, leaving no other cause for the
    // status.
    launch.input_path = "/tmp";
    const Outcome r = acctoken::testing::run(program, {"-t", file.name(), "alice"}, launch);
    EXPECT_EQ(exit_status(r), 74);
    EXPECT_EQ(r.err, "acctoken-verify: -: read error: Is a directory\n");
}

// A store of a million lines: its last account found, and one that is not
// there refused with the same status as a wrong phrase.
TEST(Verify, FindsAnAccountInAMillionLines) {
    std::string store;
    store.reserve(1000000 * 80);
    for (int n = 0; n < 1000000; ++n) {
        // Odd numbers carry the home domain and even ones do not: user0 is stored plain, user1
        // with the suffix. The lookups below ask for some of them in the other form.
        const std::string identifier = "user" + std::to_string(n) + (n % 2 ? suffix : "");
        // A well-formed token that can be told from the account's number: one hexadecimal digit, n
        // % 16, repeated 64 times. For 999999 the remainder is 15, so its token is all 'f'.
        store += identifier + "\t" + std::string(64, "0123456789abcdef"[n % 16]) + "\n";
    }
    // Added after the loop, so that a search from the start has to pass a million other accounts.
    // It is stored with the domain and first asked for without it.
    store += "last" + suffix + "\t" + token_of("last", phrase) + "\n";
    const TempFile file(store);
    EXPECT_EQ(exit_status(run({"-t", file.name(), "last"}, phrase)), 0);
    EXPECT_EQ(exit_status(run({"-t", file.name(), "Last" + suffix}, "wrong")), 1);
    EXPECT_EQ(exit_status(run({"-t", file.name(), "nobody"}, phrase)), 1);

    // Its index finds the same accounts, in the reads its halvings take.
    const std::string index = file.name() + ".index";
    const Outcome made = acctoken::testing::run(ACCTOKEN_INDEX_EXECUTABLE, {file.name(), index});
    ASSERT_EQ(exit_status(made), 0) << made.err;
    const int fd = open(index.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const struct {
        std::string identifier;
        bool there;
        std::string token;
    } lookups[] = {
        {"Last" + suffix, true, token_of("last", phrase)},
        {"user0", true, std::string(64, '0')},
        {"USER999999" + suffix, true, std::string(64, 'f')},
        {"user999999", true, std::string(64, 'f')},
        {"user1", true, std::string(64, "0123456789abcdef"[1])},  // user1 and the home domain
        {"user1@other.example", false, ""},
        {"nobody", false, ""},
    };
    for (const auto& l : lookups) {
        // Exactly the token's characters with no room for a terminator, which is why the
        // comparison below passes the length 64.
        char token[64];
        bool found = false;
        const acctoken::IndexOutcome outcome =
            acctoken::find_in_index(fd, l.identifier.data(), l.identifier.size(), token, found);
        // An absent account is not an error: the status is still done, and found alone tells the
        // two apart.
        EXPECT_EQ(outcome.status, acctoken::IndexStatus::done) << l.identifier;
        EXPECT_EQ(found, l.there) << l.identifier;
        if (l.there) {
            EXPECT_EQ(std::string(token, 64), l.token) << l.identifier;
        }
    }
    close(fd);
    unlink(index.c_str());
}

// acctoken-index refuses what is no token file, names the line, and leaves
// nothing behind; what it makes is private, and takes its place by rename.
TEST(Index, MakesOrRefusesWhole) {
    const std::string right = token_of("alice", phrase);
    const TempFile good("alice\t" + right + "\nbob\t" + token_of("bob", "x") + "\n");
    const TempFile no_tab("alice\t" + right + "\nno tab\n");
    const TempFile short_token("alice\t" + right.substr(1) + "\n");
    // Bob's line stands between the two spellings of alice, so the duplicate must be noticed
    // though its lines are not neighbours; the message names both, 3 and 1.
    const TempFile twice("Alice" + suffix + "\t" + right + "\nbob\t" + right + "\nALICE\t" + right +
                         "\n");
    const std::string index = good.name() + ".index";
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"a token file", {good.name(), index}, 0, ""},
        {"a line with no TAB",
         {no_tab.name(), index},
         65,
         "acctoken-index: " + no_tab.name() +
             ":2: not an identifier, a TAB and a token (no TAB between identifier and phrase)\n"},
        {"a token one short",
         {short_token.name(), index},
         65,
         "acctoken-index: " + short_token.name() +
             ":1: the token is not 64 characters 0-9 and a-f\n"},
        {"two lines of one account",
         {twice.name(), index},
         65,
         "acctoken-index: " + twice.name() + ":3: a second line of the account, after line 1\n"},
        {"no such file",
         {"/nonexistent/tokens", index},
         66,
         "acctoken-index: /nonexistent/tokens: No such file or directory\n"},
        {"one argument", {good.name()}, 64, "Usage: acctoken-index TOKENS INDEX\n"},
    };
    // The order matters: the good file goes first and makes the index, and the refused runs that
    // follow name the same index path, which lets the checks after the loop show that they left it
    // alone.
    for (const auto& c : cases) {
        const Outcome r = acctoken::testing::run(ACCTOKEN_INDEX_EXECUTABLE, c.args);
        EXPECT_EQ(exit_status(r), c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    struct stat status {};
    ASSERT_EQ(stat(index.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // One header and two entries, for alice and bob.
    EXPECT_EQ(status.st_size,
              static_cast<off_t>(acctoken::index_header_size + 2 * sizeof(acctoken::IndexEntry)));
    // A refused run left the index made before as it was, and no other file.
    const std::string folder = index.substr(0, index.rfind('/'));
    const std::string stem = index.substr(folder.size() + 1);
    std::size_t copies = 0;
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // rfind from position 0 is a test for a prefix. It counts the index and any leftover whose
        // name extends the index's; the token file's name is shorter than the stem and does not
        // count.
        copies += name.rfind(stem, 0) == 0 ? 1 : 0;
        names += name + " ";
    }
    EXPECT_EQ(copies, 1u) << names;
    unlink(index.c_str());
}

TEST(Verify, HelpAndVersion) {
    const Outcome help = run({"--help"}, "");
    EXPECT_EQ(exit_status(help), 0);
    // Only the first line of the help is fixed, by a prefix test; the version text is compared
    // whole.
    EXPECT_EQ(help.out.rfind("Usage: acctoken-verify -t FILE IDENTIFIER\n", 0), 0u) << help.out;
    const Outcome version = run({"--version"}, "");
    EXPECT_EQ(exit_status(version), 0);
    EXPECT_EQ(version.out, "acctoken-verify " ACCTOKEN_TEST_VERSION
                           "\nhome domain: " ACCTOKEN_TEST_HOME_DOMAIN "\n");
}

// At a terminal the phrase is typed with echo off, and the terminal is as
// it was afterwards, whether the check ends or SIGINT ends it first.
TEST(Verify, TerminalEchoIsOffWhileTypingAndRestored) {
#if !ACCTOKEN_TEST_NATIVE
    GTEST_SKIP() << "the program runs under an emulator here";
#endif
    const TempFile file("alice\t" + token_of("alice", "typed phrase") + "\n");
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "SIGINT" : "typed");
        int master = -1;
        termios before{};
        // Holds the child back before execve until the parent has saved the terminal's settings.
        // Otherwise the program might already have turned echo off, and the saved state would be
        // the wrong one to compare with.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        if (child == 0) {
            // With its own copy of the write end closed, the child's read sees end of file if the
            // parent goes away, and it leaves instead of waiting for ever.
            close(go[1]);
            char byte = 0;
            if (read(go[0], &byte, 1) != 1) {
                _exit(127);
            }
            // An ignored signal stays ignored across execve, so the default is set here in case
            // the test was started with SIGINT ignored.
            signal(SIGINT, SIG_DFL);
            const std::string name = file.name();
            char* argv[] = {const_cast<char*>(program), const_cast<char*>("-t"),
                            const_cast<char*>(name.c_str()), const_cast<char*>("alice"), nullptr};
            char* envp[] = {nullptr};
            execve(program, argv, envp);
            // Reached only if execve fails. _exit skips the exit handlers and buffered output
            // copied from the test process.
            _exit(127);
        }
        close(go[0]);
        ASSERT_EQ(tcgetattr(master, &before), 0);
        // Echo must be on at the start, or finding it off later would prove nothing.
        ASSERT_NE(before.c_lflag & ECHO, 0u);
        // Sends one byte, the empty literal's terminator, which releases the child.
        ASSERT_EQ(write(go[1], "", 1), 1);
        close(go[1]);
        std::string seen;
        // Waits for the prompt before looking at the settings or typing; the check that follows
        // relies on echo being off by the time this text appears.
        ASSERT_TRUE(wait_for_text(master, "echo off", seen)) << seen;
        termios typing{};
        ASSERT_EQ(tcgetattr(master, &typing), 0);
        EXPECT_EQ(typing.c_lflag & ECHO, 0u);
        int status = 0;
        if (interrupted) {
            kill(child, SIGINT);
            waitpid(child, &status, 0);
            // The program must die of the signal itself, not exit with a code of its own, so that
            // its parent can see it was interrupted.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        } else {
            // Twelve characters and the newline that ends the line, 13 bytes.
            ASSERT_EQ(write(master, "typed phrase\n", 13), 13);
            waitpid(child, &status, 0);
            // The byte is not expected, so the result goes unused; the call gathers the remaining
            // output into seen for the echo check below.
            wait_for_text(master, "\x01", seen);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << seen;
            EXPECT_EQ(seen.find("typed phrase"), std::string::npos) << "echoed: " << seen;
        }
        termios after{};
        // Read only after waitpid, when the program has ended and can change the settings no more.
        ASSERT_EQ(tcgetattr(master, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        close(master);
    }
}

}  // namespace
