// The lane engines: which one a CPU gets, that it is the one that runs,
// their digests against OpenSSL's, and the tokens made in lanes against
// derive_token's, with each engine in turn.
#include "digest/lanes.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "edge_records.h"
#include "lanes_param.h"
#include "simd_param.h"
#include "token/derive.h"
#include "token/lanes.h"
#include "token/verify_lanes.h"
#include "vector_expected.h"

namespace acctoken {
namespace {

// The choice of engine, from the words that CPUID and XGETBV give: the
// widest the instructions and the OS's saved state allow, on any vendor and
// model.
TEST(Md5Lanes, ChoiceFollowsTheInstructions) {
    using namespace cpu_bit;
    constexpr std::uint32_t leaf1 = osxsave | avx;
    constexpr std::uint32_t avx2_words = avx2 | bmi1 | bmi2;
    constexpr std::uint32_t all = avx2_words | avx512f | avx512bw | avx512vl;
    constexpr std::uint32_t vbmi = avx512vbmi | avx512vbmi2;
    constexpr std::uint32_t zen5 = 0xb00f21;       // AMD family 1Ah, model 2, stepping 1
    constexpr std::uint32_t zen4 = 0xa10f11;       // AMD family 19h, model 11h
    constexpr std::uint32_t sapphire = 0x806f8;    // Intel family 6, model 8Fh
    constexpr std::uint32_t kvm_xeon = 0xa0671;    // Intel family 6, model 167: a VM's template
    constexpr std::uint32_t skylake_sp = 0x50654;  // Intel family 6, model 85
    const struct {
        const char* what;
        CpuWords cpu;
        SimdLevel level;
    } rows[] = {
        {"AMD Zen 5", {0x10, "AuthenticAMD", zen5, leaf1, all, 0xe7, vbmi}, SimdLevel::avx512},
        {"AMD Zen 4", {0x10, "AuthenticAMD", zen4, leaf1, all, 0xe7, vbmi}, SimdLevel::avx512},
        {"Intel Sapphire Rapids",
         {0x20, "GenuineIntel", sapphire, leaf1, all, 0x2e7, vbmi},
         SimdLevel::avx512},
        {"Intel Xeon in a VM, synthetic model 167",
         {0x1f, "GenuineIntel", kvm_xeon, leaf1, all, 0xe7, vbmi},
         SimdLevel::avx512},
        {"a model number no list would hold",
         {0x10, "AuthenticAMD", 0xff0ff0, leaf1, all, 0xe7, vbmi},
         SimdLevel::avx512},
        {"another vendor", {0x10, "HygonGenuine", zen4, leaf1, all, 0xe7, vbmi}, SimdLevel::avx512},
        {"highest leaf exactly 7",
         {0x7, "GenuineIntel", sapphire, leaf1, all, 0xe7, vbmi},
         SimdLevel::avx512},
        {"highest leaf 6: no leaf 7",
         {0x6, "GenuineIntel", sapphire, leaf1, all, 0xe7, vbmi},
         SimdLevel::none},
        {"Intel Skylake-SP: AVX-512 without VBMI",
         {0x16, "GenuineIntel", skylake_sp, leaf1, all, 0xe7, 0},
         SimdLevel::avx2},
        {"AVX-512 without VBMI2",
         {0x10, "AuthenticAMD", zen4, leaf1, all, 0xe7, avx512vbmi},
         SimdLevel::avx2},
        {"AVX-512 without VBMI",
         {0x10, "AuthenticAMD", zen4, leaf1, all, 0xe7, avx512vbmi2},
         SimdLevel::avx2},
        {"AVX-512 without VL",
         {0x10, "AuthenticAMD", zen4, leaf1, all & ~avx512vl, 0xe7, vbmi},
         SimdLevel::avx2},
        {"AVX-512 without BW",
         {0x10, "AuthenticAMD", zen4, leaf1, all & ~avx512bw, 0xe7, vbmi},
         SimdLevel::avx2},
        {"AVX-512 without F",
         {0x10, "AuthenticAMD", zen4, leaf1, all & ~avx512f, 0xe7, vbmi},
         SimdLevel::avx2},
        {"the OS does not save the ZMM state (a VM)",
         {0x10, "AuthenticAMD", zen5, leaf1, all, 0x07, vbmi},
         SimdLevel::avx2},
        {"the OS saves ZMM 0-15 but not 16-31",
         {0x10, "AuthenticAMD", zen5, leaf1, all, 0x67, vbmi},
         SimdLevel::avx2},
        {"AVX-512 hidden, AVX2 alone (a VM)",
         {0x10, "AuthenticAMD", zen5, leaf1, avx2_words, 0x07, 0},
         SimdLevel::avx2},
        {"without BMI1",
         {0x10, "AuthenticAMD", zen5, leaf1, all & ~bmi1, 0xe7, vbmi},
         SimdLevel::none},
        {"without BMI2",
         {0x10, "AuthenticAMD", zen5, leaf1, all & ~bmi2, 0xe7, vbmi},
         SimdLevel::none},
        {"no AVX2",
         {0x10, "GenuineIntel", sapphire, leaf1, all & ~avx2, 0xe7, vbmi},
         SimdLevel::none},
        {"the OS does not save the AVX state",
         {0x10, "AuthenticAMD", zen5, leaf1, all, 0x03, vbmi},
         SimdLevel::none},
        {"no OSXSAVE", {0x10, "AuthenticAMD", zen5, avx, all, 0, vbmi}, SimdLevel::none},
        {"AVX not in leaf 1",
         {0x10, "AuthenticAMD", zen5, osxsave, all, 0xe7, vbmi},
         SimdLevel::none},
        {"nothing known: a build without vector code", {}, SimdLevel::none},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(simd_level(row.cpu), row.level) << row.what;
        const Md5Lanes widest = row.level == SimdLevel::avx512 ? Md5Lanes::avx512
                                : row.level == SimdLevel::avx2 ? Md5Lanes::avx2
                                                               : Md5Lanes::none;
        EXPECT_EQ(choose_lanes(row.cpu), widest) << row.what;
        EXPECT_EQ(can_run_lanes(Md5Lanes::avx512, row.cpu), row.level == SimdLevel::avx512)
            << row.what;
        EXPECT_EQ(can_run_lanes(Md5Lanes::avx2, row.cpu), row.level != SimdLevel::none) << row.what;
        EXPECT_TRUE(can_run_lanes(Md5Lanes::none, row.cpu)) << row.what;
    }
    EXPECT_EQ(lanes_per_call(Md5Lanes::avx512), 96u);
    EXPECT_EQ(lanes_per_call(Md5Lanes::avx2), 32u);
    EXPECT_EQ(lanes_per_call(Md5Lanes::none), 0u);
}

// This CPU as the compiler's run-time library sees it, apart from the
// digest's own reading of CPUID.
struct CpuSeen {
    bool avx512_runs;
    bool avx2_runs;
};

CpuSeen cpu_seen() {
#if defined(__x86_64__)
    const bool avx2_runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2");
    const bool avx512_runs =
        avx2_runs && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2");
    return {avx512_runs, avx2_runs};
#else
    return {false, false};
#endif
}

bool build_has_engines() {
    return ACCTOKEN_TEST_HAS_VECTOR;
}

// The default in a fresh process (ctest runs each test in one): the widest
// engine this CPU runs, whatever its model.
TEST(Md5Lanes, DefaultIsTheWidestThisCpuRuns) {
    const CpuSeen cpu = cpu_seen();
    Md5Lanes expected = Md5Lanes::none;
    if (build_has_engines()) {
        expected = cpu.avx512_runs ? Md5Lanes::avx512
                   : cpu.avx2_runs ? Md5Lanes::avx2
                                   : Md5Lanes::none;
    }
    EXPECT_EQ(md5_lanes_in_use(), expected)
        << "AVX-512 engine runs: " << cpu.avx512_runs << ", AVX2 engine runs: " << cpu.avx2_runs;
    std::printf("lanes in use: %s\n", name_of(md5_lanes_in_use()));
}

// An engine that this build and CPU can run must be the one that runs when
// asked for, so that its tests neither skip nor quietly run another.
TEST(Md5Lanes, EachEngineRunsWhereItCan) {
    const CpuSeen cpu = cpu_seen();
    const struct {
        Md5Lanes lanes;
        bool runs;
    } engines[] = {
        {Md5Lanes::avx512, build_has_engines() && cpu.avx512_runs},
        {Md5Lanes::avx2, build_has_engines() && cpu.avx2_runs},
        {Md5Lanes::none, true},
    };
    for (const auto& engine : engines) {
        const Md5Lanes before = md5_lanes_in_use();
        EXPECT_EQ(md5_use_lanes(engine.lanes), engine.runs) << name_of(engine.lanes);
        EXPECT_EQ(md5_lanes_in_use(), engine.runs ? engine.lanes : before) << name_of(engine.lanes);
    }
}

std::string hex(const unsigned char (&digest)[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

LaneMessages messages;  // 12 KiB: not for the stack

// Digests each message of the call and compares it with OpenSSL's. The
// messages are whatever bytes the rows hold (random at first, then what the
// last call left there); past each, zeros, as their writers leave them.
void expect_openssl_digests(const char* what) {
    for (std::size_t m = 0; m < messages.count; ++m) {
        std::memset(messages.rows[m] + messages.lengths[m], 0, lane_row_size - messages.lengths[m]);
    }
    unsigned char expected[lane_messages_most][16];
    for (std::size_t m = 0; m < messages.count; ++m) {
        MD5(messages.rows[m], messages.lengths[m], expected[m]);
    }
    unsigned char digests[lane_messages_most][16];
    std::memset(digests, 0, sizeof digests);
    // The engine asked for must be the one that ran: another would give
    // the same digests.
    ASSERT_EQ(md5_digest_lanes(messages, digests), md5_lanes_in_use()) << what;
    // the rows hold words in lanes now
    for (std::size_t m = 0; m < messages.count; ++m) {
        ASSERT_EQ(hex(digests[m]), hex(expected[m]))
            << what << ": message " << m << " of " << messages.count << ", " << messages.lengths[m]
            << " bytes";
    }
}

class LaneDigests : public WithEachLanes {};
INSTANTIATE_TEST_SUITE_P(Lanes, LaneDigests, ::testing::Values(Md5Lanes::avx512, Md5Lanes::avx2),
                         [](const ::testing::TestParamInfo<Md5Lanes>& lanes) {
                             return name_of(lanes.param);
                         });

// Every length from 0 to 119 in every lane of a full call, then calls of
// every size with random lengths: full sets, a set cut short, one block and
// two mixed in one call.
TEST_P(LaneDigests, MatchOpenSsl) {
    std::mt19937 random(20261217);
    for (auto& row : messages.rows) {
        for (unsigned char& byte : row) {
            byte = static_cast<unsigned char>(random());
        }
    }
    const std::size_t per_call = lanes_per_call(GetParam());
    for (std::size_t shift = 0; shift < lane_message_longest + 1; shift += 7) {
        messages.count = per_call;
        for (std::size_t m = 0; m < per_call; ++m) {
            messages.lengths[m] =
                static_cast<std::uint32_t>((m + shift) % (lane_message_longest + 1));
        }
        expect_openssl_digests("every length");
    }
    for (std::size_t count = 1; count <= per_call; ++count) {
        for (int round = 0; round < 8; ++round) {
            messages.count = count;
            const bool one_block_only = round % 4 == 0;
            for (std::size_t m = 0; m < count; ++m) {
                messages.lengths[m] = static_cast<std::uint32_t>(
                    random() %
                    ((one_block_only ? lane_one_block_longest : lane_message_longest) + 1));
            }
            expect_openssl_digests(one_block_only ? "random, one block" : "random");
        }
    }
}

LongLaneMessages long_messages;  // 104 KiB

// The long messages' engines: every length from 0 to 1023 among a full
// call's, and calls of every size whose lengths are random (the group's
// longest sets how many blocks every lane is worked).
TEST_P(LaneDigests, LongMessagesMatchOpenSsl) {
    const Md5Lanes engine = GetParam();
    std::mt19937 random(20270104);
    const std::size_t per_call = lanes_per_call(engine);
    for (std::size_t shift = 0; shift < 2 * lane_long_message_longest; shift += 97) {
        for (std::size_t count = 1; count <= per_call; count += 5) {
            long_messages.count = count;
            unsigned char expected[lane_messages_most][16];
            for (std::size_t m = 0; m < count; ++m) {
                const std::size_t length = shift < lane_long_message_longest
                                               ? (m * 11 + shift) % (lane_long_message_longest + 1)
                                               : random() % (lane_long_message_longest + 1);
                long_messages.lengths[m] = static_cast<std::uint32_t>(length);
                std::memset(long_messages.rows[m], 0, lane_long_row_size);
                for (std::size_t i = 0; i < length; ++i) {
                    long_messages.rows[m][i] = static_cast<unsigned char>(random());
                }
                MD5(long_messages.rows[m], length, expected[m]);
            }
            unsigned char digests[lane_messages_most][16];
            // The engine asked for must be the one that ran.
            ASSERT_EQ(md5_digest_lanes_with(engine, long_messages, digests), engine);
            for (std::size_t m = 0; m < count; ++m) {
                ASSERT_EQ(hex(digests[m]), hex(expected[m]))
                    << "message " << m << " of " << count << ", " << long_messages.lengths[m]
                    << " bytes";
            }
        }
    }
}

// A field as the batch has it: in a buffer that goes on past it, here with
// the bytes that would change its token if they were taken for its own
// ('@', capitals), after its zero byte.
struct Fields {
    std::vector<char> bytes;
    std::vector<std::pair<std::size_t, std::size_t>> at;  // offset and length of each field

    void add(const std::string& field) {
        at.emplace_back(bytes.size(), field.size());
        bytes.insert(bytes.end(), field.begin(), field.end());
        bytes.push_back('\0');
        for (std::size_t i = 0; i < lane_field_reach; ++i) {
            bytes.push_back("@AZ@"[i % 4]);
        }
    }
    const char* text(std::size_t n) const { return bytes.data() + at[n].first; }
    std::size_t length(std::size_t n) const { return at[n].second; }
};

using testing::Records;

const std::string suffix = "@" ACCTOKEN_TEST_HOME_DOMAIN;

// The length of the joined text, as the rules define it.
std::size_t joined_length(const std::string& identifier, const std::string& phrase) {
    const bool home =
        identifier.size() >= suffix.size() &&
        identifier.compare(identifier.size() - suffix.size(), suffix.size(), suffix) == 0;
    return phrase.size() + (home ? identifier.find('@') : identifier.size());
}

struct Made {
    std::vector<std::string> tokens;
    std::size_t in_lanes = 0;  // records that the lanes took
    // The code that joined and digested them, as it names itself.
    Md5Lanes joined_with = Md5Lanes::none;
    Md5Lanes digested_with = Md5Lanes::none;
};

// The tokens of the records through the lanes, and derive_token for those
// they decline, with the lanes finished after every finish_every records,
// taken at most lane_records_most at a time; with_long, with a group for
// the long records, as acctoken-batch's.
Made tokens_in_lanes(const Records& records, std::size_t finish_every, bool with_long) {
    Fields fields;
    for (const auto& [identifier, phrase] : records) {
        fields.add(identifier);
        fields.add(phrase);
    }
    const auto lanes = std::make_unique<TokenLanes>();
    const auto long_groups = std::make_unique<LongTokenGroups>();
    lanes->long_groups = with_long ? long_groups.get() : nullptr;
    begin_token_lanes(*lanes);
    struct Token {
        char text[65];
    };
    std::vector<Token> tokens(records.size());
    Made made;
    for (std::size_t first = 0; first < records.size(); first += finish_every) {
        const std::size_t end = std::min(records.size(), first + finish_every);
        for (std::size_t from = first; from < end; from += lane_records_most) {
            LaneRecord taken[lane_records_most];
            const std::size_t count = std::min(end - from, lane_records_most);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t n = from + i;
                std::memset(tokens[n].text, 0, sizeof tokens[n].text);
                taken[i] = {fields.text(2 * n), fields.length(2 * n), fields.text(2 * n + 1),
                            fields.length(2 * n + 1), tokens[n].text};
            }
            const std::uint64_t declined = take_token_lanes(*lanes, taken, count);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t n = from + i;
                if ((declined >> i & 1) != 0) {
                    derive_token(fields.text(2 * n), fields.text(2 * n + 1), tokens[n].text);
                } else {
                    ++made.in_lanes;
                }
            }
        }
        finish_token_lanes(*lanes);
    }
    finish_token_lanes(*lanes);
    EXPECT_EQ(token_lanes_waiting(*lanes), 0u);
    made.joined_with = lanes->joined_with;
    made.digested_with = lanes->digested_with;
    for (const TokenGroup& group : lanes->groups) {
        const auto* rows = &group.messages.rows[0][0];
        EXPECT_TRUE(std::all_of(rows, rows + sizeof group.messages.rows, [](unsigned char b) {
            return b == 0;
        })) << "a joined text left in a row";
        EXPECT_TRUE(std::all_of(std::begin(group.messages.slack), std::end(group.messages.slack),
                                [](unsigned char b) { return b == 0; }))
            << "a joined text left past the rows";
        const auto* digests = &group.digests[0][0];
        EXPECT_TRUE(std::all_of(digests, digests + sizeof group.digests, [](unsigned char b) {
            return b == 0;
        })) << "a digest left behind";
    }
    for (const LongTokenGroup& group : long_groups->groups) {
        const auto* rows = &group.messages.rows[0][0];
        EXPECT_TRUE(std::all_of(rows, rows + sizeof group.messages.rows, [](unsigned char b) {
            return b == 0;
        })) << "a joined text left in a long row";
        const auto* digests = &group.digests[0][0];
        EXPECT_TRUE(std::all_of(digests, digests + sizeof group.digests, [](unsigned char b) {
            return b == 0;
        })) << "a long record's digest left behind";
    }
    for (const Token& token : tokens) {
        made.tokens.emplace_back(token.text);
    }
    return made;
}

void expect_derive_tokens(const Records& records, std::size_t finish_every, Md5Lanes engine,
                          bool with_long = false) {
    const Made made = tokens_in_lanes(records, finish_every, with_long);
    std::size_t fit = 0;
    for (std::size_t n = 0; n < records.size(); ++n) {
        const auto& [identifier, phrase] = records[n];
        char expected[65];
        derive_token(identifier.c_str(), phrase.c_str(), expected);
        EXPECT_EQ(made.tokens[n], expected)
            << "record " << n << " (identifier of " << identifier.size() << " bytes, phrase of "
            << phrase.size() << ", joined " << joined_length(identifier, phrase)
            << "), finished every " << finish_every << (with_long ? ", a long group" : "");
        fit += joined_length(identifier, phrase) <= lane_message_longest ? 1 : 0;
    }
    // Lanes that declined every record would give the same tokens: the
    // records that fit two blocks, and only they, must go through them;
    // with a long group, every record.
    const std::size_t taken = with_long ? records.size() : fit;
    EXPECT_EQ(made.in_lanes, engine == Md5Lanes::none ? 0 : taken)
        << "finished every " << finish_every;
    // And the engine asked for must be the one that ran: another would give
    // the same tokens.
    if (made.in_lanes > 0) {
        EXPECT_EQ(made.joined_with, engine);
        EXPECT_EQ(made.digested_with, engine);
    }
}

class LaneTokens : public WithEachLanes {};
ACCTOKEN_INSTANTIATE_FOR_EACH_LANES(LaneTokens);

// The edge records, taken whole and in groups of every size that cuts a
// set.
TEST_P(LaneTokens, EdgeRecordsGiveDeriveTokenSTokens) {
    const Records edges = testing::edge_records(suffix);
    const Md5Lanes engine = GetParam();
    for (const std::size_t every : {std::size_t{1}, std::size_t{15}, std::size_t{16},
                                    std::size_t{17}, std::size_t{33}, edges.size()}) {
        expect_derive_tokens(edges, every, engine);
        expect_derive_tokens(edges, every, engine, true);
    }
    // Many of one kind at once, so that every set and both groups fill.
    Records many;
    for (int round = 0; round < 5; ++round) {
        many.insert(many.end(), edges.begin(), edges.end());
    }
    expect_derive_tokens(many, many.size(), engine);
    expect_derive_tokens(many, many.size(), engine, true);
}

// Random records of every length the lanes may take and some they may not,
// with home identifiers, capitals, '@' and high bytes, finished at random.
TEST_P(LaneTokens, RandomRecordsGiveDeriveTokenSTokens) {
    std::mt19937 random(17);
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
    for (int n = 0; n < 4000; ++n) {
        std::string identifier = text(random() % 70);
        if (random() % 2 == 0) {
            identifier += suffix;
        }
        records.emplace_back(identifier, text(random() % 130));
    }
    // And long ones, past what the joined text keeps, with their home
    // identifiers' '@' past the vector join's reach.
    for (int n = 0; n < 400; ++n) {
        std::string identifier = text(random() % 1100);
        if (random() % 2 == 0) {
            identifier += suffix;
        }
        records.emplace_back(identifier, text(random() % 1100));
    }
    for (const std::size_t every : {std::size_t{7}, std::size_t{64}, records.size()}) {
        expect_derive_tokens(records, every, GetParam());
        expect_derive_tokens(records, every, GetParam(), true);
    }
}

}  // namespace
// The checks of an audit, in each vector code, judge as compare_token does:
// every byte value in the first, a middle and the last place of a stored
// token, and stored values of other lengths or none.
class AuditChecks : public WithEachSimdLevel {};
ACCTOKEN_INSTANTIATE_FOR_EACH_SIMD_LEVEL(AuditChecks);

TEST_P(AuditChecks, JudgeAsTheCheckOfOneLogin) {
    char derived[65];
    derive_token("alice", "correct horse battery staple", derived);
    const std::string right(derived, 64);
    for (const std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{63}}) {
        for (int byte = 0; byte < 256; ++byte) {
            std::string stored = right;
            stored[at] = static_cast<char>(byte);
            EXPECT_EQ(compare_token_lanes(GetParam(), derived, stored.data(), 64),
                      compare_token(derived, stored.data(), 64))
                << "byte " << byte << " at " << at;
        }
    }
    const std::string longer = right + "0";
    for (const std::size_t length : {std::size_t{0}, std::size_t{63}, std::size_t{65}}) {
        EXPECT_EQ(compare_token_lanes(GetParam(), derived, longer.data(), length),
                  Verdict::not_a_token);
    }
    EXPECT_EQ(compare_token_lanes(GetParam(), derived, nullptr, 0), Verdict::no_match);
    EXPECT_EQ(compare_token_lanes(GetParam(), derived, right.data(), 64), Verdict::match);
}

}  // namespace acctoken
