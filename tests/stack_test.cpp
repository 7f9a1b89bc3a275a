// After derive_token returns, nothing of the phrase or of the text it joined
// may be left in the stack below its caller: not in its named buffers, nor
// in the message words and spilled registers of the compress. The same holds
// for the token loop of acctoken-batch.
//
// The phrase is drawn at run time into the heap, so that no copy lies in the
// program's data and the test's own frames and registers hold none. derive_token runs far
// below this test's frames (below a pad), so that the scan afterwards runs
// in stack that the derivation never used, and reads what it left through
// /proc/self/mem. Right after the call a signal is handled on the same
// stack: the kernel saves every register there, and a register that still
// held a byte of the secrets shows in the scan.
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
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "sanitizer.h"
#include "token/derive.h"
#define ACCTOKEN_STACK_TEST_BATCH !(ACCTOKEN_STACK_TEST_DERIVE_ONLY || ACCTOKEN_STACK_TEST_C_ONLY)
#if ACCTOKEN_STACK_TEST_BATCH
#include "batch/reader.h"
#include "batch/tokens.h"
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

namespace acctoken {
namespace {

constexpr std::size_t pad_size = 16 * 1024;       // between the test's frames and the call's
constexpr std::size_t scanned_size = 160 * 1024;  // below the pad, where the call's frames lie
constexpr unsigned char paint = 0x5a;             // what the scanned stack held before the call

// Overwrites the stack below its caller with paint: whatever an earlier test
// left there must not be taken for the call's remains.
[[gnu::noinline]] void paint_stack() {
    unsigned char area[scanned_size];
    std::memset(area, paint, sizeof area);
    asm volatile("" : : "r"(area) : "memory");  // the stores must happen
}

extern "C" void ignore_signal(int) {}

// Whether a signal is handled right after the call, on the same stack.
enum class Then { signal, nothing };

// Runs call below a pad, and sets top to the lowest address of the pad: the
// top of the stack that the call used.
template <typename Call>
[[gnu::noinline]] void run_below_pad(const Call& call, std::uintptr_t& top, Then then) {
    unsigned char pad[pad_size];
    asm volatile("" : : "r"(pad) : "memory");  // the pad must be in the frame
    top = reinterpret_cast<std::uintptr_t>(pad);
    paint_stack();
    call();
    if (then == Then::signal) {
        raise(SIGUSR1);
    }
}

// Copies length bytes of this process's memory from address, through the
// kernel: the stack below the stack pointer is not the test's to read.
std::vector<unsigned char> read_memory(std::uintptr_t address, std::size_t length) {
    std::vector<unsigned char> bytes(length);
    const int fd = open("/proc/self/mem", O_RDONLY);
    if (fd < 0 || pread(fd, bytes.data(), length, static_cast<off_t>(address)) !=
                      static_cast<ssize_t>(length)) {
        ADD_FAILURE() << "cannot read /proc/self/mem: " << std::strerror(errno);
    }
    if (fd >= 0) {
        close(fd);
    }
    return bytes;
}

// Text that nothing else in the process holds: random bytes from 0xa1 to
// 0xee. Not letters: ASCII text that the process prints passes through the
// registers that a signal saves, and four letters of it would now and then
// spell a word of a secret by chance. These bytes are lower case already,
// no '@', TAB, LF or NUL, and no byte order mark or UTF-16 to the reader.
std::string marked_text(std::mt19937& random, std::size_t length) {
    std::string text(length, ' ');
    for (char& c : text) {
        c = static_cast<char>(0xa1 + random() % 0x4e);
    }
    return text;
}

std::uint64_t window_at(const unsigned char* bytes) {
    std::uint64_t window;
    std::memcpy(&window, bytes, sizeof window);
    return window;
}

struct Remains {
    std::size_t windows_found;  // 8-byte windows of the secret texts still in the stack
    std::size_t depth_used;     // how far below the pad the stack was written
};

// A record drawn at run time: lower case and no home suffix, so that the
// normalised identifier is the identifier itself, and the joined text the
// phrase followed by it.
struct MarkedRecord {
    std::string identifier;
    std::string phrase;
};

// The records of a test, every 8-byte window of their phrases and joined
// texts, and every 4-byte word of their joined texts as MD5 reads them,
// which is how the lanes hold them. They are made on a thread of their own:
// no register of the thread that makes the call may ever have held a byte
// of them, or the call would save it in the very stack that is scanned, as
// it saves its caller's registers.
struct Secrets {
    std::vector<MarkedRecord> records;
    std::string lines;  // the records as acctoken-batch reads them
    // Each record's identifier and phrase, each ended by a zero byte and
    // followed by zeros as far as the lanes read past a field.
    std::vector<char> fields;
    std::unordered_set<std::uint64_t> windows;
    std::unordered_set<std::uint32_t> words;
};

// How far past a field the lanes read it.
constexpr std::size_t field_reach = 128;

// count records with identifiers and phrases of lengths drawn from the
// ranges given.
struct Drawn {
    int count;
    std::pair<std::size_t, std::size_t> identifier_lengths = {40, 40};
    std::pair<std::size_t, std::size_t> phrase_lengths = {100, 100};
};

// The records of each group in turn, all made on the one thread.
Secrets make_secrets(std::initializer_list<Drawn> groups) {
    Secrets secrets;
    std::thread([&] {
        std::mt19937 random{std::random_device{}()};
        const auto length = [&random](std::pair<std::size_t, std::size_t> range) {
            return std::uniform_int_distribution<std::size_t>(range.first, range.second)(random);
        };
        for (const Drawn& group : groups) {
            for (int n = 0; n < group.count; ++n) {
                const MarkedRecord record{marked_text(random, length(group.identifier_lengths)),
                                          marked_text(random, length(group.phrase_lengths))};
                const std::string joined = record.phrase + record.identifier;
                for (const std::string& text : {record.phrase, joined}) {
                    for (std::size_t i = 0; i + 8 <= text.size(); ++i) {
                        secrets.windows.insert(
                            window_at(reinterpret_cast<const unsigned char*>(text.data()) + i));
                    }
                }
                for (std::size_t i = 0; i + 4 <= joined.size(); i += 4) {
                    std::uint32_t word;
                    std::memcpy(&word, joined.data() + i, sizeof word);
                    secrets.words.insert(word);
                }
                secrets.lines += record.identifier + '\t' + record.phrase + '\n';
                for (const std::string* field : {&record.identifier, &record.phrase}) {
                    secrets.fields.insert(secrets.fields.end(), field->begin(), field->end());
                    secrets.fields.insert(secrets.fields.end(), 1 + field_reach, '\0');
                }
                secrets.records.push_back(record);
            }
        }
    }).join();
    return secrets;
}

[[maybe_unused]] Secrets make_secrets(
    int count, std::pair<std::size_t, std::size_t> identifier_lengths = {40, 40},
    std::pair<std::size_t, std::size_t> phrase_lengths = {100, 100}) {
    return make_secrets({{count, identifier_lengths, phrase_lengths}});
}

// The address ranges this process maps, from /proc/self/maps.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mapped_ranges() {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t dash = line.find('-');
        ranges.emplace_back(std::stoull(line.substr(0, dash), nullptr, 16),
                            std::stoull(line.substr(dash + 1), nullptr, 16));
    }
    return ranges;
}

// Whether the 8 bytes at bytes, read as a word, are an address this process
// maps: the frames hold such pointers (into the buffers, the stack, the
// code), and a pointer's low half is four random bytes, which may spell a
// word of a secret text by chance. A secret word and the four bytes after
// it can never be such an address: its high half is then not zero-topped.
bool is_mapped_address(const unsigned char* bytes,
                       const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& ranges) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    for (const auto& [begin, end] : ranges) {
        if (value >= begin && value < end) {
            return true;
        }
    }
    return false;
}

// Runs call below the pad and looks in the stack below it for any of the
// windows, and for any of the words where a vector register's lanes would
// have put them: at offsets that are a multiple of 4.
template <typename Call>
Remains remains_of(const Call& call, const Secrets& secrets, Then then = Then::signal) {
    struct sigaction handler {};
    handler.sa_handler = ignore_signal;
    sigemptyset(&handler.sa_mask);
    struct sigaction previous {};
    sigaction(SIGUSR1, &handler, &previous);
    std::uintptr_t top = 0;
    run_below_pad(call, top, then);
    sigaction(SIGUSR1, &previous, nullptr);
    const std::uintptr_t bottom = top - scanned_size;
    const std::vector<unsigned char> stack = read_memory(bottom, scanned_size);
    const auto ranges = mapped_ranges();

    Remains remains{0, 0};
    for (std::size_t i = 0; i + 8 <= stack.size(); ++i) {
        if (secrets.windows.count(window_at(stack.data() + i)) != 0) {
            ++remains.windows_found;
            ADD_FAILURE() << "a window of a secret text " << stack.size() - i
                          << " bytes below the caller";
        }
    }
    // top - scanned_size is 4-byte aligned: the pad and the area are arrays
    // of a size that is a multiple of 4, at the stack's alignment.
    for (std::size_t i = 0; i + 4 <= stack.size(); i += 4) {
        std::uint32_t word;
        std::memcpy(&word, stack.data() + i, sizeof word);
        const bool pointer_low_half = (bottom + i) % 8 == 0 && i + 8 <= stack.size() &&
                                      is_mapped_address(stack.data() + i, ranges);
        if (secrets.words.count(word) != 0 && !pointer_low_half) {
            ++remains.windows_found;
            ADD_FAILURE() << "a word of a joined text " << stack.size() - i
                          << " bytes below the caller";
        }
    }
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (stack[i] != paint) {
            remains.depth_used = stack.size() - i;
            break;
        }
    }
    return remains;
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

void expect_nothing_left(const Remains& remains) {
    EXPECT_EQ(remains.windows_found, 0u);
    // The scan must have covered all that the call used.
    EXPECT_GT(remains.depth_used, 0u);
    EXPECT_LT(remains.depth_used, scanned_size);
    std::printf("stack used below the caller: %zu bytes\n", remains.depth_used);
}

#if !ACCTOKEN_STACK_TEST_C_ONLY
TEST_P(NothingLeftOnTheStack, AfterDeriveToken) {
    const Secrets secrets = make_secrets(1);
    const MarkedRecord& record = secrets.records[0];
    static char token[65];  // not on the stack: it is the output
    expect_nothing_left(remains_of(
        [&record] { derive_token(record.identifier.c_str(), record.phrase.c_str(), token); },
        secrets));
}
#endif

#if ACCTOKEN_STACK_TEST_BATCH
RecordReader reader;  // half a megabyte: not for the stack
TokenOutput output;

// The token loop over the records of secrets; what it returns.
TokensOutcome tokens_of(const Secrets& secrets) {
    char name[] = "/tmp/acctoken-stack-XXXXXX";
    const int input = mkstemp(name);
    EXPECT_GE(input, 0);
    unlink(name);
    EXPECT_EQ(write(input, secrets.lines.data(), secrets.lines.size()),
              static_cast<ssize_t>(secrets.lines.size()));
    lseek(input, 0, SEEK_SET);
    const int null_output = open("/dev/null", O_WRONLY);
    begin_tokens(output, null_output);

    TokensOutcome outcome{};
    expect_nothing_left(remains_of(
        [input, &outcome] {
            begin_records(reader, RecordFormat::lines, false);
            outcome = write_tokens(input, reader, output);
        },
        secrets));
    EXPECT_EQ(reader.count, secrets.records.size());
    close(input);
    close(null_output);
    return outcome;
}

// acctoken-batch reads records into a buffer of its own, which it clears at
// the end; on the stack, nothing of them may be left either.
TEST_P(NothingLeftOnTheStack, AfterTheTokensOfRecords) {
    EXPECT_EQ(tokens_of(make_secrets(3)).status, TokensStatus::done);
}

// The same where the records' tokens are made in lanes, with each engine:
// joined texts of one block and of two, groups that fill and one that is
// finished short, and a record too long for the lanes among them.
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
TEST_P(LanesLeaveNothingOnTheStack, AfterTheTokensOfRecords) {
    EXPECT_EQ(tokens_of(make_secrets({{150, {5, 30}, {8, 70}}, {1}})).status, TokensStatus::done);
}

// The token lanes clear the stack below them after each group themselves:
// here without the token loop around them, whose own clear would hide a
// missing one.
TEST_P(LanesLeaveNothingOnTheStack, AfterFinishingTheLanes) {
    static_assert(field_reach >= lane_field_reach);
    if (GetParam() == Md5Lanes::none) {
        GTEST_SKIP() << "no engine: every record is declined, for derive_token";
    }
    const Secrets secrets = make_secrets(40, {5, 30}, {8, 70});
    static TokenLanes lanes;
    static char tokens[40][64];
    LaneRecord records[40];
    std::size_t at = 0;
    for (std::size_t n = 0; n < secrets.records.size(); ++n) {
        const std::size_t identifier_length = secrets.records[n].identifier.size();
        const std::size_t phrase_length = secrets.records[n].phrase.size();
        const char* const identifier = secrets.fields.data() + at;
        at += identifier_length + 1 + field_reach;
        const char* const phrase = secrets.fields.data() + at;
        at += phrase_length + 1 + field_reach;
        records[n] = {identifier, identifier_length, phrase, phrase_length, tokens[n]};
    }
    expect_nothing_left(remains_of(
        [&records] {
            begin_token_lanes(lanes);
            const std::uint64_t declined = take_token_lanes(lanes, records, 40);
            EXPECT_EQ(declined, 0u);
            finish_token_lanes(lanes);
        },
        secrets));
    EXPECT_EQ(token_lanes_waiting(lanes), 0u);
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
    const Remains remains =
        remains_of([] { md5_digest_lanes(messages, digests); }, Secrets{}, Then::nothing);
    EXPECT_GT(remains.depth_used, 0u);
    EXPECT_LE(remains.depth_used + frames_between, lanes_stack_size);
    std::printf("the engine's stack: %zu bytes below the caller, %zu cleared\n", remains.depth_used,
                lanes_stack_size);
}

#endif

#if ACCTOKEN_STACK_TEST_C_LIBRARY || ACCTOKEN_STACK_TEST_C_ONLY
// The C library's calls, each on the records of secrets: one token by
// lengths, one refused for a zero byte in its identifier and one for its
// phrase (the zero byte that ends the text taken in), and the bulk call
// over all of them, the refused ones among them.
void c_library_calls(const Secrets& secrets) {
    static char tokens[200][ACCTOKEN_TOKEN_SIZE];  // the output: not on the stack
    static acctoken_record records[200];
    ASSERT_LE(secrets.records.size() + 2, std::size(records));
    std::size_t count = 0;
    for (const MarkedRecord& record : secrets.records) {
        records[count] = {record.identifier.data(), record.identifier.size(), record.phrase.data(),
                          record.phrase.size(), tokens[count]};
        ++count;
    }
    const MarkedRecord& first = secrets.records[0];
    records[count++] = {first.identifier.c_str(), first.identifier.size() + 1, first.phrase.data(),
                        first.phrase.size(), tokens[count]};
    records[count++] = {first.identifier.data(), first.identifier.size(), first.phrase.c_str(),
                        first.phrase.size() + 1, tokens[count]};
    expect_nothing_left(remains_of(
        [] {
            const acctoken_record& record = records[0];
            EXPECT_EQ(acctoken_token(record.identifier, record.identifier_length, record.phrase,
                                     record.phrase_length, record.token),
                      ACCTOKEN_OK);
        },
        secrets));
    for (const std::size_t refused : {count - 2, count - 1}) {
        expect_nothing_left(remains_of(
            [refused] {
                const acctoken_record& record = records[refused];
                EXPECT_NE(acctoken_token(record.identifier, record.identifier_length, record.phrase,
                                         record.phrase_length, record.token),
                          ACCTOKEN_OK);
            },
            secrets));
    }
    expect_nothing_left(
        remains_of([count] { EXPECT_EQ(acctoken_tokens(records, count), count - 2); }, secrets));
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
