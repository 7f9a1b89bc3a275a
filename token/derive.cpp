#include "token/derive.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "cpu/clear_registers.h"
#include "digest/bytes.h"
#include "digest/endian.h"
#include "digest/md5.h"
#include "token/clear_stack.h"
#include "token/home.h"

namespace acctoken {
namespace {

constexpr char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr std::uint64_t each_byte(unsigned char value) {
    return std::uint64_t{0x0101010101010101} * value;
}

// The same for the eight bytes of a word at once: a byte's low seven bits
// plus ('Z' + 1) and plus 'A', below 0x80 each, reach bit 7 exactly when
// they are above 'Z' and at least 'A'; a byte of 0x80 or more is left as
// it is. No byte carries into the next.
constexpr std::uint64_t lower_ascii_word(std::uint64_t bytes) {
    const std::uint64_t low7 = bytes & each_byte(0x7f);
    const std::uint64_t above_z = low7 + each_byte(0x80 - ('Z' + 1));
    const std::uint64_t from_a = low7 + each_byte(0x80 - 'A');
    const std::uint64_t capitals = (from_a ^ above_z) & ~bytes & each_byte(0x80);
    return bytes | capitals >> 2;  // 0x80 >> 2 is the 0x20 between the cases
}

static_assert(lower_ascii_word(0x5b5a41407a61c15a) == 0x5b7a61407a61c17a);  // "Z\xc1az@AZ["

// Where the first '@' of the length bytes at text is, or length: a word's
// '@' is a byte that its xor with '@' makes zero, and the lowest one found
// is exact.
std::size_t first_at_sign(const char* text, std::size_t length) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        const std::uint64_t differ = load64_le(bytes + at) ^ each_byte('@');
        const std::uint64_t zeros = (differ - each_byte(1)) & ~differ & each_byte(0x80);
        if (zeros != 0) {
            return at + static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
        }
    }
    for (; at < length && bytes[at] != '@'; ++at) {
    }
    return at;
}

// How many bytes of the identifier its normalised form keeps, whole: all,
// or those before the first '@' when it ends in the home suffix.
std::size_t account_length(const char* identifier, std::size_t length) {
    return is_home_identifier(identifier, length) ? first_at_sign(identifier, length) : length;
}

// Both passes write each byte as "%02x" would: two lower-case digits, high
// digit first. Four bytes at a time: each byte moved to a 16-bit lane of its
// own, its high nibble in the lane's first byte and its low one in the
// second, so that the word holds the eight nibbles in the order they are
// written, each a byte.
constexpr std::uint64_t nibbles_of(std::uint32_t four) {
    std::uint64_t lanes = four;
    lanes = (lanes | lanes << 16) & 0x0000ffff0000ffff;
    lanes = (lanes | lanes << 8) & 0x00ff00ff00ff00ff;
    return (lanes >> 4 & 0x000f000f000f000f) | (lanes & 0x000f000f000f000f) << 8;
}

// Each nibble byte as its digit: '0' added, and 'a' - '0' - 10 more to those
// of 10 and above, whose byte plus 6 reaches bit 4. No byte carries into
// the next: the largest is 15 + '0' + 39 = 'f'.
constexpr std::uint64_t digits_of(std::uint64_t nibbles) {
    const std::uint64_t letters = (nibbles + 0x0606060606060606) >> 4 & 0x0101010101010101;
    return nibbles + 0x3030303030303030 + letters * ('a' - '0' - 10);
}

static_assert(digits_of(nibbles_of(0x10fa9c05)) == 0x3031616663393530);  // "059cfa10"

void hex_digest(const unsigned char (&digest)[16], char (&text)[33]) {
    for (std::size_t i = 0; i < 16; i += 4) {
        store64_le(reinterpret_cast<unsigned char*>(text) + 2 * i,
                   digits_of(nibbles_of(load32_le(digest + i))));
    }
}

// The digest's text holds only '0' to '9' and 'a' to 'f', whose codes' two
// nibbles are 3 or 6 and 0 to 9: every one a decimal digit.
void hex_text(const char (&text)[33], char (&token)[65]) {
    for (std::size_t i = 0; i < 32; i += 4) {
        store64_le(reinterpret_cast<unsigned char*>(token) + 2 * i,
                   nibbles_of(load32_le(reinterpret_cast<const unsigned char*>(text) + i)) +
                       0x3030303030303030);
    }
}

// The digest of the joined text and its two hexadecimal passes. Out of line,
// so that its frame and the digest's lie below derive_token's, where
// clear_stack reaches them.
[[gnu::noinline]] void token_of_joined(const char (&joined)[joined_limit + 1], std::size_t length,
                                       char (&token)[65]) {
    Md5State state;
    unsigned char digest[16];
    clear_bytes(digest, sizeof digest);
    md5_begin(state);
    md5_absorb(state, reinterpret_cast<const unsigned char*>(joined),
               static_cast<std::uint32_t>(length));
    md5_end(state, digest);

    char digest_text[33];
    clear_bytes(digest_text, sizeof digest_text);
    hex_digest(digest, digest_text);
    hex_text(digest_text, token);
    token[64] = '\0';

    clear_bytes(&state, sizeof state);
    clear_bytes(digest, sizeof digest);
    clear_bytes(digest_text, sizeof digest_text);
}

// How much stack below derive_token's frame token_of_joined and the digest
// use, with room to spare: at most about 1.4 KiB in the builds tested (g++
// and clang, -O0 to -O3, either compress).
constexpr std::size_t stack_clear_size = 2048;

// The text whose digest the token is, into joined (room for joined_limit
// bytes): the phrase as it is, then the identifier lower-cased and, when a
// home one, cut before its first '@', the whole cut to joined_limit bytes.
// Returns its length.
std::size_t join_texts(const char* identifier, std::size_t identifier_length, const char* phrase,
                       std::size_t phrase_length, unsigned char* joined) {
    const std::size_t from_phrase = phrase_length < joined_limit ? phrase_length : joined_limit;
    copy_bytes(joined, phrase, from_phrase);
    const std::size_t room = joined_limit - from_phrase;
    const std::size_t account = account_length(identifier, identifier_length);
    const std::size_t kept = account < room ? account : room;
    const auto* const in = reinterpret_cast<const unsigned char*>(identifier);
    unsigned char* const out = joined + from_phrase;
    std::size_t at = 0;
    for (; at + 8 <= kept; at += 8) {
        store64_le(out + at, lower_ascii_word(load64_le(in + at)));
    }
    for (; at < kept; ++at) {
        out[at] = static_cast<unsigned char>(lower_ascii(identifier[at]));
    }
    return from_phrase + kept;
}

}  // namespace

// The joined text's buffer lives in this frame, so that clear_stack needs
// to cover only the small frames below it. No function outside the project is
// called while any byte of the arguments is held: see digest/bytes.h.
void derive_token(const char* identifier, std::size_t identifier_length, const char* phrase,
                  std::size_t phrase_length, char (&token)[65]) {
    char joined[joined_limit + 1];
    clear_bytes(joined, sizeof joined);
    const std::size_t joined_length =
        join_texts(identifier, identifier_length, phrase, phrase_length,
                   reinterpret_cast<unsigned char*>(joined));
    token_of_joined(joined, joined_length, token);

    // Nothing derived from the arguments may outlive the call, on the stack
    // or in a register, where a signal, or the dynamic linker's resolver on
    // the caller's next call, would save it to the stack.
    // Past its length the buffer holds the zeros it started with.
    clear_bytes(joined, joined_length);
    clear_stack<stack_clear_size>();
    clear_scratch_registers();
}

// The suffix test needs the identifier's whole length; of the phrase, no
// more than the joined text keeps is looked at.
// Every byte that both forms have is compared, with no early exit: a search
// of a token file takes the same work whether the account is found.
bool same_account(const char* identifier, std::size_t identifier_length, const char* other,
                  std::size_t other_length) {
    const std::size_t length = account_length(identifier, identifier_length);
    const std::size_t other_form = account_length(other, other_length);
    const std::size_t shorter =
        other_form ^ ((length ^ other_form) & (0 - std::size_t{length < other_form}));
    unsigned differ = static_cast<unsigned>(length != other_form);
    for (std::size_t i = 0; i < shorter; ++i) {
        differ |= static_cast<unsigned char>(lower_ascii(identifier[i]) ^ lower_ascii(other[i]));
    }
    return differ == 0;
}

void account_key(const char* identifier, std::size_t identifier_length, unsigned char (&key)[16]) {
    const std::size_t length = account_length(identifier, identifier_length);
    Md5State state;
    md5_begin(state);
    // Lower-cased a block at a time.
    unsigned char block[64];
    for (std::size_t at = 0; at < length; at += sizeof block) {
        const std::size_t count = length - at < sizeof block ? length - at : sizeof block;
        for (std::size_t i = 0; i < count; ++i) {
            block[i] = static_cast<unsigned char>(lower_ascii(identifier[at + i]));
        }
        md5_absorb(state, block, static_cast<std::uint32_t>(count));
    }
    md5_end(state, key);
    clear_bytes(&state, sizeof state);
    clear_bytes(block, sizeof block);
}

void derive_token(const char* identifier, const char* phrase, char (&token)[65]) {
    derive_token(identifier, length_of(identifier), phrase, length_within(phrase, joined_limit),
                 token);
}

}  // namespace acctoken
