#include "token/derive.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "token/refusal.h"
#include "token/verify.h"
#include "verify_cases.h"

namespace acctoken {
namespace {

// The domain as CMake was given it, not as the generated header spells it, so
// that a wrong header fails here.
const std::string domain = ACCTOKEN_TEST_HOME_DOMAIN;
const std::string suffix = "@" + domain;

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return text;
}

std::string swap_case(std::string text) {
    for (char& c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            c = static_cast<char>(c ^ 32);
        }
    }
    return text;
}

// The token rule written out plainly, with OpenSSL's MD5 and printf's "%02x".
std::string token_of_joined(const std::string& joined) {
    unsigned char digest[16];
    MD5(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    char digest_text[33];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(digest_text + 2 * i, 3, "%02x", digest[i]);
    }
    char token[65];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(token + 2 * i, 3, "%02x", static_cast<unsigned char>(digest_text[i]));
    }
    return token;
}

// The token of both forms of derive_token, which must agree: of zero-ended
// texts, and of texts given by their lengths and followed by bytes that
// would change the token if they were read (a home suffix, capitals).
std::string derive(const std::string& identifier, const std::string& phrase) {
    char token[65];
    std::memset(token, 'x', sizeof token);
    derive_token(identifier.c_str(), phrase.c_str(), token);
    const std::string tail = "@" + domain + "AZ";
    const std::string identifier_then = identifier + tail;
    const std::string phrase_then = phrase + tail;
    char by_length[65];
    std::memset(by_length, 'y', sizeof by_length);
    derive_token(identifier_then.data(), identifier.size(), phrase_then.data(), phrase.size(),
                 by_length);
    EXPECT_EQ(std::string(by_length, sizeof by_length), std::string(token, sizeof token))
        << "the texts by their lengths";
    return std::string(token, sizeof token);
}

// Each row names the bytes that must be digested for its two arguments.
TEST(DeriveToken, DigestsThePhraseThenTheNormalisedIdentifier) {
    const std::string long_phrase(1023, 'P');
    const std::string low = lower(suffix);
    const std::string cased_suffix = swap_case(suffix);
    // A domain without letters has no other case: the row then matches.
    const bool case_differs = cased_suffix != suffix;
    std::string last_byte_changed = suffix;
    last_byte_changed.back() = last_byte_changed.back() == 'x' ? 'y' : 'x';
    const struct {
        const char* what;
        std::string identifier;
        std::string phrase;
        std::string joined;
    } cases[] = {
        {"both empty", "", "", ""},
        {"plain name is lower-cased", "Alice", "pw", "pwalice"},
        {"phrase keeps its case", "bob", "PassWord", "PassWordbob"},
        {"home account is cut at '@'", "alice" + suffix, "pw", "pwalice"},
        {"capitals in a home local part", "ALICE" + suffix, "pw", "pwalice"},
        {"the suffix alone", suffix, "pw", "pw"},
        {"'@' in a home local part", "bob@x" + suffix, "pw", "pwbob"},
        {"leading '@' in a home local part", "@bob" + suffix, "pw", "pw"},
        {"home domain in other case", "Alice" + cased_suffix, "pw",
         case_differs ? "pwalice" + low : "pwalice"},
        {"other domain", "Bob@Other.ORG", "pw", "pwbob@other.org"},
        {"domain without '@'", "alice" + suffix.substr(1), "pw", "pwalice" + low.substr(1)},
        {"suffix then more", "alice" + suffix + ".", "pw", "pwalice" + low + "."},
        {"suffix short of a byte", "alice" + suffix.substr(0, suffix.size() - 1), "pw",
         "pwalice" + low.substr(0, low.size() - 1)},
        {"suffix with its last byte changed", "alice" + last_byte_changed, "pw",
         "pwalice" + lower(last_byte_changed)},
        {"sub-domain of home", "alice@mail." + suffix.substr(1), "pw",
         "pwalice@mail." + low.substr(1)},
        {"shorter than the suffix", swap_case(suffix.substr(0, suffix.size() - 1)), "",
         low.substr(0, low.size() - 1)},
        {"only 'A' to 'Z' are lower-cased", "@AZ[`az{", "", "@az[`az{"},
        {"bytes 0x80 to 0xff are kept", "\xc3\x89LI\xff\x80", "\xc3\x89",
         "\xc3\x89\xc3\x89li\xff\x80"},
        {"options are plain text", "-h", "--help", "--help-h"},
        {"1023-byte phrase fills the text", "alice", long_phrase, long_phrase},
        {"phrase past 1023 bytes is cut", "alice", long_phrase + "tail", long_phrase},
        {"identifier is cut to what fits", "ABCDEFGH", std::string(1020, 'p'),
         std::string(1020, 'p') + "abc"},
        {"identifier past 1023 bytes", std::string(2000, 'Q'), "", std::string(1023, 'q')},
        {"long home identifier", std::string(1500, 'Q') + "@x" + suffix, "pw",
         "pw" + std::string(1021, 'q')},
        {"long home identifier cut at '@'",
         std::string(100, 'Q') + "@" + std::string(1500, 'x') + suffix, "", std::string(100, 'q')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(derive(c.identifier, c.phrase), token_of_joined(c.joined) + '\0') << c.what;
    }
}

// The README's example, pinned: it is a home account only for the default
// domain, and its token there must not drift with the build.
TEST(DeriveToken, ReadmeExample) {
    const std::string expected =
        domain == "example.com"
            ? "3638376633333633623331316139613939313365623538386132656431333038"
            // "correct horse battery staplealice@example.com"
            : "3065343166373061333037306664393763316532626135633264356562643836";
    EXPECT_EQ(derive("Alice@example.com", "correct horse battery staple"), expected + '\0');
}

TEST(DeriveToken, WritesTheRfcDigestsAsCharacterCodes) {
    // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72; '9' is 0x39, '0' is 0x30.
    EXPECT_EQ(
        derive("abc", ""),
        std::string("3930303135303938336364323466623064363936336637643238653137663732") + '\0');
    // MD5("") = d41d8cd98f00b204e9800998ecf8427e; 'd' is 0x64.
    EXPECT_EQ(
        derive("", ""),
        std::string("6434316438636439386630306232303465393830303939386563663834323765") + '\0');
}

// The check of a login, by the table every interface answers alike; the
// texts that hold a NUL byte are refusal_of's, before any check.
TEST(VerifyToken, AnswersEachCase) {
    const auto derived = [](const std::string& identifier, const std::string& phrase) {
        char token[65];
        derive_token(identifier.data(), identifier.size(), phrase.data(), phrase.size(), token);
        return std::string(token);
    };
    for (const testing::VerifyCase& c : testing::verify_cases("@" + domain, derived)) {
        const Refusal refusal =
            refusal_of(c.identifier.data(), c.identifier.size(), c.phrase.data(), c.phrase.size());
        if (c.answer == testing::Answer::identifier_holds_nul ||
            c.answer == testing::Answer::phrase_holds_nul) {
            EXPECT_EQ(refusal, c.answer == testing::Answer::identifier_holds_nul
                                   ? Refusal::identifier_holds_nul
                                   : Refusal::phrase_holds_nul)
                << c.what;
            continue;
        }
        EXPECT_EQ(refusal, Refusal::none) << c.what;
        const std::vector<char> token(c.token.begin(), c.token.end());
        const Verdict verdict =
            verify_token(c.identifier.data(), c.identifier.size(), c.phrase.data(), c.phrase.size(),
                         !c.stored       ? nullptr
                         : token.empty() ? c.token.c_str()
                                         : token.data(),
                         token.size());
        const Verdict expected = c.answer == testing::Answer::match      ? Verdict::match
                                 : c.answer == testing::Answer::no_match ? Verdict::no_match
                                                                         : Verdict::not_a_token;
        EXPECT_EQ(verdict, expected) << c.what;
    }
    EXPECT_STREQ(refusal_message(Refusal::phrase_holds_nul), "the phrase holds a NUL byte");
    EXPECT_STREQ(verdict_message(Verdict::not_a_token),
                 "the token is not 64 characters 0-9 and a-f");
}

// Every byte value in every place of a stored token: a token's characters
// alone, '0'-'9' and 'a'-'f', keep it a token.
TEST(VerifyToken, OnlyLowerCaseHexadecimalIsAToken) {
    char right[65];
    derive_token("alice", 5, "pw", 2, right);
    const std::size_t places[] = {0, 1, 31, 62, 63};
    for (const std::size_t at : places) {
        for (int byte = 1; byte < 256; ++byte) {
            std::string token(right, 64);
            token[at] = static_cast<char>(byte);
            const bool hex = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
            const Verdict expected = !hex ? Verdict::not_a_token
                                     : byte == static_cast<unsigned char>(right[at])
                                         ? Verdict::match
                                         : Verdict::no_match;
            EXPECT_EQ(verify_token("alice", 5, "pw", 2, token.data(), token.size()), expected)
                << "byte " << byte << " at " << at;
        }
    }
}

}  // namespace
// Two identifiers name one account exactly when their normalised forms,
// which the token of an empty phrase digests, are the same: every pair of
// a set of near misses agrees with the tokens. Past the joined text's cut,
// the forms still differ where the tokens no longer can.
TEST(SameAccount, IsTheNormalisedIdentifierWhole) {
    const std::vector<std::string> identifiers = {
        "alice",
        "Alice",
        "ALICE" + suffix,
        "alice" + suffix,
        "alice" + swap_case(suffix),
        "alice" + suffix + ".",
        "alice@x" + suffix,
        "alice@X" + suffix,
        "alice@x",
        suffix,
        "",
        "@" + suffix,
        "bob",
        "al1ce",
        "alice\xc3\x89",
        "alice\xc3\xa9",
    };
    for (const std::string& a : identifiers) {
        for (const std::string& b : identifiers) {
            char token_a[65];
            char token_b[65];
            derive_token(a.c_str(), "", token_a);
            derive_token(b.c_str(), "", token_b);
            const bool same = std::string(token_a) == std::string(token_b);
            EXPECT_EQ(same_account(a.data(), a.size(), b.data(), b.size()), same)
                << "'" << a << "' and '" << b << "'";
            unsigned char key_a[16];
            unsigned char key_b[16];
            account_key(a.data(), a.size(), key_a);
            account_key(b.data(), b.size(), key_b);
            EXPECT_EQ(std::memcmp(key_a, key_b, 16) == 0, same)
                << "keys of '" << a << "' and '" << b << "'";
        }
    }
    const std::string long_one(1100, 'a');
    const std::string long_other = long_one.substr(0, 1099) + "b";
    EXPECT_FALSE(
        same_account(long_one.data(), long_one.size(), long_other.data(), long_other.size()));
    EXPECT_TRUE(same_account(long_one.data(), long_one.size(), (long_one + suffix).data(),
                             long_one.size() + suffix.size()));
    // The key is the MD5 of the normalised form, whole, past one block too.
    unsigned char key[16];
    account_key((long_one + suffix).data(), long_one.size() + suffix.size(), key);
    unsigned char expected[16];
    MD5(reinterpret_cast<const unsigned char*>(long_one.data()), long_one.size(), expected);
    EXPECT_EQ(std::memcmp(key, expected, 16), 0);
}

}  // namespace acctoken
