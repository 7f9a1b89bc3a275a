// Helpers of the acctoken-batch benchmark (bench/batch.py):
//   batch_bench records N    writes N records, as acctoken-batch reads them:
//                            identifiers of about 20 bytes, every other one
//                            in the home domain, and phrases of 8 to 40 bytes
//   batch_bench realistic N  writes N records of the sizes that accounts
//                            have: identifiers of 5 to 30 bytes, every other
//                            one in the home domain where it is long enough,
//                            and phrases of 8 to 24 bytes
//   batch_bench users N      writes N records of the sizes that users of
//                            the tool have: identifiers of 5 to 64 bytes,
//                            every other one in the home domain where it is
//                            long enough, and phrases of 8 to 128 bytes, a
//                            tenth of them 200 to 300
//   batch_bench bare FILE    times a plain loop of derive_token over the
//                            records of FILE, parsed into memory beforehand,
//                            and prints the seconds and a checksum
//   batch_bench read FILE [ENGINE]
//   batch_bench read-check FILE [ENGINE]
//                            times acctoken-batch's reading of FILE alone:
//                            its records (or, read-check, the records of a
//                            store) read, listed, cut and cleared as the
//                            tool does, and no token made; with the listing
//                            of the width ENGINE forces (avx512, avx2, none)
//                            or the widest this CPU runs
//   batch_bench engine FILE [ENGINE]
//                            times the lane engine alone (avx512, avx2, or
//                            the one this CPU is given) over the joined
//                            texts of FILE's records, grouped as
//                            acctoken-batch groups them: in memory, with
//                            no reading, joining, hexadecimal or clearing,
//                            so that what acctoken-batch takes past this
//                            and the reading is its own work
// The records of each kind are always the same.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "batch/reader.h"
#include "cpu/cpu.h"
#include "digest/lanes.h"
#include "home_domain.h"
#include "token/derive.h"
#include "token/home.h"
#include "token/lanes.h"

namespace {

enum class Kind { records, realistic, users };

// An identifier of length bytes of letters, in the home domain when home
// and it is long enough.
template <typename Letter>
std::string identifier_of(std::size_t length, bool home, const std::string& suffix,
                          Letter& letter) {
    home = home && length > suffix.size();
    std::string identifier;
    while (identifier.size() < length - (home ? suffix.size() : 0)) {
        identifier += letter();
    }
    return identifier + (home ? suffix : "");
}

int write_records(long count, Kind kind) {
    std::mt19937_64 random(20261216);
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const auto letter = [&] { return letters[random() % (sizeof letters - 1)]; };
    const std::string suffix = acctoken::home_suffix;
    std::string out;
    for (long n = 0; n < count; ++n) {
        std::string identifier;
        std::string phrase;
        if (kind == Kind::realistic) {
            identifier = identifier_of(5 + random() % 26, n % 2 == 0, suffix, letter);
            phrase.resize(8 + random() % 17);
        } else if (kind == Kind::users) {
            identifier = identifier_of(5 + random() % 60, n % 2 == 0, suffix, letter);
            phrase.resize(random() % 10 == 0 ? 200 + random() % 101 : 8 + random() % 121);
        } else {
            identifier = "user" + std::to_string(n) + ".";
            while (identifier.size() < 14) {
                identifier += letter();
            }
            identifier += n % 2 == 0 ? suffix : "@other.example";
            phrase.resize(8 + random() % 33);
        }
        for (char& c : phrase) {
            c = random() % 8 == 0 ? ' ' : letter();
        }
        out += identifier + '\t' + phrase + '\n';
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The records of a file in memory: text holds them, each field zero-ended,
// and fields points at an identifier and a phrase a record.
void load_records(const char* name, std::vector<char>& text, std::vector<const char*>& fields) {
    std::ifstream file(name, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    for (std::size_t start = 0; start < text.size();) {
        char* line = text.data() + start;
        char* end = static_cast<char*>(std::memchr(line, '\n', text.size() - start));
        char* tab =
            static_cast<char*>(std::memchr(line, '\t', static_cast<std::size_t>(end - line)));
        *tab = '\0';
        *end = '\0';
        fields.push_back(line);
        fields.push_back(tab + 1);
        start = static_cast<std::size_t>(end + 1 - text.data());
    }
}

int time_bare_loop(const char* name) {
    std::vector<char> text;
    std::vector<const char*> fields;
    load_records(name, text, fields);

    std::uint64_t checksum = 0;
    char token[65];
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        acctoken::derive_token(fields[i], fields[i + 1], token);
        std::uint64_t word;
        std::memcpy(&word, token, sizeof word);
        checksum ^= word;
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - begin;
    std::printf("%zu records %.6f seconds checksum %016llx\n", fields.size() / 2, seconds.count(),
                static_cast<unsigned long long>(checksum));
    return 0;
}

// The reader of acctoken-batch, as its token loop drives it: records cut
// many at a time, one by one where those stop, and each batch's bytes
// cleared once cut. What is left of its time in acctoken-batch is the
// tokens' and the checks'.
acctoken::RecordReader reader;

// An engine that ENGINE may name, and what it forces.
template <class Value>
struct Named {
    const char* name;
    Value value;
};

// Forces the engine of table that name names, by use: 0, or the status to
// end with, 64 for a name not in table and 69 for an engine that this CPU
// cannot run.
template <class Value, std::size_t size>
int use_named(const Named<Value> (&table)[size], const char* name, bool (*use)(Value)) {
    for (const Named<Value>& known : table) {
        if (std::strcmp(name, known.name) == 0) {
            if (use(known.value)) {
                return 0;
            }
            std::fprintf(stderr, "batch_bench: this CPU cannot run %s\n", name);
            return 69;
        }
    }
    std::fprintf(stderr, "batch_bench: no engine named %s\n", name);
    return 64;
}

int time_reading(const char* name, bool checked, const char* engine) {
    const Named<acctoken::SimdLevel> levels[] = {{"avx512", acctoken::SimdLevel::avx512},
                                                 {"avx2", acctoken::SimdLevel::avx2},
                                                 {"none", acctoken::SimdLevel::none}};
    if (engine != nullptr) {
        if (const int status = use_named(levels, engine, acctoken::use_simd_level); status != 0) {
            return status;
        }
    }
    const int fd = open(name, O_RDONLY);
    if (fd < 0) {
        std::perror(name);
        return 66;
    }
    acctoken::begin_records(reader, acctoken::RecordFormat::lines, false, checked);
    acctoken::Record records[64];
    std::uint64_t count = 0;
    std::size_t checksum = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        std::size_t cut = acctoken::next_records(reader, records, 64);
        acctoken::RecordStatus status = acctoken::RecordStatus::record;
        if (cut == 0) {
            status = acctoken::next_record(reader, records[0]);
            cut = status == acctoken::RecordStatus::record ? 1 : 0;
        }
        if (cut > 0) {
            for (std::size_t i = 0; i < cut; ++i) {
                checksum += records[i].identifier_length + records[i].phrase_length +
                            records[i].stored_length;
            }
            count += cut;
            acctoken::clear_record(reader);
        } else if (status == acctoken::RecordStatus::more_input) {
            std::size_t room = 0;
            char* const space = acctoken::input_space(reader, room);
            const ssize_t got = read(fd, space, room);
            if (got < 0) {
                std::perror(name);
                return 74;
            }
            acctoken::input_arrived(reader, static_cast<std::size_t>(got));
        } else if (status == acctoken::RecordStatus::end) {
            break;
        } else {
            std::fprintf(stderr, "%s: record %llu: %s\n", name,
                         static_cast<unsigned long long>(count + 1),
                         acctoken::refusal_reason(status));
            return 65;
        }
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - begin;
    acctoken::clear_records(reader);
    close(fd);
    std::printf("%llu records %.6f seconds checksum %zu\n", static_cast<unsigned long long>(count),
                seconds.count(), checksum);
    return 0;
}

// The groups of the lane engine, as acctoken-batch's token lanes keep them:
// joined texts of one block, of two, of three, and longer.
acctoken::LaneMessages one_block;
acctoken::LaneMessages two_blocks;
acctoken::LongLaneMessages three_blocks;
acctoken::LongLaneMessages longer;
unsigned char digests[acctoken::lane_messages_most][16];

// The length of a record's joined text: the phrase, then the identifier,
// up to its first '@' when it is a home one, the whole cut to 1023 bytes.
std::size_t joined_length(const char* identifier, const char* phrase) {
    const std::size_t length = std::strlen(identifier);
    std::size_t account = length;
    if (acctoken::is_home_identifier(identifier, length)) {
        account = static_cast<std::size_t>(
            static_cast<const char*>(std::memchr(identifier, '@', length)) - identifier);
    }
    return std::min(std::strlen(phrase) + account, acctoken::lane_long_message_longest);
}

// Each record's text joins its group, which is digested once full, and
// every group once more at the end. The engine's time does not depend on
// the bytes in the rows, only on the lengths: the rows are left as the
// engine leaves them.
template <class Messages>
void join_length(acctoken::Md5Lanes engine, Messages& group, std::size_t length,
                 std::size_t group_size, std::uint64_t& checksum) {
    group.lengths[group.count++] = static_cast<std::uint32_t>(length);
    if (group.count == group_size) {
        acctoken::md5_digest_lanes_with(engine, group, digests);
        checksum += digests[0][0];
        group.count = 0;
    }
}

template <class Messages>
void digest_rest(acctoken::Md5Lanes engine, Messages& group, std::uint64_t& checksum) {
    if (group.count > 0) {
        acctoken::md5_digest_lanes_with(engine, group, digests);
        checksum += digests[0][0];
        group.count = 0;
    }
}

int time_engine(const char* name, const char* engine_name) {
    const Named<acctoken::Md5Lanes> engines[] = {{"avx512", acctoken::Md5Lanes::avx512},
                                                 {"avx2", acctoken::Md5Lanes::avx2}};
    if (engine_name != nullptr) {
        if (const int status = use_named(engines, engine_name, acctoken::md5_use_lanes);
            status != 0) {
            return status;
        }
    }
    const acctoken::Md5Lanes engine = acctoken::md5_lanes_in_use();
    if (engine == acctoken::Md5Lanes::none) {
        std::fprintf(stderr, "batch_bench: this build or CPU has no lane engine\n");
        return 69;
    }
    std::vector<char> text;
    std::vector<const char*> fields;
    load_records(name, text, fields);
    std::vector<std::uint32_t> lengths;
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        lengths.push_back(static_cast<std::uint32_t>(joined_length(fields[i], fields[i + 1])));
    }

    const std::size_t group_size = acctoken::lanes_per_call(engine);
    std::uint64_t checksum = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (const std::uint32_t length : lengths) {
        if (length <= acctoken::lane_one_block_longest) {
            join_length(engine, one_block, length, group_size, checksum);
        } else if (length <= acctoken::lane_message_longest) {
            join_length(engine, two_blocks, length, group_size, checksum);
        } else if (length <= acctoken::lane_three_blocks_longest) {
            join_length(engine, three_blocks, length, group_size, checksum);
        } else {
            join_length(engine, longer, length, group_size, checksum);
        }
    }
    digest_rest(engine, one_block, checksum);
    digest_rest(engine, two_blocks, checksum);
    digest_rest(engine, three_blocks, checksum);
    digest_rest(engine, longer, checksum);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - begin;
    std::printf("%zu records %.6f seconds checksum %llu\n", lengths.size(), seconds.count(),
                static_cast<unsigned long long>(checksum));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {
        {"records", Kind::records}, {"realistic", Kind::realistic}, {"users", Kind::users}};
    for (const auto& k : kinds) {
        if (argc == 3 && std::strcmp(argv[1], k.name) == 0) {
            return write_records(std::atol(argv[2]), k.kind);
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "bare") == 0) {
        return time_bare_loop(argv[2]);
    }
    const bool checked = argc >= 2 && std::strcmp(argv[1], "read-check") == 0;
    if ((argc == 3 || argc == 4) && (checked || std::strcmp(argv[1], "read") == 0)) {
        return time_reading(argv[2], checked, argc == 4 ? argv[3] : nullptr);
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "engine") == 0) {
        return time_engine(argv[2], argc == 4 ? argv[3] : nullptr);
    }
    std::fprintf(stderr,
                 "usage: batch_bench records|realistic|users N | batch_bench bare FILE\n"
                 "       batch_bench read|read-check FILE [avx512|avx2|none]\n"
                 "       batch_bench engine FILE [avx512|avx2]\n");
    return 64;
}
