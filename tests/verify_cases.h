// The cases of a login check, for every interface that has one: a stored
// token that matches, one that differs in its first, a middle or its last
// character, in letter case alone, one character short or long, empty, no
// token at all; NUL bytes; a home identifier in another letter case; the
// 1023-byte cut. Each with the answer every interface must give.
#ifndef ACCTOKEN_TESTS_VERIFY_CASES_H
#define ACCTOKEN_TESTS_VERIFY_CASES_H

#include <functional>
#include <string>
#include <vector>

namespace acctoken::testing {

enum class Answer { match, no_match, not_a_token, identifier_holds_nul, phrase_holds_nul };

struct VerifyCase {
    std::string what;
    std::string identifier;
    std::string phrase;
    bool stored;  // false: the account has no stored token
    std::string token;
    Answer answer;
};

// derive: the token of an identifier and a phrase, by the derivation under
// test; suffix: '@' and the home domain.
inline std::vector<VerifyCase> verify_cases(
    const std::string& suffix,
    const std::function<std::string(const std::string&, const std::string&)>& derive) {
    const std::string identifier = "alice" + suffix;
    const std::string phrase = "correct horse battery staple";
    const std::string right = derive(identifier, phrase);
    // The token with character at changed to another hexadecimal one.
    const auto changed = [&right](std::size_t at) {
        std::string token = right;
        token[at] = token[at] == '3' ? '4' : '3';
        return token;
    };
    // A token's characters are all digits (codes 30-39 and 61-66): letters
    // make one that is not this token, or none.
    const auto with = [&right](std::size_t at, char c) {
        std::string token = right;
        token[at] = c;
        return token;
    };
    std::string cased = suffix;
    for (char& c : cased) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    const std::string long_phrase(1030, 'p');
    return {
        {"the right phrase", identifier, phrase, true, right, Answer::match},
        {"a wrong phrase", identifier, "correct horse battery stapler", true, right,
         Answer::no_match},
        {"the first character differs", identifier, phrase, true, changed(0), Answer::no_match},
        {"a middle character differs", identifier, phrase, true, changed(31), Answer::no_match},
        {"the last character differs", identifier, phrase, true, changed(63), Answer::no_match},
        {"no stored token", identifier, phrase, false, "", Answer::no_match},
        {"a lower-case letter: another token", identifier, phrase, true, with(10, 'a'),
         Answer::no_match},
        {"upper-case hexadecimal", identifier, phrase, true, with(10, 'A'), Answer::not_a_token},
        {"63 characters", identifier, phrase, true, right.substr(0, 63), Answer::not_a_token},
        {"65 characters", identifier, phrase, true, right + "0", Answer::not_a_token},
        {"an empty token", identifier, phrase, true, "", Answer::not_a_token},
        {"a character past 'f'", identifier, phrase, true, right.substr(0, 63) + "g",
         Answer::not_a_token},
        {"a NUL byte in the identifier", std::string("al\0ice", 6), phrase, true, right,
         Answer::identifier_holds_nul},
        {"a NUL byte in the phrase", identifier, std::string("pw\0", 3), true, right,
         Answer::phrase_holds_nul},
        {"the home identifier in other letter case", "ALICE" + suffix, phrase, true, right,
         Answer::match},
        {"the home domain in capitals is not home", "alice" + cased, phrase, true, right,
         Answer::no_match},
        {"the plain name of a home identifier", "alice", phrase, true, right, Answer::match},
        {"past the 1023-byte cut", "bob", long_phrase + "x", true, derive("bob", long_phrase),
         Answer::match},
    };
}

}  // namespace acctoken::testing

#endif
