// After derive_token returns, nothing of the phrase or of the text it joined
// may be left in the stack below its caller: not in its named buffers, nor
// in the message words and spilled registers of the compress; nor in a
// register. The same holds for the token lanes, the token loop of
// acctoken-batch and the C library's calls.
//
// The secrets are drawn at run time on a thread of their own
// (stack_scan.h). Each call runs far below this test's frames (below a pad)
// over freshly painted stack, and is looked after twice: once with nothing
// in between the call and the scan, where what its frames left shows as it
// is; once with a signal handled on the same stack right after the call,
// whose frame covers much of that but holds every register the kernel
// saved. The registers themselves are taken right after the call, each as
// the call promises of them (stack_scan.h's Registers): the vector code of
// the digest and the lanes clears its own vector registers, the calls that
// programs make clear all.
//
// Built more ways (tests/CMakeLists.txt): over the derivation, digest,
// lanes, token loop and C library at -O0; over the installed libraries
// alone, linked with lazy binding as a program is by default, where the
// first call of each C library function would have the dynamic linker's
// resolver save the registers in the stack; and for the C library's calls
// alone, over libacctoken.a with each engine and compress, and over
// libacctoken.so.1 linked lazily, with the ones it chooses.
//
//   ACCTOKEN_STACK_TEST_DERIVE_ONLY  derive_token alone
//   ACCTOKEN_STACK_TEST_C_LIBRARY    the C library's calls too
//   ACCTOKEN_STACK_TEST_C_ONLY       the C library's calls alone
//   ACCTOKEN_STACK_TEST_SHARED       ... over the shared library, whose
//                                    choice of code the test cannot set
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "digest/bytes.h"
#include "sanitizer.h"
#include "stack_scan.h"
#include "token/derive.h"
#define ACCTOKEN_STACK_TEST_BATCH !(ACCTOKEN_STACK_TEST_DERIVE_ONLY || ACCTOKEN_STACK_TEST_C_ONLY)
#if ACCTOKEN_STACK_TEST_BATCH
#include "batch/reader.h"
#include "batch/tokens.h"
#include "digest/compress.h"
#include "digest/md5.h"
#include "token/lanes_group.h"
#endif
#if !ACCTOKEN_STACK_TEST_SHARED
#include "compress_param.h"
#endif
#if !ACCTOKEN_STACK_TEST_DERIVE_ONLY && !ACCTOKEN_STACK_TEST_SHARED
#include "lanes_param.h"
#endif
#if ACCTOKEN_STACK_TEST_C_LIBRARY || ACCTOKEN_STACK_TEST_C_ONLY
#include "c/acctoken.h"
#endif

extern "C" {
std::uint64_t acctoken_test_general[16];
alignas(64) unsigned char acctoken_test_state[16384];
std::uint64_t acctoken_test_state_mask;
unsigned char acctoken_test_has_xsave;
}

namespace acctoken {

void testing::clear_taken_registers() {
    std::memset(acctoken_test_general, 0, sizeof acctoken_test_general);
    std::memset(acctoken_test_state, 0, sizeof acctoken_test_state);
#if defined(__x86_64__)
    // What XSAVE may store: the state that the OS saves, by XCR0.
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    acctoken_test_has_xsave = (ecx & (1u << 27)) != 0 ? 1 : 0;
    if (acctoken_test_has_xsave != 0) {
        unsigned low = 0;
        unsigned high = 0;
        asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        acctoken_test_state_mask = std::uint64_t{high} << 32 | low;
        __cpuid_count(0xd, 0, eax, ebx, ecx, edx);
        EXPECT_LE(ebx, sizeof acctoken_test_state) << "the XSAVE area is larger than its copy";
    }
#endif
}

void testing::secret_token(const std::string& identifier, const std::string& phrase,
                           char (&token)[65]) {
#if ACCTOKEN_STACK_TEST_SHARED
    acctoken_token_str(identifier.c_str(), phrase.c_str(), token);
#else
    derive_token(identifier.c_str(), phrase.c_str(), token);
#endif
}

std::vector<unsigned char> testing::taken_registers(Registers which) {
    if (which == Registers::none) {
        return {};
    }
    const std::size_t general = which == Registers::all ? sizeof acctoken_test_general : 0;
    std::vector<unsigned char> bytes(general + sizeof acctoken_test_state);
    std::memcpy(bytes.data(), acctoken_test_general, general);
    std::memcpy(bytes.data() + general, acctoken_test_state, sizeof acctoken_test_state);
    return bytes;
}

namespace {

using namespace testing;

// Overwrites the stack below its caller with paint: whatever an earlier test
// left there must not be taken for the call's remains.
[[gnu::noinline]] void paint_stack() {
    unsigned char area[scanned_size];
    std::memset(area, paint, sizeof area);
    asm volatile("" : : "r"(area) : "memory");  // the stores must happen
}

extern "C" void ignore_signal(int) {}

// Runs call below a pad, takes the registers right after it, and sets top
// to the lowest address of the pad: the top of the stack that the call
// used.
template <typename Call>
[[gnu::noinline]] void run_below_pad(const Call& call, std::uintptr_t& top, Then then) {
    alignas(16) unsigned char pad[pad_size];
    asm volatile("" : : "r"(pad) : "memory");  // the pad must be in the frame
    top = reinterpret_cast<std::uintptr_t>(pad);
    paint_stack();
    call();
    take_registers();
    if (then == Then::signal) {
        raise(SIGUSR1);
    }
}

struct Remains {
    std::size_t found;                 // windows and words of the secrets still there
    std::size_t depth_used;            // how far below the pad the stack was written
    std::vector<unsigned char> stack;  // below the pad, its deepest byte first
};

// Runs call below the pad and looks in the stack below it, and in the
// registers that the call promises to clear, for any of the secrets.
template <typename Call>
Remains remains_of(const Call& call, const Secrets& secrets, Then then, Registers registers) {
    struct sigaction handler {};
    handler.sa_handler = ignore_signal;
    sigemptyset(&handler.sa_mask);
    struct sigaction previous {};
    sigaction(SIGUSR1, &handler, &previous);
    clear_taken_registers();
    std::uintptr_t top = 0;
    run_below_pad(call, top, then);
    sigaction(SIGUSR1, &previous, nullptr);
    const char* const after = then == Then::signal ? ", after a signal" : ", right after the call";
    Remains remains{0, 0, {}};
    remains.found += secrets_in(taken_registers(registers), secrets, [after](std::size_t i) {
        return "in the registers, at byte " + std::to_string(i) + " of their copy" + after;
    });
    const std::uintptr_t bottom = top - scanned_size;
    const std::vector<unsigned char> stack = read_memory(bottom, scanned_size);
    remains.found += secrets_in(stack, secrets, [&stack, after](std::size_t i) {
        return std::to_string(stack.size() - i) + " bytes below the caller" + after;
    });
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (stack[i] != paint) {
            remains.depth_used = stack.size() - i;
            break;
        }
    }
    remains.stack = stack;
    return remains;
}

// The call, looked after as the header says: right after it with nothing
// in between, then again after a signal, which saves the registers in the
// stack, where the call promises them clear. The scans must have covered
// all that it used.
template <typename Call>
void expect_nothing_left(const Call& call, const Secrets& secrets, Registers registers) {
    const Remains plain = remains_of(call, secrets, Then::nothing, registers);
    EXPECT_EQ(plain.found, 0u);
    EXPECT_GT(plain.depth_used, 0u);
    EXPECT_LT(plain.depth_used, scanned_size);
    if (registers != Registers::none) {
        const Remains signalled = remains_of(call, secrets, Then::signal, Registers::none);
        EXPECT_EQ(signalled.found, 0u);
        EXPECT_LT(signalled.depth_used, scanned_size);
    }
    std::printf("stack used below the caller: %zu bytes\n", plain.depth_used);
}

// Only the registers, for the vector code that clears its own but leaves
// its stack to its caller to clear.
template <typename Call>
void expect_no_secret_in_registers(const Call& call, const Secrets& secrets, Registers registers) {
    clear_taken_registers();
    std::uintptr_t top = 0;
    run_below_pad(call, top, Then::nothing);
    EXPECT_EQ(secrets_in(taken_registers(registers), secrets,
                         [](std::size_t i) {
                             return "in the registers, at byte " + std::to_string(i) +
                                    " of their copy";
                         }),
              0u);
}

#if !ACCTOKEN_STACK_TEST_SHARED
class NothingLeftOnTheStack : public WithEachCompress {
  protected:
    void SetUp() override {
#if ACCTOKEN_TEST_ASAN
        GTEST_SKIP() << "AddressSanitizer keeps locals in stack of its own and poisons the "
                        "rest: the scan would see neither";
#endif
        WithEachCompress::SetUp();
    }
};
ACCTOKEN_INSTANTIATE_FOR_EACH_COMPRESS(NothingLeftOnTheStack);
#endif

#if !ACCTOKEN_STACK_TEST_C_ONLY
TEST_P(NothingLeftOnTheStack, AfterDeriveToken) {
    const Secrets secrets = make_secrets({{1}});
    const MarkedRecord& record = secrets.records[0];
    static char token[65];  // not on the stack: it is the output
    expect_nothing_left(
        [&record] { derive_token(record.identifier.c_str(), record.phrase.c_str(), token); },
        secrets, Registers::all);
}
#endif

// A text held in a buffer that a call clears just before it returns, as
// the database modules clear their token buffers: the clear must not be
// taken for a store to a dying buffer and dropped.
[[gnu::noinline]] void hand_over(const char* text) {
    asm volatile("" : : "r"(text) : "memory");  // as if read
}

[[gnu::noinline]] void hold_then_clear(const std::string& text) {
    char buffer[100];
    EXPECT_EQ(text.size(), sizeof buffer);
    copy_bytes(buffer, text.data(), sizeof buffer);
    hand_over(buffer);
    clear_bytes(buffer, sizeof buffer);
}

TEST(ClearBytes, ClearsABufferThatDiesRightAfter) {
#if ACCTOKEN_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps locals in stack of its own";
#endif
#if !defined(__OPTIMIZE__)
    GTEST_SKIP() << "unoptimised, no store is dropped, and the byte helpers' own frames hold "
                    "what they copied";
#endif
    const Secrets secrets = make_secrets({{1}});
    const std::string& phrase = secrets.records[0].phrase;  // 100 bytes: not a string store
    expect_nothing_left([&phrase] { hold_then_clear(phrase); }, secrets, Registers::none);
}

#if ACCTOKEN_STACK_TEST_BATCH
// The digest alone leaves its stack and its state to its caller, but the
// vector compress clears the vector registers it used: their lanes held
// the message words and the chain, which no clear of memory reaches.
TEST_P(NothingLeftOnTheStack, TheDigestLeavesNoMessageInAVectorRegister) {
    const Secrets secrets = make_secrets({{1}});
    static std::string joined;  // the message, made on a thread with no register of this one's
    std::thread([&secrets] {
        joined = secrets.records[0].phrase + secrets.records[0].identifier;
    }).join();
    static Md5State state;
    static unsigned char digest[16];
    expect_no_secret_in_registers(
        [] {
            md5_begin(state);
            md5_absorb(state, reinterpret_cast<const unsigned char*>(joined.data()),
                       static_cast<std::uint32_t>(joined.size()));
            md5_end(state, digest);
        },
        secrets, GetParam() == Md5Compress::avx512vl ? Registers::vector : Registers::none);
    std::memset(&state, 0, sizeof state);
}

RecordReader reader;  // half a megabyte: not for the stack
TokenOutput output;

// The token loop over these lines, count records of them whole: what it
// returns.
TokensOutcome tokens_of(const Secrets& secrets, const std::string& lines, std::size_t count,
                        bool checked = false) {
    char name[] = "/tmp/acctoken-stack-XXXXXX";
    const int input = mkstemp(name);
    EXPECT_GE(input, 0);
    unlink(name);
    EXPECT_EQ(write(input, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    const int null_output = open("/dev/null", O_WRONLY);
    static TokensOutcome outcome{};
    expect_nothing_left(
        [input, null_output, checked] {
            lseek(input, 0, SEEK_SET);
            begin_tokens(output, null_output, checked);
            begin_records(reader, RecordFormat::lines, false, checked);
            outcome = write_tokens(input, reader, output);
            // The checks are judged as they are written out.
            int error = 0;
            flush_tokens(output, error);
        },
        secrets, Registers::all);
    EXPECT_EQ(reader.count, count);
    close(input);
    close(null_output);
    return outcome;
}

// acctoken-batch reads records into a buffer of its own, which it clears at
// the end; on the stack and in the registers, nothing of them may be left
// either.
TEST_P(NothingLeftOnTheStack, AfterTheTokensOfRecords) {
    const Secrets secrets = make_secrets({{3}});
    EXPECT_EQ(tokens_of(secrets, secrets.lines, 3).status, TokensStatus::done);
}

// So too when each record's stored token is checked: the tokens made, the
// stored ones and their comparison.
TEST_P(NothingLeftOnTheStack, AfterTheChecksOfRecords) {
    const Secrets secrets = make_secrets({{4}});
    EXPECT_EQ(tokens_of(secrets, secrets.checked_lines, 4, true).status, TokensStatus::done);
    EXPECT_EQ(output.mismatched, 2u);
}
#endif

#define ACCTOKEN_STACK_TEST_LANES \
    (ACCTOKEN_STACK_TEST_BATCH || (ACCTOKEN_STACK_TEST_C_ONLY && !ACCTOKEN_STACK_TEST_SHARED))
#if ACCTOKEN_STACK_TEST_LANES
class LanesLeaveNothingOnTheStack : public WithEachLanes {
  protected:
    void SetUp() override {
#if ACCTOKEN_TEST_ASAN
        GTEST_SKIP() << "AddressSanitizer keeps locals in stack of its own and poisons the "
                        "rest: the scan would see neither";
#endif
        WithEachLanes::SetUp();
    }
};
ACCTOKEN_INSTANTIATE_FOR_EACH_LANES(LanesLeaveNothingOnTheStack);
#endif

#if ACCTOKEN_STACK_TEST_BATCH
// The same where the records' tokens are made in lanes, with each engine:
// joined texts of one block and of two, groups that fill and one that is
// finished short, and a record too long for the lanes among them.
TEST_P(LanesLeaveNothingOnTheStack, AfterTheTokensOfRecords) {
    const Secrets secrets = make_secrets({{150, {5, 30}, {8, 70}}, {1}});
    EXPECT_EQ(tokens_of(secrets, secrets.lines, 151).status, TokensStatus::done);
}

// The loop ending right after tokens were made, where its own clears at the
// end are the only ones after the records' tokens: the records are ones that
// the lanes read and then declined, for derive_token, so that no group's
// clears come after them (but for the long group's, which takes them with
// an engine),
// and the last is refused for a NUL byte in its phrase, after the reader
// looked at every byte of it.
TEST_P(LanesLeaveNothingOnTheStack, WhenTheLoopEndsRightAfterTokens) {
    const Secrets secrets = make_secrets({{51}});  // joined texts of 140 bytes: declined
    std::string lines = secrets.lines;
    lines[lines.size() - 50] = '\0';  // within the last phrase
    EXPECT_EQ(tokens_of(secrets, lines, 50).status, TokensStatus::refused);
}

// The records of secrets as the lanes take them: in the fields of secrets,
// which reach past each field as far as the lanes read.
struct LaneInput {
    LaneRecord records[lane_records_most];
    std::size_t count = 0;
};

LaneInput lane_input(const Secrets& secrets) {
    static_assert(field_reach >= lane_field_reach);
    static char tokens[lane_records_most][64];
    LaneInput input;
    std::size_t at = 0;
    for (const MarkedRecord& record : secrets.records) {
        const char* const identifier = secrets.fields.data() + at;
        at += record.identifier.size() + 1 + field_reach;
        const char* const phrase = secrets.fields.data() + at;
        at += record.phrase.size() + 1 + field_reach;
        input.records[input.count] = {identifier, record.identifier.size(), phrase,
                                      record.phrase.size(), tokens[input.count]};
        ++input.count;
    }
    return input;
}

TokenLanes lanes;

// The token lanes clear the stack below them after each group themselves:
// here without the token loop around them, whose own clear would hide a
// missing one.
TEST_P(LanesLeaveNothingOnTheStack, AfterFinishingTheLanes) {
    if (GetParam() == Md5Lanes::none) {
        GTEST_SKIP() << "no engine: every record is declined, for derive_token";
    }
    const Secrets secrets = make_secrets({{40, {5, 30}, {8, 70}}});
    static LaneInput input;
    input = lane_input(secrets);
    expect_nothing_left(
        [] {
            begin_token_lanes(lanes);
            EXPECT_EQ(take_token_lanes(lanes, input.records, input.count), 0u);
            finish_token_lanes(lanes);
        },
        secrets, Registers::vector);
    EXPECT_EQ(token_lanes_waiting(lanes), 0u);
}

LongTokenGroups long_groups;  // 220 KiB: not for the stack

// So too for records too long for two blocks, in the long groups as
// acctoken-batch gives the lanes: its joins and its digests.
TEST_P(LanesLeaveNothingOnTheStack, AfterFinishingTheLongGroup) {
    if (GetParam() == Md5Lanes::none) {
        GTEST_SKIP() << "no engine: every record is declined, for derive_token";
    }
    const Secrets secrets = make_secrets({{40, {5, 60}, {130, 400}}});
    static LaneInput input;
    input = lane_input(secrets);
    expect_nothing_left(
        [] {
            lanes.long_groups = &long_groups;
            begin_token_lanes(lanes);
            EXPECT_EQ(take_token_lanes(lanes, input.records, input.count), 0u);
            finish_token_lanes(lanes);
            lanes.long_groups = nullptr;
        },
        secrets, Registers::vector);
    EXPECT_EQ(token_lanes_waiting(lanes), 0u);
}

// And they clear all of the engine's frames, not only where a secret is
// recognised: its message words lie there a word of each lane at a time,
// which no window of a text matches. Below the frames of the calls down to
// the clear, all that is written must be zero.
TEST_P(LanesLeaveNothingOnTheStack, AfterFinishingTheLanesTheEngineFramesAreZero) {
    if (GetParam() == Md5Lanes::none) {
        GTEST_SKIP() << "no engine: every record is declined, for derive_token";
    }
    constexpr std::size_t frames_between = 512;
    // Two blocks in every lane: the engine's deepest frames; then records
    // of up to seven blocks in a long group.
    for (const bool with_long : {false, true}) {
        const Secrets secrets = with_long ? make_secrets({{40, {30, 60}, {130, 400}}})
                                          : make_secrets({{40, {30, 40}, {40, 70}}});
        static LaneInput input;
        input = lane_input(secrets);
        lanes.long_groups = with_long ? &long_groups : nullptr;
        const Remains remains = remains_of(
            [] {
                begin_token_lanes(lanes);
                take_token_lanes(lanes, input.records, input.count);
                finish_token_lanes(lanes);
            },
            secrets, Then::nothing, Registers::none);
        lanes.long_groups = nullptr;
        std::size_t written = 0;
        std::size_t deepest = 0;
        for (std::size_t depth = frames_between; depth <= lanes_stack_size; ++depth) {
            const unsigned char byte = remains.stack[remains.stack.size() - depth];
            if (byte != 0 && byte != paint) {
                ++written;
                deepest = depth;
            }
        }
        EXPECT_EQ(written, 0u) << "bytes left by the engine, the deepest " << deepest
                               << " bytes below the caller" << (with_long ? ", a long group" : "");
    }
}

// And the stack of their joins, cleared by take_token_lanes itself: here
// with nothing digested yet, so that no group's clear can hide a missing
// one.
TEST_P(LanesLeaveNothingOnTheStack, AfterTakingRecordsAlone) {
    if (GetParam() == Md5Lanes::none) {
        GTEST_SKIP() << "no engine: every record is declined, for derive_token";
    }
    const Secrets secrets = make_secrets({{30, {5, 30}, {8, 70}}});
    static LaneInput input;
    input = lane_input(secrets);
    expect_nothing_left(
        [] {
            begin_token_lanes(lanes);
            take_token_lanes(lanes, input.records, input.count);
        },
        secrets, Registers::none);
    EXPECT_EQ(token_lanes_waiting(lanes), input.count);
    finish_token_lanes(lanes);
}

// An engine alone leaves its stack to its caller, but not a word of a
// message in a vector register.
TEST_P(LanesLeaveNothingOnTheStack, TheEngineLeavesNoMessageInAVectorRegister) {
    if (GetParam() == Md5Lanes::none) {
        GTEST_SKIP() << "no engine to run";
    }
    const Secrets secrets = make_secrets({{96, {5, 30}, {8, 70}}});
    static LaneMessages messages;  // tens of KiB: not for the stack
    static unsigned char digests[lane_messages_most][16];
    // The joined texts into the rows, on a thread with no register of this
    // one's.
    std::thread([&secrets] {
        std::memset(&messages, 0, sizeof messages);
        messages.count = lanes_per_call(md5_lanes_in_use());
        for (std::size_t m = 0; m < messages.count; ++m) {
            const std::string joined = secrets.records[m].phrase + secrets.records[m].identifier;
            messages.lengths[m] = static_cast<std::uint32_t>(joined.size());
            std::memcpy(messages.rows[m], joined.data(), joined.size());
        }
    }).join();
    expect_no_secret_in_registers([] { md5_digest_lanes(messages, digests); }, secrets,
                                  Registers::vector);
    std::memset(&messages, 0, sizeof messages);
}

// After each group the token lanes clear lanes_stack_size bytes below the
// call that digests it: the engine's frames, where its states and message
// words lie, must fit there. Its deepest call is measured here, of two-block
// messages in every set, with room left for the frames between and for the
// hexadecimal pass.
TEST_P(LanesLeaveNothingOnTheStack, EngineStaysWithinTheStackCleared) {
    if (GetParam() == Md5Lanes::none) {
        GTEST_SKIP() << "no engine: derive_token clears its own stack";
    }
    constexpr std::size_t frames_between = 512;
    static LaneMessages messages;  // tens of KiB: not for the stack
    static unsigned char digests[lane_messages_most][16];
    messages.count = lanes_per_call(GetParam());
    for (std::size_t m = 0; m < messages.count; ++m) {
        messages.lengths[m] = lane_message_longest;
        std::memset(messages.rows[m], 'a' + static_cast<int>(m % 26), lane_message_longest);
    }
    const Remains remains = remains_of([] { md5_digest_lanes(messages, digests); }, Secrets{},
                                       Then::nothing, Registers::none);
    EXPECT_GT(remains.depth_used, 0u);
    EXPECT_LE(remains.depth_used + frames_between, lanes_stack_size);
    std::printf("the engine's stack: %zu bytes below the caller, %zu cleared\n", remains.depth_used,
                lanes_stack_size);
}

#if defined(__x86_64__)
bool running_on_valgrind() {
#if __has_include(<valgrind/valgrind.h>)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

// The registers as a signal handler sees them, when asked: the general ones
// and the XSAVE area, from its ucontext.
std::atomic<bool> capture{false};
std::atomic<bool> captured{false};
std::uint64_t signal_general[NGREG];
unsigned char signal_state[16384];

extern "C" void capture_registers(int, siginfo_t*, void* context) {
    if (!capture.load()) {
        return;
    }
    const auto* const seen = static_cast<const ucontext_t*>(context);
    std::memcpy(signal_general, seen->uc_mcontext.gregs, sizeof signal_general);
    const auto* const area = reinterpret_cast<const unsigned char*>(seen->uc_mcontext.fpregs);
    // The kernel's note in the legacy area's last bytes gives the size of
    // the whole XSAVE area that follows.
    std::uint32_t magic = 0;
    std::uint32_t size = 512;
    std::memcpy(&magic, area + 464, sizeof magic);
    if (magic == 0x46505853) {  // FP_XSTATE_MAGIC1
        std::memcpy(&size, area + 480, sizeof size);
    }
    std::memcpy(signal_state, area, size < sizeof signal_state ? size : sizeof signal_state);
    captured.store(true);
}

// The token loop on a thread of its own, reading records from a pipe, run
// below a pad as the other calls are; while it waits in read for more, the
// stack below it can be read, and a signal's handler takes its registers.
class WaitingLoop {
  public:
    WaitingLoop() {
        EXPECT_EQ(pipe(in_), 0);
        null_output_ = open("/dev/null", O_WRONLY);
        begin_tokens(output, null_output_);
        struct sigaction handler {};
        handler.sa_sigaction = capture_registers;
        handler.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&handler.sa_mask);
        sigaction(SIGUSR1, &handler, &previous_);
        thread_ = std::thread([this] {
            thread_id_ = static_cast<pid_t>(syscall(SYS_gettid));
            std::uintptr_t top = 0;
            run_below_pad(
                [this, &top] {
                    top_ = top;
                    begin_records(reader, RecordFormat::lines, false);
                    outcome_ = write_tokens(in_[0], reader, output);
                },
                top, Then::nothing);
        });
        while (thread_id_ == 0 || top_ == 0) {
            std::this_thread::yield();
        }
    }
    WaitingLoop(const WaitingLoop&) = delete;
    WaitingLoop& operator=(const WaitingLoop&) = delete;
    ~WaitingLoop() {
        if (thread_.joinable()) {
            end();
        }
    }

    pid_t thread_id() const { return thread_id_; }

    void feed(const std::string& lines) {
        for (std::size_t at = 0; at < lines.size();) {
            const ssize_t written = write(in_[1], lines.data() + at, lines.size() - at);
            ASSERT_GT(written, 0);
            at += static_cast<std::size_t>(written);
        }
    }

    // Until every record fed is read, and the loop waits in read again.
    void wait_until_it_waits() {
        for (int tries = 0; tries < 2000; ++tries) {
            int waiting_bytes = 1;
            ioctl(in_[0], FIONREAD, &waiting_bytes);
            std::ifstream file("/proc/self/task/" + std::to_string(thread_id_) + "/syscall");
            std::string number;
            file >> number;
            if (waiting_bytes == 0 && number == std::to_string(SYS_read)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the loop did not come to wait in read";
    }

    std::size_t secrets_below(const Secrets& secrets) const {
        const std::uintptr_t bottom = top_ - scanned_size;
        return secrets_in(read_memory(bottom, scanned_size), secrets, [](std::size_t i) {
            return std::to_string(scanned_size - i) + " bytes below the waiting loop's caller";
        });
    }

    // The registers as a signal that it handles while it waits sees them.
    std::size_t secrets_in_registers(const Secrets& secrets) {
        captured = false;
        capture = true;
        pthread_kill(thread_.native_handle(), SIGUSR1);
        for (int tries = 0; tries < 5000 && !captured; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        capture = false;
        EXPECT_TRUE(captured) << "the waiting loop did not handle the signal";
        std::vector<unsigned char> registers(sizeof signal_general + sizeof signal_state);
        std::memcpy(registers.data(), signal_general, sizeof signal_general);
        std::memcpy(registers.data() + sizeof signal_general, signal_state, sizeof signal_state);
        return secrets_in(registers, secrets, [](std::size_t i) {
            return "in the registers of the waiting loop, at byte " + std::to_string(i) +
                   " of their copy";
        });
    }

    // Closes its input and waits for it to end: what it returned.
    TokensOutcome end() {
        close(in_[1]);
        thread_.join();
        sigaction(SIGUSR1, &previous_, nullptr);
        close(in_[0]);
        close(null_output_);
        return outcome_;
    }

  private:
    int in_[2] = {-1, -1};
    int null_output_ = -1;
    struct sigaction previous_ {};
    std::atomic<pid_t> thread_id_{0};
    std::atomic<std::uintptr_t> top_{0};
    TokensOutcome outcome_{};
    std::thread thread_;
};

// The loop waiting on a pipe for more records after many whose tokens it
// made while a timer sent it signals: the kernel saved their registers in
// frames below the loop's, and the loop must have cleared those frames,
// and every register, before it waits. The stack below it is read while it
// waits, and then the registers that a signal sees there.
TEST_P(LanesLeaveNothingOnTheStack, WhileTheLoopWaitsForInput) {
    if (running_on_valgrind()) {
        GTEST_SKIP() << "valgrind runs the threads in turns and delivers their signals itself: "
                        "neither the wait nor the frames are the kernel's";
    }
    const Secrets secrets = make_secrets({{3000, {5, 30}, {8, 70}}, {20}});
    WaitingLoop loop;
    // A signal every 20 us while the records go in.
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGUSR1;
    event._sigev_un._tid = loop.thread_id();
    timer_t timer{};
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
    const itimerspec every{{0, 20000}, {0, 20000}};
    timer_settime(timer, 0, &every, nullptr);
    loop.feed(secrets.lines);
    loop.wait_until_it_waits();
    timer_delete(timer);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the last signal handled
    EXPECT_EQ(loop.secrets_below(secrets), 0u);
    EXPECT_EQ(loop.secrets_in_registers(secrets), 0u);
    EXPECT_EQ(loop.end().status, TokensStatus::done);
    EXPECT_EQ(reader.count, secrets.records.size());
}

// The loop waiting for the rest of a record, whose bytes so far the reader
// looked at and moved to its buffer's start, after records that the lanes
// read and then declined, for derive_token: no group is digested after
// them, so that the loop's own clear of the registers before it waits is
// the only one.
TEST_P(LanesLeaveNothingOnTheStack, WhileTheLoopWaitsForTheRestOfARecord) {
    if (running_on_valgrind()) {
        GTEST_SKIP() << "valgrind runs the threads in turns and delivers their signals itself";
    }
    const Secrets secrets = make_secrets({{50}});  // joined texts of 140 bytes: declined
    WaitingLoop loop;
    loop.feed(secrets.lines.substr(0, secrets.lines.size() - 1));  // the last line's end to come
    loop.wait_until_it_waits();
    EXPECT_EQ(loop.secrets_in_registers(secrets), 0u);
    EXPECT_EQ(loop.end().status, TokensStatus::done);
    EXPECT_EQ(reader.count, secrets.records.size());
}
#endif
#endif

#if ACCTOKEN_STACK_TEST_C_LIBRARY || ACCTOKEN_STACK_TEST_C_ONLY
// The C library's calls, each on the records of secrets: one token by
// lengths, one refused for a zero byte in its identifier and one for its
// phrase (the zero byte that ends the text taken in), and the bulk call
// over all of them, the refused ones among them.
void c_library_calls(const Secrets& secrets) {
    static char tokens[200][ACCTOKEN_TOKEN_SIZE];  // the output: not on the stack
    static acctoken_record records[200];
    static std::size_t count = 0;
    static int codes[3];
    static std::size_t done = 0;
    ASSERT_LE(secrets.records.size() + 2, std::size(records));
    count = 0;
    for (const MarkedRecord& record : secrets.records) {
        records[count] = {record.identifier.data(), record.identifier.size(), record.phrase.data(),
                          record.phrase.size(), tokens[count]};
        ++count;
    }
    const MarkedRecord& first = secrets.records[0];
    records[count] = {first.identifier.c_str(), first.identifier.size() + 1, first.phrase.data(),
                      first.phrase.size(), tokens[count]};
    ++count;
    records[count] = {first.identifier.data(), first.identifier.size(), first.phrase.c_str(),
                      first.phrase.size() + 1, tokens[count]};
    ++count;
    const std::size_t calls[] = {0, count - 2, count - 1};
    for (std::size_t c = 0; c < 3; ++c) {
        const acctoken_record* const record = &records[calls[c]];
        expect_nothing_left(
            [record, c] {
                codes[c] = acctoken_token(record->identifier, record->identifier_length,
                                          record->phrase, record->phrase_length, record->token);
            },
            secrets, Registers::all);
    }
    EXPECT_EQ(codes[0], ACCTOKEN_OK);
    EXPECT_EQ(codes[1], ACCTOKEN_IDENTIFIER_HOLDS_NUL);
    EXPECT_EQ(codes[2], ACCTOKEN_PHRASE_HOLDS_NUL);
    expect_nothing_left([] { done = acctoken_tokens(records, count); }, secrets, Registers::all);
    EXPECT_EQ(done, count - 2);

    // A login's check: the stored token right, one character wrong, and no
    // token at all. The stored ones are the caller's, in static memory, and
    // made on a thread of their own, as the secrets are: no register of
    // this thread may hold a byte of them before the call.
    static char stored[2][ACCTOKEN_TOKEN_SIZE];
    std::thread([] {
        std::memcpy(stored[0], tokens[0], ACCTOKEN_TOKEN_SIZE);
        std::memcpy(stored[1], tokens[0], ACCTOKEN_TOKEN_SIZE);
        stored[1][40] = stored[1][40] == '3' ? '4' : '3';
    }).join();
    static int verified[3];
    for (int c = 0; c < 3; ++c) {
        expect_nothing_left(
            [c] {
                const acctoken_record& login = records[0];
                verified[c] = acctoken_verify(login.identifier, login.identifier_length,
                                              login.phrase, login.phrase_length,
                                              c == 2 ? nullptr : stored[c], ACCTOKEN_TOKEN_LENGTH);
            },
            secrets, Registers::all);
    }
    EXPECT_EQ(verified[0], ACCTOKEN_OK);
    EXPECT_EQ(verified[1], ACCTOKEN_NO_MATCH);
    EXPECT_EQ(verified[2], ACCTOKEN_NO_MATCH);
}

// Short records for the lanes, and one too long for them.
Secrets c_library_secrets() {
    return make_secrets({{150, {5, 30}, {8, 70}}, {1}});
}

#if ACCTOKEN_STACK_TEST_SHARED
TEST(CLibraryLeavesNothingOnTheStack, WithTheCodeItChooses) {
#if ACCTOKEN_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps locals in stack of its own";
#endif
    c_library_calls(c_library_secrets());
}
#else
TEST_P(NothingLeftOnTheStack, AfterTheCLibrary) {
    c_library_calls(c_library_secrets());
}

TEST_P(LanesLeaveNothingOnTheStack, AfterTheCLibrary) {
    c_library_calls(c_library_secrets());
}
#endif
#endif

}  // namespace
}  // namespace acctoken
