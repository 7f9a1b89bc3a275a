// The account token: 64 lower-case hexadecimal characters made from an MD5
// digest of the phrase and the normalised identifier.
#ifndef ACCTOKEN_TOKEN_DERIVE_H
#define ACCTOKEN_TOKEN_DERIVE_H

#include <cstddef>

namespace acctoken {

// Both arguments are byte strings ended by a zero byte, in any encoding.
//
// The identifier is lower-cased (ASCII 'A' to 'Z' only, whatever the locale)
// and, when it ends in the home-domain suffix fixed at build time ('@' and the
// domain, matched byte for byte), cut before its first '@'. The phrase, as it
// is, and then the normalised identifier are joined and cut to 1023 bytes;
// their MD5 digest is written in hexadecimal, and the codes of those 32
// characters are written in hexadecimal again. token receives the 64
// characters and a zero byte.
//
// Nothing of the arguments is left behind: the working buffers, the stack
// below the call that the digest used and the scratch registers are
// cleared before it returns, and no function outside the library is called
// on the way, so that this holds however the program is linked. What stays
// is the caller's: the two arguments and the token, which is as secret as
// the phrase, are for the caller to clear (explicit_bzero) once used. Link
// a program that handles phrases with -Wl,-z,now all the same: a lazy
// binding on the first call of its own code into the C library saves its
// registers, phrase bytes among them, in the stack.
void derive_token(const char* identifier, const char* phrase, char (&token)[65]);

// The same for two byte strings given by their lengths, such as a
// database's texts, which are not zero-ended. Neither may hold a zero byte:
// such a text could not be given to acctoken, and has no token of its own.
void derive_token(const char* identifier, std::size_t identifier_length, const char* phrase,
                  std::size_t phrase_length, char (&token)[65]);

// The most bytes of a joined text: the phrase and the normalised
// identifier are cut to it.
inline constexpr std::size_t joined_limit = 1023;

// Whether two identifiers, given by their lengths, name one account: their
// normalised forms, as derive_token makes them but whole, are the same
// bytes. "Alice@" and the home domain, and "alice", are one account.
bool same_account(const char* identifier, std::size_t identifier_length, const char* other,
                  std::size_t other_length);

// The MD5 digest of the identifier's normalised form, whole: one key for
// every spelling of an account, by which an index of tokens finds it.
void account_key(const char* identifier, std::size_t identifier_length, unsigned char (&key)[16]);

}  // namespace acctoken

#endif
