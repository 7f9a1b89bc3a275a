// The C library against derive_token: one token by lengths and of
// zero-ended texts, and the bulk call over edge and random records in
// groups around the lanes' widths; NUL refusals and what they leave; texts
// that end where readable memory ends; eight threads at once.
//
// Built twice: over libacctoken.a, where the bulk call runs with each lane
// engine forced in turn, and over libacctoken.so.1 as a program links it,
// with the engine the library chooses for this CPU.
#include "c/acctoken.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "digest/lanes.h"
#include "edge_records.h"
#include "lanes_param.h"
#include "token/derive.h"
#include "vector_expected.h"
#include "verify_cases.h"

namespace acctoken {
namespace {

using testing::edge_records;
using testing::Records;
using testing::repeat;

const std::string suffix = "@" ACCTOKEN_TEST_HOME_DOMAIN;

// The engine that this CPU's words give in this build.
Md5Lanes choose_lanes_here() {
    return ACCTOKEN_TEST_HAS_VECTOR ? choose_lanes(read_cpu_words()) : Md5Lanes::none;
}

std::string derived(const std::string& identifier, const std::string& phrase) {
    char token[65];
    derive_token(identifier.data(), identifier.size(), phrase.data(), phrase.size(), token);
    return token;
}

// Random records of every length the lanes may take and some they may not,
// with home identifiers, capitals, '@' and high bytes, and a few past the
// 1023-byte cut.
Records random_records(std::mt19937& random, std::size_t count) {
    const auto text = [&random](std::size_t length) {
        std::string bytes(length, ' ');
        for (char& c : bytes) {
            const unsigned pick = random() % 8;
            c = pick == 0   ? '@'
                : pick == 1 ? static_cast<char>('A' + random() % 26)
                : pick == 2 ? static_cast<char>(0x80 + random() % 0x80)
                            : static_cast<char>(0x20 + random() % 0x5f);
        }
        return bytes;
    };
    Records records;
    for (std::size_t n = 0; n < count; ++n) {
        std::string identifier = text(random() % 140);
        if (random() % 2 == 0) {
            identifier += suffix;
        }
        records.emplace_back(identifier, text(random() % 50 == 0 ? 1100 : random() % 130));
    }
    return records;
}

// Token buffers for the bulk call, filled with what no token holds.
struct Tokens {
    std::vector<std::array<char, ACCTOKEN_TOKEN_SIZE>> buffers;
    explicit Tokens(std::size_t count) : buffers(count) {
        for (auto& buffer : buffers) {
            buffer.fill('x');
        }
    }
    std::string at(std::size_t n) const {
        return std::string(buffers[n].data(), ACCTOKEN_TOKEN_SIZE);
    }
};

std::vector<acctoken_record> records_of(const Records& records, Tokens& tokens) {
    std::vector<acctoken_record> taken;
    for (std::size_t n = 0; n < records.size(); ++n) {
        const auto& [identifier, phrase] = records[n];
        taken.push_back({identifier.data(), identifier.size(), phrase.data(), phrase.size(),
                         tokens.buffers[n].data()});
    }
    return taken;
}

// What a token buffer holds after a call: the token and a zero byte.
std::string as_written(const std::string& token) {
    return token + '\0';
}

const std::string no_token(ACCTOKEN_TOKEN_SIZE, '\0');

TEST(CLibrary, OneTokenIsDeriveTokenS) {
    for (const auto& [identifier, phrase] : edge_records(suffix)) {
        const std::string expected = derived(identifier, phrase);
        char token[ACCTOKEN_TOKEN_SIZE];
        std::memset(token, 'x', sizeof token);
        EXPECT_EQ(acctoken_token(identifier.data(), identifier.size(), phrase.data(), phrase.size(),
                                 token),
                  ACCTOKEN_OK);
        EXPECT_EQ(std::string(token, sizeof token), as_written(expected))
            << "identifier of " << identifier.size() << " bytes, phrase of " << phrase.size();
        std::memset(token, 'x', sizeof token);
        EXPECT_EQ(acctoken_token_str(identifier.c_str(), phrase.c_str(), token), ACCTOKEN_OK);
        EXPECT_EQ(std::string(token, sizeof token), as_written(expected));
    }
    // Empty texts may come as null pointers, as other languages give empty
    // arrays.
    char token[ACCTOKEN_TOKEN_SIZE];
    EXPECT_EQ(acctoken_token(nullptr, 0, nullptr, 0, token), ACCTOKEN_OK);
    EXPECT_EQ(token, derived("", ""));
    EXPECT_EQ(acctoken_token(nullptr, 0, "pw", 2, token), ACCTOKEN_OK);
    EXPECT_EQ(token, derived("", "pw"));
}

TEST(CLibrary, NulBytesAreRefusedNamingTheText) {
    const struct {
        std::string identifier;
        std::string phrase;
        int code;
    } cases[] = {
        {std::string("\0alice", 6), "pw", ACCTOKEN_IDENTIFIER_HOLDS_NUL},
        {std::string("al\0ice", 6), "pw", ACCTOKEN_IDENTIFIER_HOLDS_NUL},
        {std::string("alice\0", 6), "pw", ACCTOKEN_IDENTIFIER_HOLDS_NUL},
        {"alice", std::string("\0", 1), ACCTOKEN_PHRASE_HOLDS_NUL},
        {"alice", std::string("secret\0phrase", 13), ACCTOKEN_PHRASE_HOLDS_NUL},
        {std::string("a\0", 2), std::string("\0p", 2), ACCTOKEN_IDENTIFIER_HOLDS_NUL},
        {repeat(2000, 'i') + '\0', "pw", ACCTOKEN_IDENTIFIER_HOLDS_NUL},
        {"alice", repeat(2000, 'p') + '\0', ACCTOKEN_PHRASE_HOLDS_NUL},
    };
    for (const auto& c : cases) {
        char token[ACCTOKEN_TOKEN_SIZE];
        std::memset(token, 'x', sizeof token);
        EXPECT_EQ(acctoken_token(c.identifier.data(), c.identifier.size(), c.phrase.data(),
                                 c.phrase.size(), token),
                  c.code);
        EXPECT_EQ(std::string(token, sizeof token), no_token);
    }
    EXPECT_STREQ(acctoken_error_message(ACCTOKEN_IDENTIFIER_HOLDS_NUL),
                 "the identifier holds a NUL byte");
    EXPECT_STREQ(acctoken_error_message(ACCTOKEN_PHRASE_HOLDS_NUL), "the phrase holds a NUL byte");
    EXPECT_STREQ(acctoken_error_message(ACCTOKEN_OK), "no error");
    EXPECT_STREQ(acctoken_error_message(-5), "unknown error");
    EXPECT_STREQ(acctoken_error_message(1), "unknown error");
}

// A login's check, by the table every interface answers alike.
TEST(CLibrary, VerifyAnswersEachCase) {
    const auto codes = [](testing::Answer answer) {
        switch (answer) {
            case testing::Answer::match:
                return ACCTOKEN_OK;
            case testing::Answer::no_match:
                return ACCTOKEN_NO_MATCH;
            case testing::Answer::not_a_token:
                return ACCTOKEN_NOT_A_TOKEN;
            case testing::Answer::identifier_holds_nul:
                return ACCTOKEN_IDENTIFIER_HOLDS_NUL;
            case testing::Answer::phrase_holds_nul:
                break;
        }
        return ACCTOKEN_PHRASE_HOLDS_NUL;
    };
    for (const testing::VerifyCase& c : testing::verify_cases(suffix, derived)) {
        // The token in a block of its own size, where a read past it shows
        // under AddressSanitizer; an empty one not null, which is no account.
        const std::vector<char> token(c.token.begin(), c.token.end());
        const int code = acctoken_verify(c.identifier.data(), c.identifier.size(), c.phrase.data(),
                                         c.phrase.size(),
                                         !c.stored       ? nullptr
                                         : token.empty() ? c.token.c_str()
                                                         : token.data(),
                                         token.size());
        EXPECT_EQ(code, codes(c.answer)) << c.what;
    }
    EXPECT_STREQ(acctoken_error_message(ACCTOKEN_NO_MATCH), "the token does not match");
    EXPECT_STREQ(acctoken_error_message(ACCTOKEN_NOT_A_TOKEN),
                 "the token is not 64 characters 0-9 and a-f");
}

TEST(CLibrary, SaysWhatItIs) {
    EXPECT_STREQ(acctoken_version(), ACCTOKEN_TEST_VERSION);
    EXPECT_STREQ(acctoken_version(), ACCTOKEN_VERSION_STRING);
    EXPECT_STREQ(acctoken_home_domain(), ACCTOKEN_TEST_HOME_DOMAIN);
    // The engine this CPU's words give, whatever the test's own copy of the
    // lanes has in use.
    EXPECT_STREQ(acctoken_engine(), lanes_description(choose_lanes_here()));
}

// The bulk call with each lane engine: over libacctoken.a each is forced;
// over the shared library, whose copy of the choice the test cannot set,
// only the one it chose runs.
#if ACCTOKEN_TEST_SHARED
class BulkTokens : public ::testing::TestWithParam<Md5Lanes> {};
INSTANTIATE_TEST_SUITE_P(Chosen, BulkTokens, ::testing::Values(choose_lanes_here()),
                         [](const ::testing::TestParamInfo<Md5Lanes>& lanes) {
                             return name_of(lanes.param);
                         });
#else
class BulkTokens : public WithEachLanes {};
ACCTOKEN_INSTANTIATE_FOR_EACH_LANES(BulkTokens);

TEST_P(BulkTokens, EngineIsTheOneForced) {
    EXPECT_STREQ(acctoken_engine(), lanes_description(GetParam()));
}
#endif

// Every record's token, and the count, for groups of every size around the
// engines' widths (16 and 8 lanes, 32 and 96 records a call, 64 records a
// take).
TEST_P(BulkTokens, AreOneTokenEach) {
    std::mt19937 random(29);
    Records all = edge_records(suffix);
    const Records more = random_records(random, 1200);
    all.insert(all.end(), more.begin(), more.end());
    const std::size_t sizes[] = {1,  7,  8,  9,  15, 16, 17,  31,  32,  33,
                                 63, 64, 65, 95, 96, 97, 191, 192, 193, 1000};
    for (const std::size_t size : sizes) {
        for (std::size_t first = 0; first + size <= all.size(); first += size * 3 + 1) {
            const Records records(all.begin() + static_cast<std::ptrdiff_t>(first),
                                  all.begin() + static_cast<std::ptrdiff_t>(first + size));
            Tokens tokens(records.size());
            const auto taken = records_of(records, tokens);
            EXPECT_EQ(acctoken_tokens(taken.data(), taken.size()), records.size());
            for (std::size_t n = 0; n < records.size(); ++n) {
                EXPECT_EQ(tokens.at(n), as_written(derived(records[n].first, records[n].second)))
                    << "record " << n << " of a group of " << size << " from " << first;
            }
        }
    }
    EXPECT_EQ(acctoken_tokens(nullptr, 0), 0u);
}

// A refused record gets no token, and the records around it theirs.
TEST_P(BulkTokens, RefusedRecordsCostTheirOwnTokenAlone) {
    std::mt19937 random(31);
    Records records = random_records(random, 500);
    std::vector<bool> refused(records.size(), false);
    const std::size_t bad[] = {0, 1, 15, 16, 95, 96, 250, 499};
    for (const std::size_t n : bad) {
        std::string& text = n % 2 == 0 ? records[n].first : records[n].second;
        text.insert(random() % (text.size() + 1), 1, '\0');
        refused[n] = true;
    }
    Tokens tokens(records.size());
    const auto taken = records_of(records, tokens);
    EXPECT_EQ(acctoken_tokens(taken.data(), taken.size()), records.size() - 8);
    for (std::size_t n = 0; n < records.size(); ++n) {
        EXPECT_EQ(tokens.at(n),
                  refused[n] ? no_token : as_written(derived(records[n].first, records[n].second)))
            << "record " << n;
    }
}

// Readable pages for at least size bytes, then one unreadable: data placed
// to end where the readable ones do faults if any byte past it is read.
class GuardedPages {
  public:
    explicit GuardedPages(std::size_t size = 1) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        readable_ = (size + page - 1) / page * page;
        void* const at = mmap(nullptr, readable_ + page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(at, MAP_FAILED);
        base_ = static_cast<char*>(at);
        EXPECT_EQ(mprotect(base_ + readable_, page, PROT_NONE), 0);
        mapped_ = readable_ + page;
    }
    ~GuardedPages() { munmap(base_, mapped_); }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    // text, copied so that its last byte is the last readable one.
    const char* at_end(const std::string& text) {
        char* const at = base_ + readable_ - text.size();
        std::memcpy(at, text.data(), text.size());
        return at;
    }

    // count records, copied so that the last one ends where the readable
    // pages do (a page's end is aligned for them).
    const acctoken_record* at_end(const std::vector<acctoken_record>& records) {
        char* const at = base_ + readable_ - records.size() * sizeof(acctoken_record);
        std::memcpy(at, records.data(), records.size() * sizeof(acctoken_record));
        return reinterpret_cast<const acctoken_record*>(at);
    }

  private:
    std::size_t readable_ = 0;
    std::size_t mapped_ = 0;
    char* base_ = nullptr;
};

// The call looks ahead for the texts of the records to come, and must stop
// at the caller's last record: the array ends at an unreadable page.
TEST_P(BulkTokens, ReadNoRecordPastTheArray) {
    std::mt19937 random(41);
    const Records all = random_records(random, 300);
    const std::size_t counts[] = {1, 2, 7, 8, 9, 16, 17, 63, 64, 65, 72, 73, 300};
    for (const std::size_t count : counts) {
        const Records records(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
        Tokens tokens(count);
        GuardedPages pages(count * sizeof(acctoken_record));
        const acctoken_record* const guarded = pages.at_end(records_of(records, tokens));
        EXPECT_EQ(acctoken_tokens(guarded, count), count);
        for (std::size_t n = 0; n < count; ++n) {
            ASSERT_EQ(tokens.at(n), as_written(derived(records[n].first, records[n].second)))
                << "record " << n << " of " << count;
        }
    }
}

// The vector code reads whole vectors of a field, which may end anywhere:
// the library must give it copies, or load the texts masked to their
// lengths.
TEST_P(BulkTokens, ReadNoFurtherThanTheTextsLengths) {
    const Records edges = edge_records(suffix);
    for (const auto& [identifier, phrase] : edges) {
        GuardedPages identifier_page;
        GuardedPages phrase_page;
        const char* const identifier_at = identifier_page.at_end(identifier);
        const char* const phrase_at = phrase_page.at_end(phrase);
        const std::string expected = as_written(derived(identifier, phrase));
        char token[ACCTOKEN_TOKEN_SIZE];
        EXPECT_EQ(acctoken_token(identifier_at, identifier.size(), phrase_at, phrase.size(), token),
                  ACCTOKEN_OK);
        EXPECT_EQ(std::string(token, sizeof token), expected);
        // As many of the same as fill every lane.
        Tokens tokens(100);
        std::vector<acctoken_record> records(100);
        for (std::size_t n = 0; n < records.size(); ++n) {
            records[n] = {identifier_at, identifier.size(), phrase_at, phrase.size(),
                          tokens.buffers[n].data()};
        }
        EXPECT_EQ(acctoken_tokens(records.data(), records.size()), records.size());
        for (std::size_t n = 0; n < records.size(); ++n) {
            ASSERT_EQ(tokens.at(n), expected)
                << "identifier of " << identifier.size() << " bytes, phrase of " << phrase.size();
        }
    }
}

// Calls from many threads at once share nothing but the CPU's choice.
TEST_P(BulkTokens, EightThreadsAtOnce) {
    std::mt19937 random(37);
    const Records records = random_records(random, 3000);
    std::vector<std::string> expected;
    for (const auto& [identifier, phrase] : records) {
        expected.push_back(as_written(derived(identifier, phrase)));
    }
    std::vector<std::size_t> wrong(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&records, &expected, &wrong, t] {
            for (std::size_t round = 0; round < 10; ++round) {
                Tokens tokens(records.size());
                const auto taken = records_of(records, tokens);
                wrong[t] += records.size() - acctoken_tokens(taken.data(), taken.size());
                for (std::size_t n = 0; n < records.size(); ++n) {
                    wrong[t] += tokens.at(n) == expected[n] ? 0 : 1;
                }
                char token[ACCTOKEN_TOKEN_SIZE];
                const auto& [identifier, phrase] = records[(t * 97 + round) % records.size()];
                acctoken_token(identifier.data(), identifier.size(), phrase.data(), phrase.size(),
                               token);
                wrong[t] +=
                    as_written(token) == expected[(t * 97 + round) % records.size()] ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        EXPECT_EQ(wrong[t], 0u) << "thread " << t;
    }
}

}  // namespace
}  // namespace acctoken
