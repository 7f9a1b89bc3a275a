// An index of a token file, for logins that must not read the whole file:
// one entry per account, found by its key (token/derive.h's account_key)
// in as many reads as the index has halvings, whatever the account and
// however many there are.
//
// The file: "acctoken-index 1", a line end and a zero byte, the count of
// entries as 8 bytes little-endian, 8 zero bytes; then the entries, sorted
// by key: the key (16 bytes), the token (64), the line of the token file
// it came from (8, little-endian).
#ifndef ACCTOKEN_VERIFY_INDEX_H
#define ACCTOKEN_VERIFY_INDEX_H

#include <cstddef>
#include <cstdint>

#include "batch/reader.h"

namespace acctoken {

inline constexpr char index_magic[18] = "acctoken-index 1\n";
inline constexpr std::size_t index_header_size = 32;

struct IndexEntry {
    unsigned char key[16];
    char token[64];
    unsigned char line[8];
};
static_assert(sizeof(IndexEntry) == 88);

// Whether key a sorts before key b, byte by byte as memcmp orders them,
// with no branch on their bytes: a lookup's reads and work must not
// depend on the keys it meets.
inline bool key_below(const unsigned char (&a)[16], const unsigned char (&b)[16]) {
    const auto word = [](const unsigned char* bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value = value << 8 | bytes[i];
        }
        return value;
    };
    const auto high_below = static_cast<unsigned>(word(a) < word(b));
    const auto high_same = static_cast<unsigned>(word(a) == word(b));
    const auto low_below = static_cast<unsigned>(word(a + 8) < word(b + 8));
    return (high_below | (high_same & low_below)) != 0;
}

enum class IndexStatus {
    done,         // made, or looked up
    bad_line,     // a line of the token file is not an identifier, a TAB and a token
    not_a_token,  // a line's token is not 64 characters 0-9 and a-f
    twice,        // two lines of one account: line and first
    read_failed,  // error says why
    write_failed,
    not_an_index,  // the file is not an index, or is cut short
};

struct IndexOutcome {
    IndexStatus status;
    RecordStatus refusal;  // when bad_line
    std::uint64_t line;
    std::uint64_t first;  // when twice
    int error;            // when read_failed or write_failed
};

// Makes the index of the token file read from input_fd into output_fd, a
// new file that this call sizes, maps, sorts and syncs; reader is the
// caller's, to clear with clear_records once done.
IndexOutcome make_index(int input_fd, RecordReader& reader, int output_fd);

// Looks the account up in the index at fd: found says whether it is there,
// and token holds its token if so (the caller's to clear). The same reads
// either way.
IndexOutcome find_in_index(int fd, const char* identifier, std::size_t identifier_length,
                           char (&token)[64], bool& found);

}  // namespace acctoken

#endif
