// Records at the edges of every path that makes tokens: joined texts around
// one block (55/56), a block (63/64), two blocks (119/120), three (183/184)
// and the 1023-byte cut; home identifiers cut at an '@' far into them or
// beyond the lanes' reach; the suffix and its near misses at each of its
// bytes; capitals and the bytes beside them, and bytes 0x80 to 0xff.
#ifndef ACCTOKEN_TESTS_EDGE_RECORDS_H
#define ACCTOKEN_TESTS_EDGE_RECORDS_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace acctoken::testing {

using Records = std::vector<std::pair<std::string, std::string>>;  // identifier, phrase

inline std::string repeat(std::size_t count, char c) {
    return std::string(count, c);
}

// suffix: '@' and the home domain of the build.
inline Records edge_records(const std::string& suffix) {
    std::string cased_suffix = suffix;
    for (char& c : cased_suffix) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    Records edges = {
        {"", ""},
        {"abcde", repeat(50, 'p')},            // 55
        {"abcdef", repeat(50, 'p')},           // 56
        {"abc", repeat(60, 'p')},              // 63
        {"abcd", repeat(60, 'p')},             // 64
        {repeat(19, 'i'), repeat(100, 'p')},   // 119
        {repeat(20, 'i'), repeat(100, 'p')},   // 120
        {"", repeat(119, 'p')},                // 119, phrase alone
        {"", repeat(120, 'p')},                // 120, phrase alone
        {repeat(119, 'i'), ""},                // 119, identifier alone
        {repeat(120, 'i'), ""},                // 120, identifier alone
        {repeat(83, 'i'), repeat(100, 'p')},   // 183: three blocks
        {repeat(84, 'i'), repeat(100, 'p')},   // 184: four
        {repeat(22, 'i'), repeat(1000, 'p')},  // 1022
        {repeat(23, 'i'), repeat(1000, 'p')},  // 1023
        {repeat(24, 'i'), repeat(1000, 'p')},  // 1024: cut
        {"Alice" + suffix, "correct horse battery staple"},
        {"ALICE" + suffix, "pw"},
        {suffix, "the suffix alone"},
        {"@" + suffix, "an empty local part"},
        {"bob@x" + suffix, "an '@' in the local part"},
        {repeat(70, 'a') + "@x" + suffix, repeat(40, 'p')},  // a second '@' beyond 64 bytes
        {repeat(100, 'a') + "@" + suffix, repeat(10, 'p')},  // kept: 100 of the first 128
        {repeat(64, 'A') + "@" + suffix, repeat(50, 'p')},   // the '@' at 64
        {repeat(127, 'a') + "@" + suffix, ""},               // at 127: too long for lanes
        {repeat(130, 'a') + "@" + suffix, "p"},              // beyond the first 128 bytes
        {"a@b" + repeat(200, 'c') + suffix, "a long home identifier kept short"},
        {"alice" + suffix.substr(0, suffix.size() - 1), "near miss: one byte short"},
        {"alice" + suffix + ".", "near miss: one byte more"},
        {"alice" + cased_suffix, "near miss: the domain in capitals"},
        {"Carol@Other.Example", "another domain, lower-cased whole"},
        {"@AZ[`az{", "the bytes beside the capitals"},
        {"\xc3\x89lise\xff\x80\xc0", "\xc3\xa9t\xc3\xa9 \x80\xff\xbf"},
        {repeat(64, 'I'), repeat(55, 'P')},  // 119, both pieces of both fields
        {repeat(65, 'I'), ""},
        {repeat(128, 'I') + suffix, "p"},
    };
    // Near misses at every byte of the suffix, so that each word of its
    // compare (eight bytes, the last overlapping) finds its own difference;
    // after local parts of several lengths.
    for (std::size_t k = 0; k < suffix.size(); ++k) {
        std::string near = suffix;
        near[k] = static_cast<char>(near[k] ^ 1);
        for (const std::size_t local : {std::size_t{0}, std::size_t{3}, std::size_t{8}}) {
            edges.emplace_back(repeat(local, 'l') + near, "near miss");
        }
    }
    return edges;
}

}  // namespace acctoken::testing

#endif
