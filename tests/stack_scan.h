// What the stack test looks with. Secrets that nothing else in the process
// holds, made on a thread of their own; a call run far below the test's
// frames over freshly painted stack; the registers right after it, taken
// with nothing in between; and a scan of the stack below the call's caller
// (through /proc/self/mem: it lies below the stack pointer) and of the
// registers for any 8-byte window of the secret texts and for any 4-byte
// word of a joined text at an aligned place, where a vector register's
// lanes would leave it.
#ifndef ACCTOKEN_TESTS_STACK_SCAN_H
#define ACCTOKEN_TESTS_STACK_SCAN_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

// The registers right after a call, stored by the instructions that take
// them: the 16 general-purpose ones, and by XSAVE every vector, mask and x87
// register that the OS saves (x86-64 only). Globals of C names, so that the
// instructions address them without a register of their own.
extern "C" {
extern std::uint64_t acctoken_test_general[16];
extern unsigned char acctoken_test_state[16384];
extern std::uint64_t acctoken_test_state_mask;  // XCR0: the state that the OS saves
extern unsigned char acctoken_test_has_xsave;
}

namespace acctoken::testing {

inline constexpr std::size_t pad_size = 16 * 1024;       // between the test's frames and the call's
inline constexpr std::size_t scanned_size = 160 * 1024;  // below the pad: the call's frames
inline constexpr unsigned char paint = 0x5a;  // what the scanned stack held before the call

// Text that nothing else in the process holds: random bytes from 0xa1 to
// 0xee. Not letters: ASCII text that the process prints passes through the
// registers that a signal saves, and four letters of it would now and then
// spell a word of a secret by chance. These bytes are lower case already,
// no '@', TAB, LF or NUL, and no byte order mark or UTF-16 to the reader.
inline std::string marked_text(std::mt19937& random, std::size_t length) {
    std::string text(length, ' ');
    for (char& c : text) {
        c = static_cast<char>(0xa1 + random() % 0x4e);
    }
    return text;
}

inline std::uint64_t window_at(const unsigned char* bytes) {
    std::uint64_t window;
    std::memcpy(&window, bytes, sizeof window);
    return window;
}

// A record drawn at run time: lower case and no home suffix, so that the
// normalised identifier is the identifier itself, and the joined text the
// phrase followed by it.
struct MarkedRecord {
    std::string identifier;
    std::string phrase;
};

// How far past a field the lanes read it.
inline constexpr std::size_t field_reach = 128;

// The records of a test and what of them must not be left behind: every
// 8-byte window of their phrases, joined texts and tokens, every 4-byte
// word of their joined texts as MD5 reads them, which is how the lanes hold
// them, and the four words of their digests, which the digest's chain ends
// as. Made on a thread of their own: no register of the thread that makes
// the call may ever have held a byte of them, or the call would save it in
// the very stack that is scanned, as it saves its caller's registers.
struct Secrets {
    std::vector<MarkedRecord> records;
    std::string lines;  // the records as acctoken-batch reads them
    // The same with each one's stored token, as --check reads them: every
    // second one wrong in its last character.
    std::string checked_lines;
    // Each record's identifier and phrase, each ended by a zero byte and
    // followed by zeros as far as the lanes read past a field.
    std::vector<char> fields;
    std::unordered_set<std::uint64_t> windows;
    std::unordered_set<std::uint32_t> words;         // of the joined texts
    std::unordered_set<std::uint32_t> digest_words;  // of the digests
};

// count records with identifiers and phrases of lengths drawn from the
// ranges given.
struct Drawn {
    int count;
    std::pair<std::size_t, std::size_t> identifier_lengths = {40, 40};
    std::pair<std::size_t, std::size_t> phrase_lengths = {100, 100};
};

// The token of a record, by the derivation the test is built over.
void secret_token(const std::string& identifier, const std::string& phrase, char (&token)[65]);

inline void add_windows(Secrets& secrets, const std::string& text) {
    for (std::size_t i = 0; i + 8 <= text.size(); ++i) {
        secrets.windows.insert(window_at(reinterpret_cast<const unsigned char*>(text.data()) + i));
    }
}

// The records of each group in turn, all made on the one thread.
inline Secrets make_secrets(std::initializer_list<Drawn> groups) {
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
                char token[65];
                secret_token(record.identifier, record.phrase, token);
                for (const std::string& text : {record.phrase, joined, std::string(token)}) {
                    add_windows(secrets, text);
                }
                // The token is the digest's hex written in hex again: each
                // digest byte is read back from its four characters.
                const auto nibble = [&token](std::size_t at) {
                    const char c = token[2 * at + 1];  // the second digit of a pair
                    return token[2 * at] == '6' ? c - '0' + 9 : c - '0';
                };
                for (std::size_t word = 0; word < 4; ++word) {
                    std::uint32_t value = 0;
                    for (std::size_t b = 0; b < 4; ++b) {
                        const std::size_t at = 2 * (4 * word + b);
                        value |= static_cast<std::uint32_t>(nibble(at) << 4 | nibble(at + 1))
                                 << 8 * b;
                    }
                    secrets.digest_words.insert(value);
                }
                for (std::size_t i = 0; i + 4 <= joined.size(); i += 4) {
                    std::uint32_t word;
                    std::memcpy(&word, joined.data() + i, sizeof word);
                    secrets.words.insert(word);
                }
                secrets.lines += record.identifier + '\t' + record.phrase + '\n';
                std::string stored(token);
                stored[63] = n % 2 == 0 ? stored[63] : stored[63] == '0' ? '1' : '0';
                secrets.checked_lines +=
                    record.identifier + '\t' + record.phrase + '\t' + stored + '\n';
                add_windows(secrets, stored);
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

// Copies length bytes of this process's memory from address, through the
// kernel: the stack below the stack pointer is not the test's to read.
inline std::vector<unsigned char> read_memory(std::uintptr_t address, std::size_t length) {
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

// How many windows and words of the secrets bytes holds, each one reported
// as where says of its offset; bytes starts 8-byte aligned. A word is only
// four bytes, which other data spells now and then (a mask of alternating
// bits, the low half of a pointer, a count equal to a digest's word). The
// lanes and the vector registers hold the words side by side, a word a
// lane: two different ones next to each other count. Scalar code holds one
// in a 32-bit register, which a signal frame or a spill stores as 8 bytes
// with a zero top half: a word of a joined text so stored counts too, as no
// count or pointer spells one.
template <typename Where>
std::size_t secrets_in(const std::vector<unsigned char>& bytes, const Secrets& secrets,
                       const Where& where) {
    std::size_t found = 0;
    for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) {
        if (secrets.windows.count(window_at(bytes.data() + i)) != 0) {
            ++found;
            ADD_FAILURE() << "a window of a secret text " << where(i);
        }
    }
    const auto secret_word = [&secrets](std::uint32_t word) {
        return secrets.words.count(word) != 0 || secrets.digest_words.count(word) != 0;
    };
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 4) {
        std::uint32_t pair[2];
        std::memcpy(pair, bytes.data() + i, sizeof pair);
        if (pair[0] != pair[1] && secret_word(pair[0]) && secret_word(pair[1])) {
            ++found;
            ADD_FAILURE() << "two words of joined texts or digests " << where(i);
        } else if (i % 8 == 0 && pair[1] == 0 && secrets.words.count(pair[0]) != 0) {
            ++found;
            ADD_FAILURE() << "a word of a joined text, zero-extended, " << where(i);
        }
    }
    return found;
}

// Stores the registers as they are into acctoken_test_general and
// acctoken_test_state, touching none but rax and rdx, which XSAVE takes its
// mask in once they are stored. Inlined where it is called: right after
// the call it looks after.
[[gnu::always_inline]] inline void take_registers() {
#if defined(__x86_64__)
    asm volatile(
        "movq %%rax, acctoken_test_general+0(%%rip)\n\t"
        "movq %%rbx, acctoken_test_general+8(%%rip)\n\t"
        "movq %%rcx, acctoken_test_general+16(%%rip)\n\t"
        "movq %%rdx, acctoken_test_general+24(%%rip)\n\t"
        "movq %%rsi, acctoken_test_general+32(%%rip)\n\t"
        "movq %%rdi, acctoken_test_general+40(%%rip)\n\t"
        "movq %%rbp, acctoken_test_general+48(%%rip)\n\t"
        "movq %%rsp, acctoken_test_general+56(%%rip)\n\t"
        "movq %%r8, acctoken_test_general+64(%%rip)\n\t"
        "movq %%r9, acctoken_test_general+72(%%rip)\n\t"
        "movq %%r10, acctoken_test_general+80(%%rip)\n\t"
        "movq %%r11, acctoken_test_general+88(%%rip)\n\t"
        "movq %%r12, acctoken_test_general+96(%%rip)\n\t"
        "movq %%r13, acctoken_test_general+104(%%rip)\n\t"
        "movq %%r14, acctoken_test_general+112(%%rip)\n\t"
        "movq %%r15, acctoken_test_general+120(%%rip)\n\t"
        "cmpb $0, acctoken_test_has_xsave(%%rip)\n\t"
        "je 1f\n\t"
        "movl acctoken_test_state_mask(%%rip), %%eax\n\t"
        "movl acctoken_test_state_mask+4(%%rip), %%edx\n\t"
        "xsave64 acctoken_test_state(%%rip)\n\t"
        "jmp 2f\n"
        "1:\n\t"
        "fxsave64 acctoken_test_state(%%rip)\n"
        "2:"
        :
        :
        : "rax", "rdx", "memory", "cc");
#endif
}

// Zeroes what take_registers stores, so that what it does not store shows
// as zero.
void clear_taken_registers();

// Which of the registers a call promises to leave without a secret.
enum class Registers {
    none,    // it promises nothing of them
    vector,  // the vector, mask and x87 registers: a part's own vector code
    all,     // the general-purpose ones too: a call that programs make
};

// The registers as take_registers stored them: the general-purpose ones
// and the XSAVE area, or the vector part alone.
std::vector<unsigned char> taken_registers(Registers which);

// Whether a signal is handled right after the call, on the same stack.
enum class Then { signal, nothing };

}  // namespace acctoken::testing

#endif
