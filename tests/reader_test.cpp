/*
 * Feeds inputs to the record reader in differing pieces and compares the records and the status
 * that ends the reading with tables written by hand, or with a plain model that sees the input at
 * once. Most inputs go through read_in_pieces, which asks for a record, supplies bytes when the
 * reader wants more, and marks the end of the input with an empty read. Two tests drive the reader
 * directly, to take records in batches and to look at its buffer after clearing. The tests that
 * read share one global reader, so each reading has to start with begin_records.
 */
#include "batch/reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "record_model.h"
#include "simd_param.h"

namespace acctoken {
namespace {

using testing::read_in_pieces;
using testing::Records;
using Fields = std::vector<std::pair<std::string, std::string>>;

RecordReader reader;  // half a megabyte: not for the stack

// Takes the literal's length from the compiler, so NUL bytes inside it are kept: "a\0b"_s has
// three bytes, where a string made from the bare pointer would stop after "a".
std::string operator""_s(const char* text, std::size_t length) {
    return std::string(text, length);
}

// The ways an input is cut into reads: whole, a byte at a time, and random
// pieces of at most most bytes.
struct Cut {
    const char* how;
    // Returns how many bytes to offer for the next read, at least 1 and at most room.
    // read_in_pieces trims the answer to what is left of the input, so a piece may ask for more
    // than remains.
    std::size_t (*piece)(std::size_t room, std::size_t most, std::mt19937& generator);
};
// The order matters: expect_model_records finds the cut of a byte at a time as cuts[1]. The
// lambdas capture nothing, so they convert to plain function pointers that can be compared there.
constexpr Cut cuts[] = {
    {"whole", [](std::size_t room, std::size_t, std::mt19937&) { return room; }},
    {"a byte at a time", [](std::size_t, std::size_t, std::mt19937&) { return std::size_t{1}; }},
    {"random pieces",
     [](std::size_t room, std::size_t most, std::mt19937& generator) {
         // The lower bound of 1 keeps an empty read for the end of the input alone; the upper
         // bound keeps the piece within the space offered, even where most is larger.
         return std::uniform_int_distribution<std::size_t>(1, std::min(room, most))(generator);
     }},
};

// The same input must give the same records however it is cut into reads.
void expect_records(const std::string& what, const std::string& input, RecordFormat format,
                    const Fields& fields, RecordStatus last) {
    // The fixed seed repeats the same random numbers in each call, so a case that fails under
    // random pieces can be run again by itself.
    std::mt19937 random(20261216);
    for (const auto& cut : cuts) {
        const Records records = read_in_pieces(reader, input, format, [&](std::size_t room) {
            return cut.piece(room, 70000, random);
        });
        EXPECT_EQ(records.fields, fields) << what << ", " << cut.how;
        EXPECT_EQ(records.last, last) << what << ", " << cut.how;
        // The refused record that ends a reading is not counted: "a\tb\nabc\n" leaves the count at
        // 1, the same as the number of records given.
        EXPECT_EQ(reader.count, fields.size()) << what << ", " << cut.how;
    }
}

// begin_records lists the ends of fields with the widest vector code the
// CPU runs: each of those listings must give the same records.
class Reader : public WithEachSimdLevel {};
ACCTOKEN_INSTANTIATE_FOR_EACH_SIMD_LEVEL(Reader);

// The listing that ran is the level's in use, as its own code names itself:
// another would give the same records.
TEST_P(Reader, ListsWithTheLevelInUse) {
    // The 200 records come to 3580 bytes, long enough for many vector steps.
    std::string input;
    for (int n = 0; n < 200; ++n) {
        input += "user" + std::to_string(n) + "\tphrase " + std::to_string(n) + "\n";
    }
    for (const RecordFormat format : {RecordFormat::lines, RecordFormat::null}) {
        // The second format gets the same 200 records with each TAB and LF turned into a NUL byte.
        // The phrases hold neither byte, so only field ends change.
        const std::string text = format == RecordFormat::lines ? input : [&input] {
            std::string fields = input;
            for (char& c : fields) {
                c = c == '\t' || c == '\n' ? '\0' : c;
            }
            return fields;
        }();
        const Records records =
            read_in_pieces(reader, text, format, [](std::size_t room) { return room; });
        EXPECT_EQ(records.fields.size(), 200u);
        EXPECT_EQ(reader.listed_with, GetParam());
    }
}

// The first TAB ends the identifier and the rest of the line is the phrase. Reading stops at the
// first refusal, so fields lists just the records before it: the good line after an empty line
// does not appear.
TEST_P(Reader, LinesGiveTheirFieldsOrTheFirstFault) {
    const std::string at_limit(field_limit, 'i');
    const std::string past_limit(field_limit + 1, 'i');
    // Faults that depend on a byte's place are judged in byte order. With a NUL right after
    // field_limit bytes, the NUL is itself the byte one over the limit and is the fault reported;
    // after field_limit + 1 bytes, the limit was broken one byte earlier and the length is
    // reported. A NUL also goes before a CR at the line's end, which is judged only once the line
    // is otherwise sound.
    const struct {
        const char* what;
        std::string input;
        Fields fields;
        RecordStatus last;
    } cases[] = {
        {"empty input", "", {}, RecordStatus::end},
        {"one line", "alice\tpw\n", {{"alice", "pw"}}, RecordStatus::end},
        {"last line without LF", "a\tb\nc\td", {{"a", "b"}, {"c", "d"}}, RecordStatus::end},
        {"further TABs are the phrase's", "a\tb\tc\t\n", {{"a", "b\tc\t"}}, RecordStatus::end},
        {"empty fields", "\t\na\t\n\tb\n", {{"", ""}, {"a", ""}, {"", "b"}}, RecordStatus::end},
        {"spaces are kept", " a \t b \n", {{" a ", " b "}}, RecordStatus::end},
        {"CR inside a field", "a\rb\tc\rd\n", {{"a\rb", "c\rd"}}, RecordStatus::end},
        {"bytes 0x80 to 0xff",
         "\xff\x80\t\xc3\xa9\n",
         {{"\xff\x80", "\xc3\xa9"}},
         RecordStatus::end},
        {"empty line", "a\tb\n\nc\td\n", {{"a", "b"}}, RecordStatus::empty_line},
        {"no TAB", "a\tb\nabc\n", {{"a", "b"}}, RecordStatus::no_tab},
        {"no TAB in the last line", "a\tb\nabc", {{"a", "b"}}, RecordStatus::no_tab},
        {"CR LF line end", "a\tb\r\n", {}, RecordStatus::carriage_return},
        {"CR at the end of the input", "a\tb\nc\td\r", {{"a", "b"}}, RecordStatus::carriage_return},
        {"CR LF with no TAB", "abc\r\n", {}, RecordStatus::carriage_return},
        {"NUL byte", "a\tb\nc\0d\te\n"_s, {{"a", "b"}}, RecordStatus::nul_in_line},
        {"NUL byte after a CR", "a\t\r\0\n"_s, {}, RecordStatus::nul_in_line},
        {"fields at the limit",
         at_limit + "\t" + at_limit + "\n",
         {{at_limit, at_limit}},
         RecordStatus::end},
        {"identifier past the limit",
         "a\tb\n" + past_limit + "\tpw\n",
         {{"a", "b"}},
         RecordStatus::identifier_too_long},
        {"long line with no TAB", past_limit + past_limit, {}, RecordStatus::identifier_too_long},
        {"phrase past the limit", "id\t" + past_limit, {}, RecordStatus::phrase_too_long},
        {"NUL past the limit", past_limit + "\0"_s, {}, RecordStatus::identifier_too_long},
        {"NUL on the identifier's limit", at_limit + "\0"_s, {}, RecordStatus::nul_in_line},
        {"NUL on the phrase's limit", "id\t" + at_limit + "\0"_s, {}, RecordStatus::nul_in_line},
        // Each record fills half the buffer: it moves to the front between reads.
        {"records at the limit, one after another",
         at_limit + "\t" + at_limit + "\n" + at_limit + "\t" + at_limit + "\n" + "a\t" + at_limit,
         {{at_limit, at_limit}, {at_limit, at_limit}, {"a", at_limit}},
         RecordStatus::end},
    };
    for (const auto& c : cases) {
        expect_records(c.what, c.input, RecordFormat::lines, c.fields, c.last);
    }
}

// Only a NUL ends a field here, so TAB, LF and CR are data. Unlike a last line without its LF, a
// last field without its NUL is refused, and so is an identifier with no phrase after it.
TEST_P(Reader, NullEndedFieldsTakeAnyOtherByte) {
    const std::string at_limit(field_limit, 'i');
    const std::string past_limit(field_limit + 1, 'i');
    // Length is judged before the missing end: a phrase one byte over the limit is phrase_too_long
    // although its NUL never comes, while "a\0b" is unterminated.
    const struct {
        const char* what;
        std::string input;
        Fields fields;
        RecordStatus last;
    } cases[] = {
        {"empty input", "", {}, RecordStatus::end},
        {"two records", "a\0b\0c\0d\0"_s, {{"a", "b"}, {"c", "d"}}, RecordStatus::end},
        {"TAB, LF and CR", "a\tb\n\0c\r\n\0"_s, {{"a\tb\n", "c\r\n"}}, RecordStatus::end},
        {"empty fields", "\0\0\0b\0"_s, {{"", ""}, {"", "b"}}, RecordStatus::end},
        {"identifier alone", "a\0b\0c\0"_s, {{"a", "b"}}, RecordStatus::unterminated},
        {"phrase without its NUL", "a\0b"_s, {}, RecordStatus::unterminated},
        {"identifier without its NUL", "a\0b\0c"_s, {{"a", "b"}}, RecordStatus::unterminated},
        {"fields at the limit",
         at_limit + "\0"_s + at_limit + "\0"_s,
         {{at_limit, at_limit}},
         RecordStatus::end},
        {"identifier past the limit",
         past_limit + "\0pw\0"_s,
         {},
         RecordStatus::identifier_too_long},
        {"phrase past the limit", "id\0"_s + past_limit, {}, RecordStatus::phrase_too_long},
    };
    for (const auto& c : cases) {
        expect_records(c.what, c.input, RecordFormat::null, c.fields, c.last);
    }
}

// Whatever random bytes the input holds, the records, keys and refusals
// equal what the plain model reads, in every layout, however the input is
// cut into reads.
TEST_P(Reader, MatchesTheModelOnRandomInput) {
    std::mt19937 random(7);
    // Few letters and many field ends, so that short inputs often hold whole records, empty fields
    // and faults. The array has no closing zero byte of its own, so sizeof gives exactly the eight
    // choices.
    const char alphabet[] = {'a', 'B', '\t', '\n', '\r', '\0', '@', '\xff'};
    // Three of the seven choices add nothing. The others are whole byte order marks and the first
    // bytes of one, which the reader must not take for a mark too early; "\xfe" becomes a whole
    // mark when the random input happens to go on with 0xff.
    const char* const starts[] = {"", "", "", "\xef\xbb\xbf", "\xef\xbb", "\xff\xfe", "\xfe"};
    // Each round reads its input 48 times: 2 formats, 4 kinds, 2 ways to treat refusals and 3
    // cuts.
    for (int round = 0; round < 2000; ++round) {
        std::string input(std::uniform_int_distribution<std::size_t>(0, 60)(random), ' ');
        for (char& c : input) {
            c = alphabet[random() % sizeof alphabet];
        }
        input = starts[random() % std::size(starts)] + input;
        for (RecordFormat format : {RecordFormat::lines, RecordFormat::null}) {
            // The two low bits of kind choose the optional fields: 1 adds a key, 2 a stored token,
            // 3 both.
            for (const int kind : {0, 1, 2, 3}) {
                const bool keyed = (kind & 1) != 0;
                const bool checked = (kind & 2) != 0;
                // begin_records is not given this setting. It steers the loop in read_in_pieces,
                // which calls skip_record after a refusal and goes on, and the model, which does
                // the same by its own rules.
                for (const bool keep_going : {false, true}) {
                    const testing::Layout layout{format, keyed, keep_going, checked};
                    // One model result serves the three cuts, since the model has the whole input
                    // and knows nothing of reads.
                    const Records expected = testing::model_records(input, layout);
                    for (const auto& cut : cuts) {
                        // Pieces of at most 9 bytes cut an input of up to 63 bytes in many places,
                        // so that reads end inside marks, fields and refused records.
                        const Records records = read_in_pieces(
                            reader, input, layout,
                            [&](std::size_t room) { return cut.piece(room, 9, random); });
                        const std::string what =
                            "round " + std::to_string(round) + ", " +
                            (format == RecordFormat::null ? "--null" : "lines") +
                            (keyed ? ", keyed" : "") + (checked ? ", checked" : "") +
                            (keep_going ? ", keep going" : "") + ", " + cut.how;
                        // The first mismatch ends the test, and the message names the round,
                        // layout and cut, which would otherwise be lost among thousands of
                        // readings.
                        ASSERT_EQ(records.fields, expected.fields) << what;
                        ASSERT_EQ(records.keys, expected.keys) << what;
                        ASSERT_EQ(records.stored, expected.stored) << what;
                        // Record numbers are compared along with the reasons, which also checks
                        // that skip_record counts what it passes over: if records 2 and 4 are
                        // refused, the second must be reported as 4, not 3.
                        ASSERT_EQ(records.refused, expected.refused) << what;
                        ASSERT_EQ(records.last, expected.last) << what;
                    }
                }
            }
        }
    }
}

// Records as the model reads them, whatever the reader's cuts: whole,
// a byte at a time and in random pieces of up to most bytes.
void expect_model_records(const std::string& what, const std::string& input,
                          const testing::Layout& layout, std::size_t most, std::mt19937& random) {
    const Records expected = testing::model_records(input, layout);
    for (const auto& cut : cuts) {
        // Compares function pointers, so cuts[1] has to stay the entry for a byte at a time; were
        // the table reordered, another cut would be left out for long inputs.
        if (cut.piece == cuts[1].piece && input.size() > 100000) {
            continue;  // a byte at a time is for the short inputs
        }
        // The generator belongs to the caller and runs on from call to call, so the pieces drawn
        // here depend on the cases before. To repeat a failure, run the whole test.
        const Records records = read_in_pieces(
            reader, input, layout, [&](std::size_t room) { return cut.piece(room, most, random); });
        const std::string where = what + (layout.format == RecordFormat::null ? ", --null" : "") +
                                  (layout.keyed ? ", keyed" : "") +
                                  (layout.checked ? ", checked" : "") +
                                  (layout.keep_going ? ", keep going" : "") + ", " + cut.how;
        // A failed ASSERT returns from this function only: the remaining cuts are skipped, but the
        // calling test goes on with its next case.
        ASSERT_EQ(records.fields, expected.fields) << where;
        ASSERT_EQ(records.keys, expected.keys) << where;
        ASSERT_EQ(records.stored, expected.stored) << where;
        ASSERT_EQ(records.refused, expected.refused) << where;
        ASSERT_EQ(records.last, expected.last) << where;
    }
}

// Fields and keys at their limits and one byte past them, on a record that
// is not the first, in each format: the refusal must name the field, and
// a key that could not come back on a line is refused at its full length.
TEST_P(Reader, LimitsHoldOnLaterRecords) {
    const std::string at(field_limit, 'f');
    const std::string key_at(key_limit, 'k');
    const auto keyed_line = [](const std::string& key, const std::string& identifier,
                               const std::string& phrase) {
        return key + '\t' + identifier + '\t' + phrase + '\n';
    };
    // Adding '\0' as a char appends a real zero byte; adding it as a string literal would append
    // nothing.
    const auto keyed_fields = [](const std::string& key, const std::string& identifier,
                                 const std::string& phrase) {
        return key + '\0' + identifier + '\0' + phrase + '\0';
    };
    // Keys with a forbidden byte are built to be exactly key_limit long, so that length cannot be
    // the reason for refusal: one or two bytes are cut from key_at and as many added.
    // append(key_at, 1) takes key_at from position 1 on, not one byte of it. As lines only a CR
    // can be tried, since a TAB or LF would end the key. The fourth member of the layout is left
    // at its default, unchecked.
    const struct {
        const char* what;
        std::string input;
        testing::Layout layout;
        RecordStatus last;
    } cases[] = {
        {"identifier one over, line 2",
         "a\tb\n" + at + "x\tpw\n",
         {RecordFormat::lines, false, false},
         RecordStatus::identifier_too_long},
        {"phrase one over, line 2",
         "a\tb\nid\t" + at + "x\n",
         {RecordFormat::lines, false, false},
         RecordStatus::phrase_too_long},
        {"phrase one over, record 2",
         "a\0b\0id\0"_s + at + "x\0"_s,
         {RecordFormat::null, false, false},
         RecordStatus::phrase_too_long},
        {"identifier one over, record 2",
         "a\0b\0"_s + at + "x\0pw\0"_s,
         {RecordFormat::null, false, false},
         RecordStatus::identifier_too_long},
        {"key at the limit, line 2",
         keyed_line("1", "a", "b") + keyed_line(key_at, "id", "pw"),
         {RecordFormat::lines, true, false},
         RecordStatus::end},
        {"key one over, line 2",
         keyed_line("1", "a", "b") + keyed_line(key_at + "k", "id", "pw"),
         {RecordFormat::lines, true, false},
         RecordStatus::key_too_long},
        {"key at the limit ending in CR, line 2",
         keyed_line("1", "a", "b") + keyed_line(key_at.substr(1) + "\r", "id", "pw"),
         {RecordFormat::lines, true, false},
         RecordStatus::key_line_break},
        {"key at the limit, record 2",
         keyed_fields("1", "a", "b") + keyed_fields(key_at, "id", "pw"),
         {RecordFormat::null, true, false},
         RecordStatus::end},
        {"key one over, record 2",
         keyed_fields("1", "a", "b") + keyed_fields(key_at + "k", "id", "pw"),
         {RecordFormat::null, true, false},
         RecordStatus::key_too_long},
        {"key at the limit holding a TAB, record 2",
         keyed_fields("1", "a", "b") +
             keyed_fields(std::string("\t").append(key_at, 1), "id", "pw"),
         {RecordFormat::null, true, false},
         RecordStatus::key_line_break},
        {"key at the limit holding a CR, record 2",
         keyed_fields("1", "a", "b") + keyed_fields(key_at.substr(1) + "\r", "id", "pw"),
         {RecordFormat::null, true, false},
         RecordStatus::key_line_break},
        {"key at the limit holding an LF, record 2",
         keyed_fields("1", "a", "b") + keyed_fields(key_at.substr(2) + "\nk", "id", "pw"),
         {RecordFormat::null, true, false},
         RecordStatus::key_line_break},
    };
    std::mt19937 random(25);
    for (const auto& c : cases) {
        // The model is held to the status written by hand first. The reader is compared only with
        // the model, so a mistake common to both would otherwise pass.
        EXPECT_EQ(testing::model_records(c.input, c.layout).last, c.last) << c.what;
        expect_model_records(c.what, c.input, c.layout, 5000, random);
        // The same input again with one good record after it. Each input closes its last record,
        // so the addition stands as a record of its own, and after a refusal the reader has to
        // find exactly where it starts. Nothing is skipped in the cases that end well; they just
        // give one record more.
        testing::Layout going = c.layout;
        going.keep_going = true;
        expect_model_records(c.what,
                             c.input + (c.layout.format == RecordFormat::null
                                            ? (c.layout.keyed ? "9\0c\0d\0"_s : "c\0d\0"_s)
                                            : (c.layout.keyed ? "9\tc\td\n" : "c\td\n")),
                             going, 5000, random);
    }
}

// A checked record's stored token is its last field: as lines, what
// follows the last TAB, so that a phrase may hold TABs; with --null, a
// field of its own. Each part has its own limit, on a record that is not
// the first.
TEST_P(Reader, CheckedRecordsEndInTheirStoredToken) {
    const std::string phrase_at(field_limit, 'p');
    const std::string stored_at(stored_limit, 's');
    const testing::Layout lines{RecordFormat::lines, false, false, true};
    const testing::Layout keyed_lines{RecordFormat::lines, true, false, true};
    const testing::Layout fields{RecordFormat::null, false, false, true};
    // The stored tokens listed are those of the records before the fault. In "id\tp\tw\t\tt2" the
    // last TAB leaves the phrase "p\tw\t" and the token "t2". A line's phrase and token share one
    // limit until the line ends, field_limit + 1 + stored_limit: a phrase one over with a short
    // token stays below it and is blamed alone after the split, but with a token at its limit the
    // sum is one over and both are named.
    const struct {
        const char* what;
        std::string input;
        testing::Layout layout;
        std::vector<std::string> stored;
        RecordStatus last;
    } cases[] = {
        {"a line", "a\tb\tt1\nid\tpw\tt2", lines, {"t1", "t2"}, RecordStatus::end},
        {"TABs in the phrase",
         "a\tb\tt1\nid\tp\tw\t\tt2\n",
         lines,
         {"t1", "t2"},
         RecordStatus::end},
        {"an empty stored token", "a\tb\t\n", lines, {""}, RecordStatus::end},
        {"a keyed line",
         "1\ta\tb\tt1\n2\tid\tp\tw\tt2\n",
         keyed_lines,
         {"t1", "t2"},
         RecordStatus::end},
        {"no TAB before the token",
         "a\tb\tt1\nid\tpw\n",
         lines,
         {"t1"},
         RecordStatus::no_tab_before_token},
        {"a keyed line without it",
         "1\ta\tb\tt1\n2\tid\tpw\n",
         keyed_lines,
         {"t1"},
         RecordStatus::no_tab_before_token},
        {"both parts at their limits",
         "a\tb\tt1\nid\t" + phrase_at + "\t" + stored_at + "\n",
         lines,
         {"t1", stored_at},
         RecordStatus::end},
        {"phrase one over",
         "a\tb\tt1\nid\t" + phrase_at + "x\tt2\n",
         lines,
         {"t1"},
         RecordStatus::phrase_too_long},
        {"stored token one over",
         "a\tb\tt1\nid\tpw\t" + stored_at + "s\n",
         lines,
         {"t1"},
         RecordStatus::stored_too_long},
        {"both over, longer than they may be together",
         "a\tb\tt1\nid\t" + phrase_at + "x\t" + stored_at + "\n",
         lines,
         {"t1"},
         RecordStatus::phrase_and_token_too_long},
        {"fields", "a\0b\0t1\0id\0p\tw\0t2\0"_s, fields, {"t1", "t2"}, RecordStatus::end},
        {"fields, stored token at its limit",
         "a\0b\0t1\0id\0pw\0"_s + stored_at + "\0"_s,
         fields,
         {"t1", stored_at},
         RecordStatus::end},
        {"fields, stored token one over",
         "a\0b\0t1\0id\0pw\0"_s + stored_at + "s\0"_s,
         fields,
         {"t1"},
         RecordStatus::stored_too_long},
        {"fields, no stored token",
         "a\0b\0t1\0id\0pw\0"_s,
         fields,
         {"t1"},
         RecordStatus::unterminated},
    };
    std::mt19937 random(37);
    for (const auto& c : cases) {
        const Records expected = testing::model_records(c.input, c.layout);
        // Both results of the model are checked by hand-written values here, because a split at
        // the wrong TAB could still end with the right status.
        EXPECT_EQ(expected.stored, c.stored) << c.what;
        EXPECT_EQ(expected.last, c.last) << c.what;
        expect_model_records(c.what, c.input, c.layout, 5000, random);
    }
}

// Long inputs dense in field ends: empty and one-byte fields and keys, so
// that a 64-byte step holds more than 32 of them and one read far more
// than the list of cuts holds, among records of every other kind, read
// whole and in pieces of up to some KiB.
TEST_P(Reader, MatchesTheModelOnLongDenseInput) {
    std::mt19937 random(2512);
    // Makes one field: empty, a single byte, up to 69 bytes, or up to 299 bytes above 0x7f. No
    // kind holds a TAB, LF, CR or NUL, so a record's ends are just those added around its fields.
    const auto field = [&random](int kind) {
        switch (kind) {
            case 0:
                return std::string();
            case 1:
                return std::string(1, "aB@\xff"[random() % 4]);
            case 2:
                return std::string(random() % 70, 'x');
            default:
                return std::string(random() % 300, '\xc3');
        }
    };
    for (int round = 0; round < 12; ++round) {
        for (RecordFormat format : {RecordFormat::lines, RecordFormat::null}) {
            for (const int layout_kind : {0, 1, 2, 3}) {
                const bool keyed = (layout_kind & 1) != 0;
                const bool checked = (layout_kind & 2) != 0;
                const char end = format == RecordFormat::null ? '\0' : '\t';
                const char last = format == RecordFormat::null ? '\0' : '\n';
                std::string input;
                // Inputs stay far below 100000 bytes, so expect_model_records also reads them a
                // byte at a time.
                const std::size_t size = 2000 + random() % 30000;
                while (input.size() < size) {
                    // Mostly empty and one-byte fields; now and then a fault.
                    const int dense = random() % 8 < 6 ? 1 : 0;
                    // Draws anew for each field. Three records in four have only empty and
                    // one-byte fields, where two bytes can make a whole record; the rest draw from
                    // the four kinds.
                    const auto kind = [&] {
                        return dense ? static_cast<int>(random() % 2)
                                     : static_cast<int>(random() % 4);
                    };
                    std::string record = keyed ? field(kind()) + end : "";
                    record += field(kind()) + end + field(kind());
                    // Both arms have to be strings, hence the string of one character for a record
                    // with no stored token.
                    record += checked ? end + field(kind()) + last : std::string(1, last);
                    // About one record in 500 has a byte overwritten, which may be data or a field
                    // end. The result need not be a fault; the model decides. A record has at
                    // least its two end bytes, so the remainder is never taken by zero.
                    if (random() % 500 == 0) {
                        record[random() % record.size()] = "\r\t\0\n"[random() % 4];
                    }
                    input += record;
                }
                // Odd rounds go on past refusals; even rounds stop at the first, so what follows
                // it is not read.
                const testing::Layout layout{format, keyed, round % 2 == 1, checked};
                expect_model_records("round " + std::to_string(round), input, layout, 4096, random);
            }
        }
    }
}

// Whole records with nothing wrong with them are cut many at a time, in
// every layout: a listing of their ends that missed some would still give
// the right records, one at a time, judged byte by byte.
TEST_P(Reader, CutsWholeRecordsManyAtATime) {
    for (RecordFormat format : {RecordFormat::lines, RecordFormat::null}) {
        for (const int kind : {0, 1, 2, 3}) {
            const bool keyed = (kind & 1) != 0;
            const bool checked = (kind & 2) != 0;
            const char end = format == RecordFormat::null ? '\0' : '\t';
            std::string input;
            Fields expected;
            for (int n = 0; n < 300; ++n) {
                const std::string identifier = "user" + std::to_string(n);
                // Phrases run from 8 to 77 bytes, so that field ends fall at ever different places
                // in the vector steps.
                const std::string phrase =
                    "a phrase" + std::string(static_cast<std::size_t>(n % 70), 'p');
                input += (keyed ? std::to_string(n) + end : "") + identifier + end + phrase +
                         (checked ? end + std::string(64, 'c') : "") +
                         (format == RecordFormat::null ? '\0' : '\n');
                expected.emplace_back(identifier, phrase);
            }
            // read_in_pieces would not do here, as it takes records one by one with next_record.
            begin_records(reader, format, keyed, checked);
            std::size_t room = 0;
            char* space = input_space(reader, room);
            // The input goes in as a single read and has to fit the room offered. A record takes
            // at most 155 bytes, with key and stored token, so the 300 stay under 46500; more or
            // longer records would need a check against room.
            input.copy(space, input.size());
            input_arrived(reader, input.size());

            Fields fields;
            Record first{};
            ASSERT_EQ(next_record(reader, first), RecordStatus::record);  // the input's first
            fields.emplace_back(first.identifier, first.phrase);
            // Four batches of 64 after the first record use 257 of the 300, so there are always
            // enough whole records left to fill a batch.
            for (std::size_t batch = 0; batch < 4; ++batch) {
                Record records[64];
                // The count is the point of the test: a field end missing from the listing would
                // show as a batch of fewer than 64.
                ASSERT_EQ(next_records(reader, records, 64), 64u)
                    << (keyed ? "keyed, " : "") << "batch " << batch;
                for (const Record& record : records) {
                    // The text is copied out before clear_record is called, the same order that
                    // read_in_pieces keeps.
                    fields.emplace_back(std::string(record.identifier, record.identifier_length),
                                        std::string(record.phrase, record.phrase_length));
                }
                clear_record(reader);
            }
            // 1 + 4 * 64 = 257, so the records taken are user0 to user256, in order and with none
            // missing or repeated.
            EXPECT_EQ(fields, Fields(expected.begin(), expected.begin() + 257));
        }
    }
}

// A refusal for a field too long names the limit that the reader holds it
// to, whatever that limit is.
TEST(RefusalReason, NamesTheLimitHeld) {
    // The limit on phrase and token together counts the TAB between them, hence the 1.
    const struct {
        RecordStatus status;
        std::size_t limit;
    } cases[] = {
        {RecordStatus::key_too_long, key_limit},
        {RecordStatus::identifier_too_long, field_limit},
        {RecordStatus::phrase_too_long, field_limit},
        {RecordStatus::stored_too_long, stored_limit},
        {RecordStatus::phrase_and_token_too_long, field_limit + 1 + stored_limit},
    };
    for (const auto& c : cases) {
        const std::string reason = refusal_reason(c.status);
        // The words on both sides of the number make it match whole: 51 would not be found in a
        // reason that says 512 bytes.
        EXPECT_NE(reason.find(" longer than " + std::to_string(c.limit) + " bytes"),
                  std::string::npos)
            << reason;
    }
}

// The second line has no LF and no empty read follows, so the reader is not told that the input is
// over. Clearing therefore has to cover both a record already given and bytes still waiting for
// their end.
TEST_P(Reader, ClearsEveryByteItHeld) {
    begin_records(reader, RecordFormat::lines, false);
    std::size_t room = 0;
    char* space = input_space(reader, room);
    const std::string input = "alice\tsecret\nbob\tsecret";
    input.copy(space, input.size());
    input_arrived(reader, input.size());
    Record record{};
    // The loop stops at the first status other than a record, whichever it is; the records
    // themselves are not looked at.
    while (next_record(reader, record) == RecordStatus::record) {
    }
    clear_records(reader);
    // The input has 23 bytes and the index runs to 23 as well, so the byte just past the input is
    // checked too.
    for (std::size_t i = 0; i <= input.size(); ++i) {
        ASSERT_EQ(reader.buffer[i], '\0') << "byte " << i;
    }
}

}  // namespace
}  // namespace acctoken
