// A stored token checked against an identifier and a phrase, where an
// account logs in: the token derived in full and compared whole, whatever
// is stored, so that the time of an answer tells nothing of the stored
// token or of how much of a guess was right.
#ifndef ACCTOKEN_TOKEN_VERIFY_H
#define ACCTOKEN_TOKEN_VERIFY_H

#include <cstddef>

namespace acctoken {

// The three answers of a check. A stored value that is not exactly 64
// characters '0'-'9' and 'a'-'f' is no token: it is not a wrong phrase.
enum class Verdict { match, no_match, not_a_token };

// Checks the token stored for an account, stored_length bytes at stored,
// against the identifier and the phrase, given by their lengths as
// derive_token takes them (neither may hold a zero byte: see refusal.h).
// A null stored is the account with no stored token, one that does not
// exist: the same work, and no_match, so that a login takes one time for a
// wrong phrase and for an unknown account.
//
// All 64 characters are read with no branch on their values, and whether
// stored is a token is judged in the same pass; the derived token is
// cleared, with the stack below and the scratch registers, as derive_token
// clears its own.
Verdict verify_token(const char* identifier, std::size_t identifier_length, const char* phrase,
                     std::size_t phrase_length, const char* stored, std::size_t stored_length);

// The same judgement of a token already derived, for tokens made many at a
// time: the same reads and no branch on any character.
Verdict compare_token(const char (&derived)[65], const char* stored, std::size_t stored_length);

// What an answer says, naming the token and none of its bytes.
const char* verdict_message(Verdict verdict);

}  // namespace acctoken

#endif
