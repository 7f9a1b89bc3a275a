// The token loop of acctoken-batch in this process, between pipes: a full
// output buffer, the flush before each wait for input, reads and writes cut
// short by signals, and the buffers left zeroed as records and tokens are
// done.
#include "batch/tokens.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "batch/reader.h"
#include "lanes_param.h"
#include "token/derive.h"

namespace acctoken {
namespace {

RecordReader reader;  // half a megabyte: not for the stack
TokenOutput output;

// The identifier of record n, and its line; its phrase is "p".
std::string identifier(int n) {
    std::string text(1, 'u');
    text += std::to_string(n);
    return text;
}

std::string numbered_lines(int count) {
    std::string lines;
    for (int n = 0; n < count; ++n) {
        lines += identifier(n);
        lines += "\tp\n";
    }
    return lines;
}

std::string numbered_tokens(int count) {
    std::string tokens;
    for (int n = 0; n < count; ++n) {
        char token[65];
        derive_token(identifier(n).c_str(), "p", token);
        tokens += token;
        tokens += '\n';
    }
    return tokens;
}

void write_all_to(int fd, const std::string& bytes) {
    int error = 0;
    ASSERT_TRUE(write_all(fd, bytes.data(), bytes.size(), error)) << std::strerror(error);
}

// Everything fd gives until its writer closes it.
std::string read_to_end(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return bytes;
        }
    }
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        read_end = ends[0];
        write_end = ends[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_read() {
        if (read_end >= 0) {
            close(read_end);
        }
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) {
            close(write_end);
        }
        write_end = -1;
    }
};

// The loop over one input, on a thread of its own; its outcome, once it has
// ended. A loop that does not end in time fails the whole test program: it
// cannot be stopped, and it holds the buffers.
class Loop {
  public:
    Loop(int input, int out, bool keyed = false) {
        begin_tokens(output, out);
        thread_ = std::thread([this, input, keyed] {
            thread_id_ = static_cast<pid_t>(syscall(SYS_gettid));
            begin_records(reader, RecordFormat::lines, keyed);
            outcome_ = write_tokens(input, reader, output);
            int error = 0;
            flushed_ = flush_tokens(output, error);
            ended_.set_value();
        });
    }
    ~Loop() {
        if (thread_.joinable()) {
            join();
        }
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    pthread_t handle() { return thread_.native_handle(); }
    // The kernel's number of the loop's thread, once it has started.
    pid_t thread_id() const {
        while (thread_id_.load() == 0) {
            std::this_thread::yield();
        }
        return thread_id_.load();
    }
    TokensOutcome join() {
        if (ended_.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the token loop did not end within 30 s";
            std::fflush(stdout);
            _exit(1);
        }
        thread_.join();
        EXPECT_TRUE(flushed_);
        return outcome_;
    }

  private:
    TokensOutcome outcome_{};
    bool flushed_ = false;
    std::atomic<pid_t> thread_id_{0};
    std::promise<void> ended_;
    std::thread thread_;
};

// The token loop, once with each lane engine (none included): the tokens
// of the lanes are written into the places kept for them in the output.
class Tokens : public WithEachLanes {};
ACCTOKEN_INSTANTIATE_FOR_EACH_LANES(Tokens);

// An unlinked temporary file holding bytes, at its start.
int file_holding(const std::string& bytes) {
    char name[] = "/tmp/acctoken-tokens-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    write_all_to(fd, bytes);
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// More tokens than the output buffer holds, from records that all come in
// one read: the buffer must be written out whenever it is full.
TEST_P(Tokens, MoreTokensThanTheBufferHoldsFromOneRead) {
    const int count = static_cast<int>(2 * sizeof output.buffer / 65 + 1);  // two buffers and more
    const std::string lines = numbered_lines(count);
    ASSERT_LT(lines.size(), reader_buffer_size / 2);  // one read takes it all
    const int input = file_holding(lines);
    Pipe out;
    std::string received;
    std::thread drain([&] { received = read_to_end(out.read_end); });
    {
        Loop loop(input, out.write_end);
        EXPECT_EQ(loop.join().status, TokensStatus::done);
    }
    out.close_write();
    drain.join();
    EXPECT_EQ(received, numbered_tokens(count));
    close(input);
}

// Keyed lines from one read, more than the buffer holds, with keys of each
// length in turn: among them, batches of records that arrive within a few
// lines of the buffer's end. Each must find room for every line's key,
// TAB, token and line end, or have the buffer written out first.
TEST_P(Tokens, KeyedLinesOfEveryLengthFillTheBuffer) {
    for (std::size_t key_length = 1; key_length <= 70; ++key_length) {
        const std::size_t line = key_length + 66;
        std::string lines;
        std::string expected;
        for (std::size_t n = 0; n < sizeof output.buffer / line + 200; ++n) {
            std::string key = std::to_string(n);
            key.insert(0, key_length - std::min(key_length, key.size()), 'k');
            const std::string id = identifier(static_cast<int>(n % 100));
            lines += key + "\t" + id + "\tp\n";
            char token[65];
            derive_token(id.c_str(), "p", token);
            expected += key + "\t" + token + "\n";
        }
        ASSERT_LT(lines.size(), reader_buffer_size);  // one read takes it all
        const int input = file_holding(lines);
        Pipe out;
        std::string received;
        std::thread drain([&] { received = read_to_end(out.read_end); });
        {
            Loop loop(input, out.write_end, true);
            EXPECT_EQ(loop.join().status, TokensStatus::done);
        }
        out.close_write();
        drain.join();
        ASSERT_EQ(received, expected) << "keys of " << key_length << " bytes";
        close(input);
    }
}

// Whether fd has something to read within a few seconds.
bool readable_soon(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 5000) == 1;
}

// A program that sends one record and waits for its token must get it
// before it sends anything more.
TEST_P(Tokens, EachTokenIsOutBeforeMoreInputIsAwaited) {
    Pipe in;
    Pipe out;
    Loop loop(in.read_end, out.write_end);
    for (int n = 0; n < 3; ++n) {
        write_all_to(in.write_end, identifier(n) + "\tp\n");
        if (!readable_soon(out.read_end)) {
            in.close_write();  // so that the loop ends
            FAIL() << "no token for record " << n << " while the loop waits for more";
        }
        char line[65];
        ASSERT_EQ(read(out.read_end, line, sizeof line), 65);
        EXPECT_EQ(std::string(line, 65),
                  numbered_tokens(n + 1).substr(65 * static_cast<std::size_t>(n)));
    }
    in.close_write();
    EXPECT_EQ(loop.join().status, TokensStatus::done);
}

std::atomic<int> signals_seen{0};
extern "C" void count_signal(int) {
    signals_seen.fetch_add(1, std::memory_order_relaxed);
}

// Whether the thread waits in read, as /proc says of it.
bool waits_in_read(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string number;
    file >> number;
    return number == std::to_string(SYS_read);
}

// A read that a signal interrupts (EINTR) is made again: nothing is lost,
// and the loop does not end there.
TEST(TokensSignals, InterruptedReadsAreMadeAgain) {
    struct sigaction action {};
    action.sa_handler = count_signal;  // no SA_RESTART: read sees EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    const int before = signals_seen.load();
    Pipe in;
    Pipe out;
    Loop loop(in.read_end, out.write_end);
    std::string received;
    for (int n = 0; n < 20; ++n) {
        // It has sent the last token and waits for more: in read, as /proc
        // says where it can (not of a thread of an emulated process).
        for (int tries = 0; tries < 100 && !waits_in_read(loop.thread_id()); ++tries) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        pthread_kill(loop.handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        write_all_to(in.write_end, identifier(n) + "\tp\n");
        char line[65];
        ASSERT_TRUE(readable_soon(out.read_end)) << "no token for record " << n;
        ASSERT_EQ(read(out.read_end, line, sizeof line), 65);
        received.append(line, sizeof line);
    }
    in.close_write();
    EXPECT_EQ(loop.join().status, TokensStatus::done);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(received, numbered_tokens(20));
    EXPECT_EQ(signals_seen.load() - before, 20);
}

// Reads and writes that a signal cuts short (EINTR, or a partial write into
// a pipe of one page) lose and repeat nothing.
TEST(TokensSignals, SignalsCutReadsAndWritesShortAndNothingIsLost) {
    struct sigaction action {};
    action.sa_handler = count_signal;  // no SA_RESTART: read and write see EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    Pipe in;
    Pipe out;
    ASSERT_GE(fcntl(out.write_end, F_SETPIPE_SZ, 4096), 0);
    const std::string lines = numbered_lines(3000);
    std::string received;
    std::atomic<bool> done{false};
    {
        Loop loop(in.read_end, out.write_end);
        const pthread_t target = loop.handle();
        std::thread signaller([&] {
            while (!done.load()) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::thread drain([&] {
            char buffer[1000];  // slowly, so that the writer waits in write
            for (ssize_t n; (n = read(out.read_end, buffer, sizeof buffer)) != 0;) {
                if (n > 0) {
                    received.append(buffer, static_cast<std::size_t>(n));
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }
        });
        for (std::size_t at = 0; at < lines.size(); at += 700) {  // torn lines, waits between
            write_all_to(in.write_end, lines.substr(at, 700));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        in.close_write();
        EXPECT_EQ(loop.join().status, TokensStatus::done);
        out.close_write();
        drain.join();
        done = true;
        signaller.join();
    }
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(received, numbered_tokens(3000));
    EXPECT_GT(signals_seen.load(), 10);
}

// Every record is zeroed once its token is made, what a move to the
// buffer's front leaves behind too, and every token once written: after a
// first input read in small pieces and a shorter second one, nothing of
// either is left in the read buffer, the output buffer or the lanes.
TEST_P(Tokens, BuffersHoldNothingOnceTheTokensAreOut) {
    explicit_bzero(reader.buffer, sizeof reader.buffer);
    Pipe out;
    std::string received;
    std::thread drain([&] { received = read_to_end(out.read_end); });
    // Long records in pieces that end inside them: each read moves a record's
    // start to the buffer's front, from further up than the next input reaches.
    std::string long_lines;
    for (int n = 0; n < 50; ++n) {
        long_lines += identifier(n) + std::string(300, 'i') + "\t" + std::string(300, 'p') + "\n";
    }
    std::string long_tokens;
    for (int n = 0; n < 50; ++n) {
        char token[65];
        derive_token((identifier(n) + std::string(300, 'i')).c_str(), std::string(300, 'p').c_str(),
                     token);
        long_tokens += std::string(token) + "\n";
    }
    for (const auto& [lines, piece] : {std::pair{long_lines, std::size_t{450}},
                                       std::pair{numbered_lines(30), std::size_t{5000}}}) {
        Pipe in;
        Loop loop(in.read_end, out.write_end);
        for (std::size_t at = 0; at < lines.size(); at += piece) {
            write_all_to(in.write_end, lines.substr(at, piece));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        in.close_write();
        EXPECT_EQ(loop.join().status, TokensStatus::done);
    }
    out.close_write();
    drain.join();
    EXPECT_EQ(received, long_tokens + numbered_tokens(30));
    for (std::size_t i = 0; i < sizeof reader.buffer; ++i) {
        ASSERT_EQ(reader.buffer[i], '\0') << "read buffer, byte " << i;
    }
    for (std::size_t i = 0; i < sizeof output.buffer; ++i) {
        ASSERT_EQ(output.buffer[i], '\0') << "output buffer, byte " << i;
    }
    for (const TokenGroup& group : output.lanes.groups) {
        const auto* rows = &group.messages.rows[0][0];
        for (std::size_t i = 0; i < sizeof group.messages.rows; ++i) {
            ASSERT_EQ(rows[i], 0) << "lanes, joined texts, byte " << i;
        }
        const auto* digests = &group.digests[0][0];
        for (std::size_t i = 0; i < sizeof group.digests; ++i) {
            ASSERT_EQ(digests[i], 0) << "lanes, digests, byte " << i;
        }
    }
}

}  // namespace
}  // namespace acctoken
