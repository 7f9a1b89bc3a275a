// Runs the built acctoken-batch as a process, as a shell or another program
// would, and checks its tokens against derive_token's, its messages and its
// exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "digest/compress.h"
#include "digest/lanes.h"
#include "process.h"
#include "temp_file.h"
#include "token/derive.h"

namespace {

using acctoken::testing::exit_status;
using acctoken::testing::Launch;
using acctoken::testing::Outcome;
using acctoken::testing::Output;
using acctoken::testing::TempFile;
using acctoken::testing::writing_to;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Appending this to a name gives an identifier of the home domain. The edge records also use it
// with its last byte dropped and with a dot after it, two near misses.
const std::string suffix = "@" ACCTOKEN_TEST_HOME_DOMAIN;
// The longest field the program accepts, 2^17 - 1 bytes. It must pass as an identifier and as a
// phrase, and the refusal cases add a single "x" to get 131072 bytes and go past the limit.
const std::string at_limit(131071, 'x');

// The acctoken-batch that run starts: as built, or one with a lane engine
// forced (BatchEngines).
std::string program = ACCTOKEN_BATCH_EXECUTABLE;

// Reads program at the moment of the call, so a test under BatchEngines starts the forced build
// and the others start the usual one, with no argument for it. Cases that need more than input,
// output and SIGPIPE fill in a Launch and call the function of the same name in acctoken::testing
// instead.
Outcome run(const std::vector<std::string>& args, const std::string& input = "",
            Output output = Output::pipe, bool ignore_sigpipe = false) {
    Launch launch = writing_to(output, ignore_sigpipe);
    launch.input = input;
    return acctoken::testing::run(program.c_str(), args, launch);
}

// The tests of tokens and records run once with each lane engine forced,
// and the reader's listing of the same width, in builds of acctoken-batch
// that force them: the tokens that the lanes make must reach their lines,
// keys and line ends whatever engine this CPU would be given.
class BatchEngines : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        const std::string forced = std::string(ACCTOKEN_BATCH_FORCED) + GetParam();
        // A forced build that is absent means a skip, not a failure. GTEST_SKIP returns from
        // SetUp, and the test body is then not run.
        if (access(forced.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "this build has no " << GetParam() << " engine";
        }
        // Must come before the probe below, because run starts whatever program names. The probe
        // needs no input: --version with a status other than 0 counts as an engine that this CPU
        // cannot run, and program is set back before the skip.
        program = forced;
        if (exit_status(run({"--version"})) != 0) {  // 70: not for this CPU
            program = ACCTOKEN_BATCH_EXECUTABLE;
            GTEST_SKIP() << "this CPU cannot run the " << GetParam() << " engine";
        }
    }
    // program is shared by the whole test process, so without this the next plain Batch test would
    // start the last forced build, and its version test would compare against the wrong engine.
    void TearDown() override { program = ACCTOKEN_BATCH_EXECUTABLE; }
};
INSTANTIATE_TEST_SUITE_P(Lanes, BatchEngines, ::testing::Values("avx512", "avx2", "none"),
                         [](const ::testing::TestParamInfo<const char*>& engine) {
                             // Names each run after its engine, so that a failure reads .../avx2
                             // and not .../1. GoogleTest takes only letters, digits and
                             // underscores here, which a new engine name has to respect.
                             return std::string(engine.param);
                         });

// Takes the literal's length from the compiler, so NUL bytes inside it are kept: "id\0"_s has 3
// bytes, where a std::string made from the plain literal would stop at 2. The NUL that ends every
// literal is not counted.
std::string operator""_s(const char* text, std::size_t length) {
    return std::string(text, length);
}

// What acctoken prints for each pair, each token with a line end.
std::string tokens_of(const Pairs& pairs) {
    std::string tokens;
    for (const auto& [identifier, phrase] : pairs) {
        // Room for the 64 characters of a token and its ending NUL. derive_token takes C strings,
        // so a field with a NUL inside would be cut short here and the expected token would belong
        // to another record; the record generators therefore never produce one.
        char token[65];
        acctoken::derive_token(identifier.c_str(), phrase.c_str(), token);
        tokens += token;
        tokens += '\n';
    }
    return tokens;
}

// Nothing is escaped: the caller must keep TAB out of the identifier and LF out of both fields. A
// TAB in the phrase is fine, since the first TAB of the line is the one that separates.
std::string as_lines(const Pairs& pairs) {
    std::string lines;
    for (const auto& [identifier, phrase] : pairs) {
        lines += identifier + '\t' + phrase + '\n';
    }
    return lines;
}

// The NUL ends each field and does not merely separate two, so a pair of empty strings still gives
// two bytes. Adding the character '\0' to a std::string appends a real byte, unlike adding the
// literal "\0", which appends nothing.
std::string as_fields(const Pairs& pairs) {
    std::string fields;
    for (const auto& [identifier, phrase] : pairs) {
        fields += identifier + '\0' + phrase + '\0';
    }
    return fields;
}

// Records whose tokens go wrong most easily: each must get what acctoken
// gives for the same two byte strings.
const Pairs edge_records = {
    {"Alice" + suffix, "correct horse battery staple"},
    {"alice", "correct horse battery staple"},
    {"bob" + suffix.substr(0, suffix.size() - 1), "near miss: the suffix short of a byte"},
    {"bob" + suffix + ".", "near miss: more after the suffix"},
    {"Carol@Other.example", "a phrase\twith TABs\tinside"},
    {"\xc3\xa9lise\xff\x80", "\xc3\xa9t\xc3\xa9 \x80\xff"},
    {"", ""},
    {" spaced ", "  phrase with spaces at both ends  "},
    {at_limit, "identifier at the limit"},
    {"phrase at the limit", at_limit},
    {at_limit.substr(0, 131071 - suffix.size()) + suffix, "home identifier at the limit"},
};

TEST_P(BatchEngines, LinesGiveTheTokensOfAcctoken) {
    const Outcome r = run({}, as_lines(edge_records));
    EXPECT_EQ(exit_status(r), 0) << r.err;
    EXPECT_EQ(r.out, tokens_of(edge_records));
    EXPECT_EQ(r.err, "");
}

// The end of input closes a line just as LF does. The NUL framing is stricter: there a last field
// without its NUL is refused, as the refusal cases below check.
TEST(Batch, LastLineMayLackItsLineEnd) {
    const Outcome r = run({}, "a\tb\nc\td");
    EXPECT_EQ(exit_status(r), 0) << r.err;
    EXPECT_EQ(r.out, tokens_of({{"a", "b"}, {"c", "d"}}));
}

TEST_P(BatchEngines, NullEndedFieldsHoldTabsAndLineEnds) {
    Pairs records = edge_records;
    // Only the NUL framing can carry this record: as a line, the TAB in its identifier and the LFs
    // in both fields would split it elsewhere. Hence the copy of edge_records instead of one more
    // entry in it.
    records.push_back({"a\tb\nc\r", "line\nends\r\nand\tTABs\r"});
    for (const char* option : {"-0", "--null"}) {
        const Outcome r = run({option}, as_fields(records));
        EXPECT_EQ(exit_status(r), 0) << option << ": " << r.err;
        EXPECT_EQ(r.out, tokens_of(records)) << option;
    }
}

TEST_P(BatchEngines, RandomRecordsGiveTheTokensOfAcctoken) {
    // A fixed seed, so that a failure comes back with the same records on the next run.
    std::mt19937 random(8);
    Pairs records(3000);
    for (auto& [identifier, phrase] : records) {
        // Lengths start at 0, so empty fields turn up, and short and long phrases lie next to each
        // other in the input, which is what lanes working on several records at once have to cope
        // with.
        identifier.resize(std::uniform_int_distribution<std::size_t>(0, 40)(random));
        phrase.resize(std::uniform_int_distribution<std::size_t>(0, 1100)(random));
        for (char& c : identifier) {
            // From 0x20 up, so an identifier holds no TAB, CR, LF or NUL even before the change to
            // lines. Phrases below start at 1 instead: they may hold every byte but NUL. The
            // distribution works on int because the standard does not allow char as its type.
            c = static_cast<char>(std::uniform_int_distribution<int>(0x20, 0xff)(random));
        }
        for (char& c : phrase) {
            c = static_cast<char>(std::uniform_int_distribution<int>(1, 0xff)(random));
        }
        if (random() % 2 == 0) {
            identifier += suffix;
        }
    }
    const Outcome with_null = run({"-0"}, as_fields(records));
    EXPECT_EQ(exit_status(with_null), 0) << with_null.err;
    EXPECT_EQ(with_null.out, tokens_of(records));

    // As lines, the fields may hold neither TAB in the identifier nor LF,
    // NUL, or a CR at the end.
    for (auto& [identifier, phrase] : records) {
        for (std::string* field : {&identifier, &phrase}) {
            for (char& c : *field) {
                // The || and && bind tighter than the ?:, so the whole test picks between a space
                // and the byte itself. CR goes wherever it stands, not only at the end, and
                // lengths do not change. Records are altered in place, so the expected tokens
                // below must be worked out again from them.
                c = c == '\n' || c == '\r' || (c == '\t' && field == &identifier) ? ' ' : c;
            }
        }
    }
    const Outcome as_lines_run = run({}, as_lines(records));
    EXPECT_EQ(exit_status(as_lines_run), 0) << as_lines_run.err;
    EXPECT_EQ(as_lines_run.out, tokens_of(records));
}

// A refused record ends the run with 65 and a message that names the line
// (or record) but none of its bytes, after the tokens of every earlier
// record and nothing else.
TEST_P(BatchEngines, RefusedRecordEndsTheRunAfterTheEarlierTokens) {
    // Stands in every bad record but the empty line, in the identifier or in the phrase, so that a
    // message quoting any part of the record would show it.
    const std::string secret = "Secret-Phrase";
    const Pairs earlier = {{"alice", "pw one"}, {"bob", "pw two"}};
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string bad;  // the record after the earlier ones
        const char* message;
    } cases[] = {
        {"no TAB", {}, secret + "\n", "-:3: no TAB between identifier and phrase"},
        {"empty line", {}, "\n", "-:3: an empty line"},
        {"NUL in a line",
         {},
         "id\t" + secret + "\0\n"_s,
         "-:3: a NUL byte in the line (use --null for such records)"},
        {"CR LF",
         {},
         "id\t" + secret + "\r\n",
         "-:3: the line ends in CR: convert CR LF line ends with sed 's/\\r$//' first (--null "
         "is for fields that hold CR or LF themselves)"},
        {"identifier past the limit",
         {},
         at_limit + "x\t" + secret + "\n",
         "-:3: identifier longer than 131071 bytes"},
        {"phrase past the limit",
         {},
         "id\t" + at_limit + "x" + secret + "\n",
         "-:3: phrase longer than 131071 bytes"},
        {"identifier without a phrase",
         {"-0"},
         secret + "\0"_s,
         "-:3: the input ends inside a record: each field needs its NUL"},
        {"phrase without its NUL",
         {"-0"},
         "id\0"_s + secret,
         "-:3: the input ends inside a record: each field needs its NUL"},
        {"identifier past the limit, --null",
         {"-0"},
         at_limit + "x\0"_s + secret + "\0"_s,
         "-:3: identifier longer than 131071 bytes"},
    };
    for (const auto& c : cases) {
        // Tells the framing from the arguments alone, which holds as long as -0 is the only option
        // this table uses. A case with another option would need a field of its own for it.
        const bool null = !c.args.empty();
        const std::string later = null ? as_fields({{"carol", "pw"}}) : as_lines({{"carol", "pw"}});
        // The two earlier records make the bad one number 3. For lines a good record follows, and
        // its token must not appear. In the NUL framing nothing may follow: after an identifier
        // without a phrase, "carol" would be taken as that phrase and the input would no longer
        // end inside a record.
        const std::string input =
            (null ? as_fields(earlier) : as_lines(earlier)) + c.bad + (null ? "" : later);
        const Outcome r = run(c.args, input);
        EXPECT_EQ(exit_status(r), 65) << c.what;
        EXPECT_EQ(r.out, tokens_of(earlier)) << c.what;
        EXPECT_EQ(r.err, std::string("acctoken-batch: ") + c.message + "\n") << c.what;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << c.what;
    }
}

// With --key, each line is the key, a TAB and the token; with
// --keep-going, a refused record is reported, gets an empty line (none with
// a key), and the run goes on and ends with 65.
TEST_P(BatchEngines, KeysComeBackAndKeepGoingPassesOverRefusals) {
    // Key, identifier and phrase. Among them are an empty key, a key with a space, a phrase with a
    // TAB and an empty phrase, each of which has to come through without shifting the fields
    // beside it.
    const std::vector<std::array<std::string, 3>> records = {
        {"17", "alice" + suffix, "pw one"}, {"", "bob", "pw\ttwo"}, {"id 3", "Carol", ""}};
    const std::string secret = "Secret-Phrase";
    for (const bool null : {false, true}) {
        for (const bool keyed : {false, true}) {
            // No refusal, one in the middle, one last.
            for (const int refused_at : {-1, 1, 3}) {
                const bool refusal = refused_at >= 0;
                SCOPED_TRACE(std::string(null ? "--null" : "lines") + (keyed ? ", --key" : "") +
                             (refusal ? ", refusal at " + std::to_string(refused_at) : ""));
                std::string input;
                std::string expected;
                // Goes one step past the last record so that a refusal at 3 can be put after it;
                // the break below then keeps records[3] from being read. A refusal at 1 goes in
                // before records[1] and is the input's second record, hence refused_at + 1 in the
                // message.
                for (std::size_t n = 0; n <= records.size(); ++n) {
                    if (refusal && n == static_cast<std::size_t>(refused_at)) {
                        // An identifier past the limit: refused in either format.
                        const std::string bad = at_limit + "x" + secret;
                        input += null ? (keyed ? "k"_s + '\0' : ""_s) + bad + '\0' + "pw" + '\0'
                                      : (keyed ? "k\t"_s : ""_s) + bad + "\tpw\n";
                        // Without keys the empty line holds the place, so that output line n still
                        // belongs to input record n. With keys each line says whose it is, and the
                        // refused record leaves no line at all.
                        expected += keyed ? "" : "\n";
                    }
                    if (n == records.size()) {
                        break;
                    }
                    const auto& [key, identifier, phrase] = records[n];
                    const char end = null ? '\0' : '\t';
                    input +=
                        (keyed ? key + end : "") + identifier + end + phrase + (null ? '\0' : '\n');
                    // The key is followed by a TAB in the output under --null too; only the
                    // input's framing changes. tokens_of already brings the line end.
                    expected += (keyed ? key + "\t" : "") + tokens_of({{identifier, phrase}});
                }
                std::vector<std::string> args = {"--keep-going"};
                if (null) {
                    args.push_back("--null");
                }
                if (keyed) {
                    args.push_back("--key");
                }
                const Outcome r = run(args, input);
                EXPECT_EQ(r.out, expected);
                EXPECT_EQ(exit_status(r), refusal ? 65 : 0);
                // The refusal and the count are both expected in full, with "record" in the
                // singular for one. A run without refusals must leave standard error empty.
                EXPECT_EQ(r.err, refusal ? "acctoken-batch: -:" + std::to_string(refused_at + 1) +
                                               ": identifier longer than 131071 bytes\n"
                                               "acctoken-batch: 1 record refused\n"
                                         : "");
            }
        }
    }
    // A key that could not come back on a line is refused, and so is a line
    // with no TAB after its key.
    const Outcome line_break = run({"-0", "-k", "--keep-going"},
                                   "a\tb\0id\0pw\0"_s
                                   "7\0id\0pw\0"_s);
    // The second record still gets its line, so the refused key took its own identifier and phrase
    // with it and the framing stayed in step. The input literal is split before the 7 because \07
    // would be read as a single octal escape.
    EXPECT_EQ(line_break.out, "7\t" + tokens_of({{"id", "pw"}}));
    EXPECT_EQ(line_break.err,
              "acctoken-batch: -:1: the key holds a TAB, CR or LF: it could not come back on a "
              "line\nacctoken-batch: 1 record refused\n");
    const Outcome no_tab = run({"-k"}, "7\n");
    EXPECT_EQ(exit_status(no_tab), 65);
    EXPECT_EQ(no_tab.err, "acctoken-batch: -:1: no TAB after the key\n");
}

// An audit of a store: mismatches and malformed tokens planted among
// 100,000 records, in both framings, with keys and without; a line for each
// record that does not verify, in order, and nothing for the others.
TEST_P(BatchEngines, CheckReportsEachRecordThatDoesNotVerify) {
    std::mt19937 random(37);
    struct Stored {
        std::string identifier, phrase, token;
        // Doubles as the text expected in the report, so it has to match the program's word
        // exactly.
        const char* verdict;  // nullptr for a match
    };
    std::vector<Stored> store(100000);
    for (std::size_t n = 0; n < store.size(); ++n) {
        Stored& s = store[n];
        // Every record with an odd n gets the home domain, so both kinds of identifier are spread
        // evenly through the store.
        s.identifier = "user" + std::to_string(random() % 1000000) + (n % 2 ? suffix : "");
        s.phrase.resize(std::uniform_int_distribution<std::size_t>(0, 90)(random));
        for (char& c : s.phrase) {
            // The literal has seven bytes, so an index from 0 to 6 never reaches its ending NUL.
            c = "ab\t\xc3 !~"[random() % 7];  // TABs too: the token is after the last one
        }
        char token[65];
        acctoken::derive_token(s.identifier.c_str(), s.phrase.c_str(), token);
        s.token = token;
        s.verdict = nullptr;
        // Three outcomes of 40 spoil the token, about 7,500 of the 100,000 records: some 5,000
        // mismatches and 2,500 malformed tokens. The rest keep the right token and must leave no
        // trace in the output.
        switch (random() % 40) {
            case 0:
                // Flipping the lowest bit turns '4' into '5' and '9' into '8'. The token keeps its
                // form and its length and differs in one place, so the verdict has to be mismatch
                // and not malformed.
                s.token[random() % 64] ^= 1;  // a token holds digits alone: one that differs
                s.verdict = "mismatch";
                break;
            case 1:
                acctoken::derive_token(s.identifier.c_str(), (s.phrase + "x").c_str(), token);
                s.token = token;  // another phrase's
                s.verdict = "mismatch";
                break;
            case 2: {
                // One character short, one too many, empty, the right length with capital letters,
                // and the right length with a single wrong character at the end. The empty one
                // still has its separator before it, so the record is reported as malformed rather
                // than refused.
                const std::string malformed[] = {s.token.substr(1), s.token + "0", "",
                                                 std::string(64, 'F'), s.token.substr(0, 63) + "g"};
                s.token = malformed[random() % 5];
                s.verdict = "malformed";
                break;
            }
            default:
                break;
        }
    }
    for (const bool null : {false, true}) {
        for (const bool keyed : {false, true}) {
            SCOPED_TRACE(std::string(null ? "--null" : "lines") + (keyed ? ", --key" : ""));
            const char end = null ? '\0' : '\t';
            std::string input;
            std::string expected;
            for (std::size_t n = 0; n < store.size(); ++n) {
                const Stored& s = store[n];
                // What a report line starts with: the record's own key, or without keys its number
                // counted from 1. The record at n = 4 is "id-4" or "5".
                const std::string label = keyed ? "id-" + std::to_string(n) : std::to_string(n + 1);
                input += (keyed ? label + end : "") + s.identifier + end + s.phrase + end +
                         s.token + (null ? '\0' : '\n');
                if (s.verdict != nullptr) {
                    expected += label + "\t" + s.verdict + "\n";
                }
            }
            std::vector<std::string> args = {"--check"};
            if (null) {
                args.push_back("--null");
            }
            if (keyed) {
                args.push_back("--key");
            }
            const Outcome r = run(args, input);
            // Records that fail to verify are results, not errors: they give status 1 and go to
            // standard output, while standard error stays empty. Only a refused record gives 65.
            EXPECT_EQ(exit_status(r), 1) << r.err;
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(r.err, "");
        }
    }
}

// A store that verifies whole ends with 0 and prints nothing; records are
// numbered across the FILEs, refused ones too, and a refusal still gives 65.
TEST(Batch, CheckStatusesAndNumbers) {
    // Builds a record that verifies. Callers spoil it afterwards if they want a mismatch.
    const auto line = [](const std::string& identifier, const std::string& phrase) {
        char token[65];
        acctoken::derive_token(identifier.c_str(), phrase.c_str(), token);
        return identifier + "\t" + phrase + "\t" + token + "\n";
    };
    const TempFile good(line("alice", "pw") + line("Bob" + suffix, "p\tw"));
    const Outcome all_good = run({"--check", good.name()});
    EXPECT_EQ(exit_status(all_good), 0) << all_good.err;
    EXPECT_EQ(all_good.out, "");

    const TempFile bad(line("carol", "pw") + "dave\tpw\t0123\n" + "erin\tno token\n");
    const Outcome numbered = run({"--check", "--keep-going", good.name(), bad.name(), good.name()});
    EXPECT_EQ(exit_status(numbered), 65);
    EXPECT_EQ(numbered.out, "4\tmalformed\n");
    EXPECT_EQ(numbered.err, "acctoken-batch: " + bad.name() +
                                ":3: no TAB between phrase and stored token\n"
                                "acctoken-batch: 1 record refused\n");

    // "frank" and its TAB take bytes 0 to 5, so the replacement hits exactly the phrase and leaves
    // the token made for "pw". It is record 3, because standard input continues the count after
    // the two records of the FILE.
    const Outcome unverified =
        run({"--check", good.name(), "-"}, line("frank", "pw").replace(6, 2, "PW"));
    EXPECT_EQ(exit_status(unverified), 1);
    EXPECT_EQ(unverified.out, "3\tmismatch\n");
}

// After the messages of a --keep-going run, one line counts the records
// refused in all its FILEs; the status stays 65.
TEST(Batch, KeepGoingEndsWithTheCountOfRecordsRefused) {
    const TempFile first("no tab\n"_s + "a\t1\n" + "\n" + "b\t2\n");
    const TempFile second("c\t4\n"_s + "x\0y\t3\n");
    const Outcome r = run({"--keep-going", first.name(), second.name()}, "");
    EXPECT_EQ(exit_status(r), 65);
    // Six lines for six records: empty ones at 1, 3 and 6 for the refusals, and the tokens of a, b
    // and c in their own places between them.
    EXPECT_EQ(r.out,
              "\n" + tokens_of({{"a", "1"}}) + "\n" + tokens_of({{"b", "2"}, {"c", "4"}}) + "\n");
    const std::string err = r.err;
    // One message for each of the three refusals and the line with the count.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
    EXPECT_TRUE(err.ends_with("\nacctoken-batch: 3 records refused\n")) << err;
    // Without refusals, no count.
    EXPECT_EQ(run({"--keep-going"}, "a\t1\n").err, "");
}

// What the file is, with the fix that gives the right bytes, and the
// tokens of the records before it.
TEST(Batch, RefusalsSayWhatTheFileIs) {
    const std::string record = "alice\tpw\n";
    const std::string alice = tokens_of({{"alice", "pw"}});
    // The same record in UTF-16, without a byte order mark: each ASCII byte has its NUL after it
    // here and before it in be. The _s is essential, as a plain literal would end after the first
    // "a".
    const std::string le = "a\0l\0i\0c\0e\0\t\0p\0w\0\n\0"_s;
    const std::string be = "\0a\0l\0i\0c\0e\0\t\0p\0w\0\n"_s;
    // out is the exact standard output: empty where the very first record is refused, otherwise
    // the tokens of the records before it. In the --null case the literal is split before "alice",
    // since a hex escape would take the "a" as one more digit.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string out;
        const char* message;
    } cases[] = {
        {"UTF-8 byte order mark",
         {},
         "\xef\xbb\xbf" + record,
         "",
         "-:1: the input starts with a UTF-8 byte order mark: remove it with sed "
         "'1s/^\\xEF\\xBB\\xBF//' first"},
        {"UTF-8 byte order mark, --null",
         {"-0"},
         "\xef\xbb\xbf"
         "alice\0pw\0"_s,
         "",
         "-:1: the input starts with a UTF-8 byte order mark: remove it with sed "
         "'1s/^\\xEF\\xBB\\xBF//' first"},
        {"UTF-16LE with its mark",
         {},
         "\xff\xfe" + le,
         "",
         "-:1: the input is UTF-16 (it starts with a byte order mark): convert it with iconv -f "
         "UTF-16 -t UTF-8 first"},
        {"UTF-16BE with its mark, --null",
         {"-0"},
         "\xfe\xff" + be,
         "",
         "-:1: the input is UTF-16 (it starts with a byte order mark): convert it with iconv -f "
         "UTF-16 -t UTF-8 first"},
        {"UTF-16LE",
         {},
         le,
         "",
         "-:1: the input looks like UTF-16LE text (NUL after each ASCII byte): convert it with "
         "iconv -f UTF-16LE -t UTF-8 first"},
        {"UTF-16BE",
         {},
         be,
         "",
         "-:1: the input looks like UTF-16BE text (NUL before each ASCII byte): convert it with "
         "iconv -f UTF-16BE -t UTF-8 first"},
        {"empty line in the middle", {}, record + "\n" + record, alice, "-:2: an empty line"},
        {"empty line last", {}, record + record + "\n", alice + alice, "-:3: an empty line"},
        {"CR LF",
         {},
         record + "bob\tpw\r\n",
         alice,
         "-:2: the line ends in CR: convert CR LF line ends with sed 's/\\r$//' first (--null is "
         "for fields that hold CR or LF themselves)"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(exit_status(r), 65) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, std::string("acctoken-batch: ") + c.message + "\n") << c.what;
    }
    // UTF-16 ends the run even when refusals are passed over: none of it
    // could be read.
    const Outcome utf16 = run({"--keep-going"}, le + "\n"_s + record);
    EXPECT_EQ(exit_status(utf16), 65);
    // Neither the good record that follows nor an empty line for the refused one shows up, so the
    // run really stopped at the UTF-16 text.
    EXPECT_EQ(utf16.out, "");
}

TEST(Batch, ReadsTheFilesInOrderAndDashAsStandardInput) {
    const TempFile first(as_lines({{"a", "1"}, {"b", "2"}}));
    const TempFile second(as_lines({{"c", "3"}}) + "d\t4");  // no line end at its end
    // Standard input is read where the dash stands, between the two FILEs, so e comes out before c
    // and d.
    const Outcome r = run({first.name(), "-", second.name()}, as_lines({{"e", "5"}}));
    EXPECT_EQ(exit_status(r), 0) << r.err;
    EXPECT_EQ(r.out, tokens_of({{"a", "1"}, {"b", "2"}, {"e", "5"}, {"c", "3"}, {"d", "4"}}));

    // Line numbers count within each file.
    const TempFile bad(as_lines({{"f", "6"}}) + "no tab\n");
    // The line without a TAB is the fourth record of the run but the second of its FILE, and the
    // message gives 2. This differs from the reports of --check, which number across FILEs.
    const Outcome refused = run({first.name(), bad.name()});
    EXPECT_EQ(exit_status(refused), 65);
    EXPECT_EQ(refused.out, tokens_of({{"a", "1"}, {"b", "2"}, {"f", "6"}}));
    EXPECT_EQ(refused.err,
              "acctoken-batch: " + bad.name() + ":2: no TAB between identifier and phrase\n");
}

TEST(Batch, EmptyInputGivesNothing) {
    const Outcome r = run({});
    EXPECT_EQ(exit_status(r), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Batch, FileThatCannotBeOpenedExitsWith66) {
    const TempFile first(as_lines({{"a", "1"}}));
    // One path that does not exist and one that is a directory. Both get the status for a FILE
    // that cannot be opened, and the tokens of the FILE before them must already be out.
    for (const char* missing : {"/nonexistent/records.tsv", "/tmp"}) {
        const Outcome r = run({first.name(), missing});
        EXPECT_EQ(exit_status(r), 66) << missing;
        EXPECT_EQ(r.out, tokens_of({{"a", "1"}})) << missing;
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // test for a prefix. The system's error text after it is left open here; the table of
        // exact messages further down covers it.
        EXPECT_EQ(r.err.rfind(std::string("acctoken-batch: ") + missing + ": ", 0), 0u) << r.err;
    }
}

TEST(Batch, BadOptionExitsWith64AndPointsToHelp) {
    // A letter not known, short options run together, a shortened name, a value where none is
    // taken, and dashes alone. The input is a good record, so an option that was passed over would
    // show itself by a token.
    for (const char* option : {"-x", "-0h", "--nul", "--null=yes", "---"}) {
        const Outcome r = run({option}, "a\tb\n");
        EXPECT_EQ(exit_status(r), 64) << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_NE(r.err.find("Try 'acctoken-batch --help'"), std::string::npos) << option;
    }
}

TEST(Batch, HelpAndVersion) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(exit_status(help), 0);
    EXPECT_EQ(
        help.out.rfind(
            "Usage: acctoken-batch [-0|--null] [-k|--key] [--check] [--keep-going] [FILE]...\n", 0),
        0u);
    EXPECT_EQ(run({"-h"}).out, help.out);

    const Outcome version = run({"--version"});
    EXPECT_EQ(exit_status(version), 0);
    // The expected text comes from asking the library in this test process, so it matches only if
    // the program picks its engines the same way on the same CPU. That is why this test starts the
    // usual build and not one with a forced engine.
    const bool vector = acctoken::md5_compress_in_use() == acctoken::Md5Compress::avx512vl;
    const acctoken::Md5Lanes lanes = acctoken::md5_lanes_in_use();
    const char* const lanes_shown =
        lanes == acctoken::Md5Lanes::avx512 ? "AVX-512, 16 records to a compress"
        : lanes == acctoken::Md5Lanes::avx2 ? "AVX2, 8 records to a compress"
                                            : "none, one record at a time";
    EXPECT_EQ(version.out,
              std::string("acctoken-batch " ACCTOKEN_TEST_VERSION
                          "\nhome domain: " ACCTOKEN_TEST_HOME_DOMAIN "\nMD5 compress: ") +
                  (vector ? "AVX-512VL" : "portable") + "\nMD5 lanes: " + lanes_shown + "\n");
}

// Tokens that could not be written must not look like success.
TEST(Batch, FailedWriteExitsWith74) {
    const struct {
        const char* what;
        Output output;
    } cases[] = {
        {"full device", Output::full_device},
        {"pipe without reader, SIGPIPE ignored", Output::pipe_without_reader},
    };
    for (const auto& c : cases) {
        // With SIGPIPE ignored, writing to a pipe without a reader returns an error that the
        // program can report. With the default action the signal would kill it first, which the
        // last test of this suite checks.
        const Outcome r = run({}, as_lines({{"a", "1"}, {"b", "2"}}), c.output, true);
        EXPECT_EQ(exit_status(r), 74) << c.what;
        EXPECT_NE(r.err.find("acctoken-batch: write error: "), std::string::npos) << c.what;
    }
}

// Apart from the others: under valgrind these cannot be set up, as its own
// files take the free descriptor 1 and its log is held to the size limit.
TEST(Batch, ClosedOrShortOutputExitsWith74) {
    const struct {
        const char* what;
        Output output;
    } cases[] = {
        {"closed", Output::closed},
        {"file that takes fewer bytes than the tokens", Output::small_file},
    };
    for (const auto& c : cases) {
        const Outcome r = run({}, as_lines({{"a", "1"}, {"b", "2"}}), c.output, true);
        EXPECT_EQ(exit_status(r), 74) << c.what;
    }
}

// The entry's own paths, each with its whole output: statuses, exact
// messages, and which tokens come before them.
TEST(Batch, EntryGivesExactStatusesAndMessages) {
    const std::string two = as_lines({{"a", "1"}, {"b", "2"}});
    const TempFile good(two);
    const TempFile bad(as_lines({{"c", "3"}}) + "no tab\n");
    // mkstemp writes the final name into this array, so it cannot be a string constant. The name
    // has no folder in front because the argument itself has to begin with a dash; the child finds
    // the file since it runs in the same folder as the test.
    char dash_name[] = "-acctoken-batch-XXXXXX";  // here, named like an option
    const int dash_fd = mkstemp(dash_name);
    ASSERT_GE(dash_fd, 0);
    ASSERT_EQ(write(dash_fd, two.data(), two.size()), static_cast<ssize_t>(two.size()));
    close(dash_fd);
    // 1113 bytes, more than the 1024 that a whole message may take.
    const std::string long_name = "/nonexistent/" + std::string(1100, 'n');
    std::vector<std::string> twenty_times(20, good.name());

    struct Case {
        const char* what;
        std::vector<std::string> args;
        Launch launch;
        int status;
        std::string out;
        std::string err;
    };
    Launch directory_input;
    // A directory as standard input can be opened but not read, so the failure comes from the
    // first read and gives 74. The same directory named as a FILE gives 66.
    directory_input.input_path = "/tmp";
    // The two tokens and the refusal meet a device that takes nothing. The failed write decides:
    // status 74 and its message alone, with no word of the refused line.
    Launch refused_then_full = writing_to(Output::full_device);
    refused_then_full.input = two + "no tab\n";
    Launch many_to_full = writing_to(Output::full_device);
    // 3000 tokens of 65 bytes with their line ends make 195,000 bytes, and however many writes
    // that takes, the error must be reported once.
    many_to_full.input = as_lines(Pairs(3000, {"user", "phrase"}));
    Launch one_line;
    one_line.input = as_lines({{"e", "5"}});
    Launch few_descriptors;
    // Descriptors 0 to 11, of which the standard three leave nine at most. A run that kept each
    // FILE open would fail well before the twentieth.
    few_descriptors.open_files = 12;
    Launch last_line_to_full = writing_to(Output::full_device);
    last_line_to_full.input = "a\tb";  // no line end: its token is the very last write
    char folder[] = "/tmp/acctoken-batch-folder-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Lies in a folder of its own so that the child, started there, can be given the bare argument
    // "--". The first "--" ends the options and the second must be taken as a name.
    const std::string named_dashes = std::string(folder) + "/--";
    const int dashes_fd = open(named_dashes.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(dashes_fd, 0);
    ASSERT_EQ(write(dashes_fd, two.data(), two.size()), static_cast<ssize_t>(two.size()));
    close(dashes_fd);
    Launch in_folder;
    in_folder.folder = folder;
    std::string twenty_tokens;
    for (int n = 0; n < 20; ++n) {
        twenty_tokens += tokens_of({{"a", "1"}, {"b", "2"}});
    }
    const Case cases[] = {
        {"standard input a directory",
         {},
         directory_input,
         74,
         "",
         "acctoken-batch: -: read error: Is a directory\n"},
        {"a refusal, then the last flush fails",
         {},
         refused_then_full,
         74,
         "",
         "acctoken-batch: write error: No space left on device\n"},
        {"writing fails: one message",
         {},
         many_to_full,
         74,
         "",
         "acctoken-batch: write error: No space left on device\n"},
        {"a FILE that does not exist",
         {"/nonexistent/records.tsv"},
         {},
         66,
         "",
         "acctoken-batch: /nonexistent/records.tsv: No such file or directory\n"},
        {"-- and then a FILE named like an option",
         {"--", dash_name},
         {},
         0,
         tokens_of({{"a", "1"}, {"b", "2"}}),
         ""},
        {"-- --: the FILE named --",
         {"--", "--"},
         in_folder,
         0,
         tokens_of({{"a", "1"}, {"b", "2"}}),
         ""},
        {"a FILE that is a directory",
         {"/tmp"},
         {},
         66,
         "",
         "acctoken-batch: /tmp: Is a directory\n"},
        {"the last line's token, the very last write, onto a full device",
         {},
         last_line_to_full,
         74,
         "",
         "acctoken-batch: write error: No space left on device\n"},
        {"- twice: the second finds the input ended",
         {"-", "-"},
         one_line,
         0,
         tokens_of({{"e", "5"}}),
         ""},
        {"one FILE 20 times with 12 descriptors", twenty_times, few_descriptors, 0, twenty_tokens,
         ""},
        {"a bad FILE stops the run before a good one",
         {bad.name(), good.name()},
         {},
         65,
         tokens_of({{"c", "3"}}),
         "acctoken-batch: " + bad.name() + ":2: no TAB between identifier and phrase\n"},
        {"--version onto a full device",
         {"--version"},
         writing_to(Output::full_device),
         74,
         "",
         "acctoken-batch: write error: No space left on device\n"},
        {"an unknown option",
         {"-x"},
         {},
         64,
         "",
         "acctoken-batch: unknown option '-x'\nTry 'acctoken-batch --help' for more "
         "information.\n"},
    };
    for (const Case& c : cases) {
        // Bypasses the wrapper at the top because these cases also set the input path, the folder
        // and the descriptor limit, which only a Launch carries.
        const Outcome r = acctoken::testing::run(ACCTOKEN_BATCH_EXECUTABLE, c.args, c.launch);
        EXPECT_EQ(exit_status(r), c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    unlink(dash_name);
    // The file has to go before its folder, as rmdir removes only an empty one.
    unlink(named_dashes.c_str());
    rmdir(folder);

    // A message longer than its line is cut, its line end kept.
    const Outcome cut = run({long_name});
    EXPECT_EQ(exit_status(cut), 66);
    EXPECT_LE(cut.err.size(), 1024u);
    // The first line end is also the last byte, so the cut message is still exactly one line. An
    // empty message would pass here, with npos on both sides, but not the check of the prefix that
    // follows.
    EXPECT_EQ(cut.err.find('\n'), cut.err.size() - 1);
    EXPECT_EQ(cut.err.rfind("acctoken-batch: /nonexistent/nnn", 0), 0u);

    // The help is text: it ends with a line end and holds no NUL.
    const Outcome help = run({"--help"});
    // Has to stop the test when it fails, because back() on an empty string is undefined.
    ASSERT_FALSE(help.out.empty());
    EXPECT_EQ(help.out.back(), '\n');
    EXPECT_EQ(help.out.find('\0'), std::string::npos);
}

TEST(Batch, PipeWithoutReaderEndsByDefaultSigpipe) {
    const Outcome r = run({}, "a\tb\n", Output::pipe_without_reader);
    // Without an ending by signal WTERMSIG means nothing, so this one must stop the test. It also
    // shows that the program leaves SIGPIPE at the action it was started with, as other tools in a
    // pipeline do.
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGPIPE);
}

}  // namespace
