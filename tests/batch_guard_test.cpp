// acctoken-batch as a process that holds phrases: no core dump, no reading
// of its memory by another process of its user, nothing of a record left in
// its memory once the record's token is out, descriptors 0-2 that a FILE
// never takes, messages that come after the tokens and stay one line, and a
// terminal that does not show what is typed.
//
// The memory of the running program is read through /proc/PID/mem, which
// needs root for a process that is not dumpable: those tests skip without.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "batch/reader.h"
#include "batch/tokens.h"
#include "sanitizer.h"
#include "terminal_text.h"
#include "token/derive.h"

namespace {

using acctoken::testing::wait_for_text;
using namespace std::chrono_literals;

// AddressSanitizer makes mlock do nothing, and keeps mappings of its own
// out of dumps.
#if ACCTOKEN_TEST_ASAN
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
constexpr bool locking_works = !sanitized;

constexpr char batch[] = ACCTOKEN_BATCH_EXECUTABLE;

std::string token_of(const std::string& identifier, const std::string& phrase) {
    char token[65];
    acctoken::derive_token(identifier.c_str(), phrase.c_str(), token);
    return token;
}

// How a child is started; pipes are made for every standard descriptor that
// is neither closed nor merged.
struct Start {
    std::vector<std::string> args;
    bool close_input = false;
    bool close_output = false;
    bool close_errors = false;
    bool errors_to_output = false;  // 2>&1
    bool nonblocking_input = false;
    bool nonblocking_output = false;
    std::string folder;  // where it runs; empty: here
    uid_t uid = 0;       // 0: as the test
};

struct Child {
    pid_t pid = -1;
    int in = -1;   // the test writes its standard input here
    int out = -1;  // and reads its standard output here
    int err = -1;
};

Child start(const Start& how) {
    signal(SIGPIPE, SIG_IGN);  // a child that ended early fails a send, not the test
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    if (how.nonblocking_input) {
        fcntl(in[0], F_SETFL, O_NONBLOCK);
    }
    if (how.nonblocking_output) {
        fcntl(out[1], F_SETFL, O_NONBLOCK);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(batch)};
        for (const std::string& arg : how.args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        const rlimit cores{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &cores);
        for (int signo : {SIGPIPE, SIGQUIT, SIGINT}) {
            signal(signo, SIG_DFL);
        }
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(how.errors_to_output ? out[1] : err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        if (how.close_input) {
            close(STDIN_FILENO);
        }
        if (how.close_output) {
            close(STDOUT_FILENO);
        }
        if (how.close_errors) {
            close(STDERR_FILENO);
        }
        if ((!how.folder.empty() && chdir(how.folder.c_str()) != 0) ||
            (how.uid != 0 && (setgid(how.uid) != 0 || setuid(how.uid) != 0))) {
            _exit(126);
        }
        execve(batch, argv.data(), envp);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    return {pid, in[1], out[0], err[0]};
}

void send(const Child& child, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(child.in, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << "the child takes no more input: " << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

// Exactly count bytes of fd, or what came before it ended.
std::string receive(int fd, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = read(fd, bytes.data() + done, count - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

std::string drain(int& fd) {
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    fd = -1;
    return bytes;
}

// Closes the child's input and collects the rest of its output and its
// wait status.
struct Ended {
    int status = 0;
    std::string out;
    std::string err;
};

Ended finish(Child& child) {
    if (child.in >= 0) {
        close(child.in);
    }
    Ended ended;
    ended.out = drain(child.out);
    if (child.err >= 0) {
        ended.err = drain(child.err);
    }
    waitpid(child.pid, &ended.status, 0);
    return ended;
}

int exit_status(const Ended& ended) {
    return WIFEXITED(ended.status) ? WEXITSTATUS(ended.status) : -1;
}

std::string read_file(const std::string& name) {
    std::ifstream file(name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits until the child blocks in read, its work on what it had done.
void wait_for_read(pid_t pid) {
    const std::string reading = std::to_string(SYS_read) + ' ';
    for (int tries = 0; tries < 10000; ++tries) {
        if (read_file("/proc/" + std::to_string(pid) + "/syscall").rfind(reading, 0) == 0) {
            return;
        }
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the child never waited for input";
}

// The kB of a field of /proc/PID/status, such as VmLck.
long status_kib(pid_t pid, const std::string& field) {
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// The kB of the child's writable mappings that are excluded from core
// dumps (the kernel's own [vvar] pages are too, and are not its buffers).
long undumped_kib(pid_t pid) {
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/smaps"));
    long total = 0;
    long size = 0;
    bool writable = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos && line.find('-') < space) {  // a mapping's first line
            writable = line.compare(space + 1, 2, "rw") == 0;
        } else if (line.rfind("Size:", 0) == 0) {
            size = std::stol(line.substr(5));
        } else if (line.rfind("VmFlags:", 0) == 0 && writable &&
                   (line + ' ').find(" dd ") != std::string::npos) {
            total += size;
        }
    }
    return total;
}

// The read and output buffers, each page-aligned, to their last page: what
// must be locked and out of dumps.
constexpr long pages_kib(std::size_t bytes) {
    return static_cast<long>((bytes + 4095) / 4096 * 4);
}
constexpr long buffers_kib =
    pages_kib(sizeof(acctoken::RecordReader)) + pages_kib(sizeof(acctoken::TokenOutput));

bool root() {
    return geteuid() == 0;
}

TEST(Guard, NoCoreDumpAndBuffersLockedOutOfDumps) {
    if (read_file("/proc/sys/kernel/core_pattern").rfind('|', 0) == 0) {
        GTEST_SKIP() << "cores go to a program here (core_pattern is a pipe): none to look for";
    }
    char folder[] = "/tmp/acctoken-core-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    Start how;
    how.folder = folder;
    Child child = start(how);
    send(child, "alice\tcorrect horse battery staple\n");
    EXPECT_EQ(receive(child.out, 65), token_of("alice", "correct horse battery staple") + "\n");

    rlimit memlock{};
    getrlimit(RLIMIT_MEMLOCK, &memlock);
    if (locking_works &&
        (root() || memlock.rlim_cur >= static_cast<rlim_t>(buffers_kib + 8) * 1024)) {
        EXPECT_EQ(status_kib(child.pid, "VmLck"), buffers_kib);
    } else {
        std::printf("locking not checked: RLIMIT_MEMLOCK %llu, or a sanitizer\n",
                    static_cast<unsigned long long>(memlock.rlim_cur));
    }
    if (root()) {  // smaps of a process that is not dumpable
        if (sanitized) {
            EXPECT_GE(undumped_kib(child.pid), buffers_kib);
        } else {
            EXPECT_EQ(undumped_kib(child.pid), buffers_kib);
        }
    }
    // The core limit of the running process itself, soft and hard.
    std::istringstream limits(read_file("/proc/" + std::to_string(child.pid) + "/limits"));
    std::string core_limit;
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max core file size", 0) == 0) {
            std::istringstream words(line.substr(18));
            std::string soft, hard;
            words >> soft >> hard;
            core_limit = soft + " " + hard;
        }
    }
    EXPECT_EQ(core_limit, "0 0");

    kill(child.pid, SIGQUIT);
    const Ended ended = finish(child);
    ASSERT_TRUE(WIFSIGNALED(ended.status));
    EXPECT_EQ(WTERMSIG(ended.status), SIGQUIT);
    EXPECT_FALSE(WCOREDUMP(ended.status));
    DIR* listing = opendir(folder);
    ASSERT_NE(listing, nullptr);
    for (const dirent* entry; (entry = readdir(listing)) != nullptr;) {
        const std::string entry_name = entry->d_name;
        EXPECT_TRUE(entry_name == "." || entry_name == "..")
            << "left in the folder: " << entry_name;
    }
    closedir(listing);
    rmdir(folder);
}

TEST(Guard, AnotherProcessOfItsUserCannotReadItsMemory) {
    if (!root()) {
        GTEST_SKIP() << "needs root, to run both processes as another user";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Start how;
    how.uid = nobody->pw_uid;
    Child child = start(how);
    send(child, "alice\tpw\n");
    ASSERT_EQ(receive(child.out, 65).size(), 65u);

    const pid_t reader = fork();
    if (reader == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
            _exit(126);
        }
        const int fd = open(("/proc/" + std::to_string(child.pid) + "/mem").c_str(), O_RDONLY);
        _exit(fd >= 0 ? 0 : errno == EACCES ? 1 : 2);
    }
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
        << "/proc/PID/mem: 0 opened, 1 EACCES, 2 another error: " << WEXITSTATUS(status);
    EXPECT_EQ(exit_status(finish(child)), 0);
}

std::string random_letters(std::mt19937& random, std::size_t length) {
    std::string text(length, ' ');
    for (char& c : text) {
        c = static_cast<char>('a' + random() % 26);
    }
    return text;
}

void add_windows(const std::string& text, std::unordered_set<std::uint64_t>& windows) {
    for (std::size_t i = 0; i + 8 <= text.size(); ++i) {
        std::uint64_t window;
        std::memcpy(&window, text.data() + i, sizeof window);
        windows.insert(window);
    }
}

// How many 8-byte windows of the set lie in the writable memory of pid.
std::size_t windows_in_memory(pid_t pid, const std::unordered_set<std::uint64_t>& windows) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = open((proc + "/mem").c_str(), O_RDONLY);
    if (mem < 0) {
        ADD_FAILURE() << "cannot open " << proc << "/mem: " << std::strerror(errno);
        return 0;
    }
    std::istringstream maps(read_file(proc + "/maps"));
    std::size_t found = 0;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t first = 0, end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &first, &end, permissions) != 3 ||
            permissions[0] != 'r' || permissions[1] != 'w' || end - first > (64u << 20)) {
            continue;  // only what it wrote; the shadow of a sanitizer is no buffer of its own
        }
        std::vector<unsigned char> bytes(end - first);
        if (pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(first)) !=
            static_cast<ssize_t>(bytes.size())) {
            continue;  // such as [vvar]
        }
        for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) {
            std::uint64_t window;
            std::memcpy(&window, bytes.data() + i, sizeof window);
            found += windows.count(window);
        }
    }
    close(mem);
    return found;
}

// A program that drives acctoken-batch sends record A, reads its token,
// then B and its token. While it waits for more, nothing of A or B, or of
// their tokens, may be left in its memory.
TEST(Guard, NothingOfARecordStaysOnceItsTokenIsOut) {
#if ACCTOKEN_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps locals in stack of its own, which no clear reaches";
#endif
    if (!root()) {
        GTEST_SKIP() << "needs root, to read the memory of a process that is not dumpable";
    }
    std::mt19937 random(14);
    for (const bool null : {false, true}) {
        for (const std::size_t phrase_length :
             {std::size_t{20}, std::size_t{1023}, std::size_t{131071}}) {
            for (const bool split : {false, true}) {
                SCOPED_TRACE(std::string(null ? "--null" : "lines") + ", phrase of " +
                             std::to_string(phrase_length) + (split ? ", split reads" : ""));
                Start how;
                if (null) {
                    how.args = {"--null"};
                }
                Child child = start(how);
                std::unordered_set<std::uint64_t> windows;
                for (int n = 0; n < 2; ++n) {
                    // A long phrase, then a short one: the second must not
                    // leave the first's tail behind.
                    const std::string identifier = random_letters(random, 16);
                    const std::string phrase = random_letters(random, n == 0 ? phrase_length : 12);
                    const std::string token = token_of(identifier, phrase);
                    add_windows(identifier, windows);
                    add_windows(phrase, windows);
                    add_windows(token, windows);
                    const std::string record = null ? identifier + '\0' + phrase + '\0'
                                                    : identifier + '\t' + phrase + '\n';
                    const std::size_t half = split ? record.size() / 2 : record.size();
                    send(child, record.substr(0, half));
                    if (split) {
                        wait_for_read(child.pid);
                        send(child, record.substr(half));
                    }
                    EXPECT_EQ(receive(child.out, 65), token + "\n");
                }
                wait_for_read(child.pid);
                EXPECT_EQ(windows_in_memory(child.pid, windows), 0u);
                EXPECT_EQ(exit_status(finish(child)), 0);
            }
        }
    }
}

// The records of the descriptor cases, and their tokens.
std::string numbered_lines(int count) {
    std::string lines;
    for (int n = 0; n < count; ++n) {
        lines += "user" + std::to_string(n) + "\tphrase " + std::to_string(n) + "\n";
    }
    return lines;
}

std::string numbered_tokens(int count) {
    std::string tokens;
    for (int n = 0; n < count; ++n) {
        tokens += token_of("user" + std::to_string(n), "phrase " + std::to_string(n)) + "\n";
    }
    return tokens;
}

// A parent may leave standard input or output non-blocking: the run waits
// for them instead of failing.
TEST(Guard, NonBlockingDescriptorsGiveEveryToken) {
    {
        Start how;
        how.nonblocking_input = true;
        Child child = start(how);
        const std::string lines = numbered_lines(300);
        for (std::size_t at = 0; at < lines.size(); at += 1000) {  // in bursts, torn lines too
            send(child, lines.substr(at, 1000));
            std::this_thread::sleep_for(2ms);
        }
        const Ended ended = finish(child);
        EXPECT_EQ(exit_status(ended), 0) << ended.err;
        EXPECT_EQ(ended.out, numbered_tokens(300));
    }
    {
        Start how;
        how.nonblocking_output = true;
        Child child = start(how);
        fcntl(child.out, F_SETPIPE_SZ, 4096);
        // Far more tokens than the pipe holds, even once the child has
        // enlarged it to 1 MiB.
        send(child, numbered_lines(20000));
        close(child.in);
        child.in = -1;
        std::this_thread::sleep_for(200ms);  // the pipe stays full a while
        const Ended ended = finish(child);
        EXPECT_EQ(exit_status(ended), 0) << ended.err;
        EXPECT_EQ(ended.out, numbered_tokens(20000));
    }
}

// Where the tokens go into a pipe, it is enlarged to 1 MiB.
TEST(Guard, OutputPipeIsEnlarged) {
    if (!root() && std::stoi(read_file("/proc/sys/fs/pipe-max-size")) < 1 << 20) {
        GTEST_SKIP() << "pipes of 1 MiB are for root only here";
    }
    Start how;
    Child child = start(how);
    send(child, "alice\tpw\n");
    ASSERT_EQ(receive(child.out, 65).size(), 65u);  // it has begun writing
    EXPECT_EQ(fcntl(child.out, F_GETPIPE_SZ), 1 << 20);
    EXPECT_EQ(exit_status(finish(child)), 0);
}

// A closed standard input or output must not be taken by a FILE, which
// would then be read twice or written into.
TEST(Guard, ClosedStandardDescriptorsAreNotTakenByAFile) {
    char name[] = "/tmp/acctoken-guard-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string records = numbered_lines(2);
    ASSERT_EQ(write(fd, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    close(fd);
    const struct {
        const char* what;
        bool close_input;
        bool close_output;
        std::vector<std::string> args;
        const char* out;  // expected tokens
        const char* err;
    } cases[] = {
        {"FILE - <&-",
         true,
         false,
         {name, "-"},
         "file",
         "acctoken-batch: -: read error: Bad file descriptor\n"},
        {"FILE >&-", false, true, {name}, "", "acctoken-batch: write error: Bad file descriptor\n"},
        {"<&- alone", true, false, {}, "", "acctoken-batch: -: read error: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        Start how;
        how.args = c.args;
        how.close_input = c.close_input;
        how.close_output = c.close_output;
        Child child = start(how);
        const Ended ended = finish(child);
        EXPECT_EQ(exit_status(ended), 74) << c.what;
        EXPECT_EQ(ended.out, std::string(c.out) == "file" ? numbered_tokens(2) : "") << c.what;
        EXPECT_EQ(ended.err, c.err) << c.what;
    }
    EXPECT_EQ(read_file(name), records) << "the FILE was written into";
    unlink(name);
}

// Where a descriptor of the running process leads.
std::string descriptor_target(pid_t pid, int fd) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

// Closed at start, descriptors 0 and 2 are open on /dev/null while the run
// goes on, so that no FILE it opens can take their place.
TEST(Guard, ClosedStandardDescriptorsAreOpenOnDevNull) {
    if (!root()) {
        GTEST_SKIP() << "needs root, to read the descriptors of a process that is not dumpable";
    }
    char folder[] = "/tmp/acctoken-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/records";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Start how;
    how.args = {fifo};
    how.close_input = true;
    how.close_errors = true;
    Child child = start(how);
    // It waits to open the FIFO until a writer comes: its descriptors are
    // set up by then.
    const std::string opening = std::to_string(SYS_openat) + ' ';
    const std::string syscall_file = "/proc/" + std::to_string(child.pid) + "/syscall";
    for (int tries = 0; tries < 5000 && read_file(syscall_file).rfind(opening, 0) != 0; ++tries) {
        std::this_thread::sleep_for(1ms);
    }
    if (read_file(syscall_file).rfind(opening, 0) != 0) {
        kill(child.pid, SIGKILL);
        finish(child);
        FAIL() << "it never opened the FIFO";
    }
    EXPECT_EQ(descriptor_target(child.pid, 0), "/dev/null");
    EXPECT_EQ(descriptor_target(child.pid, 2), "/dev/null");
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string record = "alice\tpw\n";
    ASSERT_EQ(write(writer, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    close(writer);
    const Ended ended = finish(child);
    EXPECT_EQ(exit_status(ended), 0);
    EXPECT_EQ(ended.out, token_of("alice", "pw") + "\n");
    unlink(fifo.c_str());
    rmdir(folder);
}

// With 2>&1, the tokens of the records before a refusal come before its
// message; a name cannot make a message of more than one line.
TEST(Guard, MessagesComeAfterTheTokensAndStayOneLine) {
    Start merged;
    merged.errors_to_output = true;
    Child child = start(merged);
    send(child, numbered_lines(3) + "no tab\n");
    const Ended refused = finish(child);
    EXPECT_EQ(exit_status(refused), 65);
    EXPECT_EQ(refused.out,
              numbered_tokens(3) + "acctoken-batch: -:4: no TAB between identifier and phrase\n");

    for (const char* name : {"x\nacctoken-batch: forged line", "x\rforged", "x\x1b[2Jforged"}) {
        Start how;
        how.args = {name};
        Child named = start(how);
        const Ended ended = finish(named);
        EXPECT_EQ(exit_status(ended), 66);
        ASSERT_FALSE(ended.err.empty());
        const std::string line = ended.err.substr(0, ended.err.size() - 1);
        EXPECT_EQ(ended.err.back(), '\n');
        for (const char c : line) {
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << ended.err;
        }
    }
    Start odd;
    odd.args = {"a\tb\x7f"};
    Child escaped = start(odd);
    EXPECT_EQ(finish(escaped).err, "acctoken-batch: a\\tb\\x7f: No such file or directory\n");
}

// Whether the terminal's echo is as wanted within a few seconds.
bool echo_becomes(int master, bool on) {
    for (int tries = 0; tries < 2000; ++tries) {
        termios now{};
        if (tcgetattr(master, &now) == 0 && ((now.c_lflag & ECHO) != 0) == on) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The state letter of /proc/PID/stat: 'T' when stopped.
char process_state(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// acctoken-batch in the foreground of a terminal of its own, as a shell
// starts it: a session on a pty whose leader (the shell) waits for it, in
// a process group of its own that stop signals may stop. The shell exits
// with its status, or 128 and the signal that ended it.
struct OnTerminal {
    int master = -1;
    pid_t shell = -1;
    pid_t batch_pid = -1;
};

OnTerminal start_on_terminal(termios& before) {
    OnTerminal run;
    int go[2];     // the child starts once the terminal's settings are taken
    int child[2];  // the shell says which process is acctoken-batch
    if (pipe(go) != 0 || pipe(child) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    run.shell = forkpty(&run.master, nullptr, nullptr, nullptr);
    if (run.shell == 0) {
        close(go[1]);
        close(child[0]);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) {
            _exit(127);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDIN_FILENO, getpid());
            for (int signo : {SIGTTOU, SIGINT, SIGTERM, SIGTSTP}) {
                signal(signo, SIG_DFL);
            }
            char* argv[] = {const_cast<char*>(batch), nullptr};
            char* envp[] = {nullptr};
            execve(batch, argv, envp);
            _exit(127);
        }
        setpgid(pid, pid);
        if (write(child[1], &pid, sizeof pid) != sizeof pid) {
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(go[0]);
    close(child[1]);
    tcgetattr(run.master, &before);
    EXPECT_EQ(write(go[1], "", 1), 1);
    close(go[1]);
    EXPECT_EQ(read(child[0], &run.batch_pid, sizeof run.batch_pid),
              static_cast<ssize_t>(sizeof run.batch_pid));
    close(child[0]);
    return run;
}

// Typed records are not shown, and the terminal is as it was after the run,
// whether it ends at Ctrl-D, by SIGINT or by SIGTERM, and after it has been
// stopped and continued on the way, when echo must be off again.
TEST(Guard, TerminalEchoIsOffWhileReadingAndRestored) {
    enum class End { ctrl_d, sigint, sigterm, stop_then_ctrl_d };
    for (const End end : {End::ctrl_d, End::sigint, End::sigterm, End::stop_then_ctrl_d}) {
        SCOPED_TRACE(end == End::ctrl_d    ? "Ctrl-D"
                     : end == End::sigint  ? "SIGINT"
                     : end == End::sigterm ? "SIGTERM"
                                           : "stopped, continued, then Ctrl-D");
        termios before{};
        const OnTerminal run = start_on_terminal(before);
        ASSERT_GT(run.batch_pid, 0);
        ASSERT_NE(before.c_lflag & ECHO, 0u);
        std::string seen;
        ASSERT_TRUE(wait_for_text(run.master, "echo off", seen)) << seen;
        termios reading{};
        tcgetattr(run.master, &reading);
        EXPECT_EQ(reading.c_lflag & ECHO, 0u);

        const std::string token = token_of("alice", "typed phrase");
        ASSERT_EQ(write(run.master, "alice\ttyped phrase\n", 19), 19);
        EXPECT_TRUE(wait_for_text(run.master, token, seen)) << seen;
        EXPECT_EQ(seen.find("typed phrase"), std::string::npos) << "echoed: " << seen;

        int expected_status = 0;
        if (end == End::stop_then_ctrl_d) {
            // Stopped, the terminal is the shell's again, echo and all.
            kill(run.batch_pid, SIGTSTP);
            for (int tries = 0; tries < 2000 && process_state(run.batch_pid) != 'T'; ++tries) {
                std::this_thread::sleep_for(1ms);
            }
            EXPECT_EQ(process_state(run.batch_pid), 'T') << "SIGTSTP did not stop it";
            EXPECT_TRUE(echo_becomes(run.master, true)) << "echo stays off while stopped";
            kill(run.batch_pid, SIGCONT);
            EXPECT_TRUE(echo_becomes(run.master, false)) << "echo is not off again once continued";
            const std::string again = token_of("bob", "typed again");
            const std::string line = "bob\ttyped again\n";
            ASSERT_EQ(write(run.master, line.data(), line.size()),
                      static_cast<ssize_t>(line.size()));
            EXPECT_TRUE(wait_for_text(run.master, again, seen)) << seen;
            EXPECT_EQ(seen.find("typed again"), std::string::npos) << "echoed: " << seen;
        }
        if (end == End::sigint || end == End::sigterm) {
            const int signo = end == End::sigint ? SIGINT : SIGTERM;
            kill(run.batch_pid, signo);
            expected_status = 128 + signo;
        } else {
            ASSERT_EQ(write(run.master, "\x04", 1), 1);
        }
        int status = 0;
        waitpid(run.shell, &status, 0);
        wait_for_text(run.master, "\x01", seen);  // the rest of what it wrote
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), expected_status) << seen;
        termios after{};
        ASSERT_EQ(tcgetattr(run.master, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        close(run.master);
    }
}

}  // namespace
