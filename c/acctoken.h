/*
 * acctoken: the account token of an identifier and a phrase, for C and for
 * every language that calls C. The token is 64 lower-case hexadecimal
 * characters: when the identifier as given, letter case counting, ends in
 * '@' and the home domain fixed when the library was built, it is cut
 * before its first '@'; then it is lower-cased (ASCII 'A' to 'Z' only).
 * The MD5 digest of the phrase and that text,
 * joined and cut to 1023 bytes, is written in hexadecimal, and the codes of
 * those 32 characters in hexadecimal again. It is what the acctoken command
 * prints for the same bytes.
 *
 * C99 and C++. Link with -lacctoken (libacctoken.so.1, or libacctoken.a).
 *
 * Every call is thread-safe, allocates nothing and keeps nothing between
 * calls; the only state is the choice of code for this CPU, made once. No
 * byte of an identifier or phrase is left behind in the library's buffers,
 * its stack or the registers when a call returns. What stays is the
 * caller's: the arguments and the tokens, which are as secret as the
 * phrases, are yours to clear (explicit_bzero) once used.
 */
#ifndef ACCTOKEN_H
#define ACCTOKEN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; acctoken_version() names the library's. */
#define ACCTOKEN_VERSION_MAJOR 1
#define ACCTOKEN_VERSION_MINOR 4
#define ACCTOKEN_VERSION_PATCH 0
#define ACCTOKEN_VERSION_STRING "1.4.0"

/* A token buffer: 64 characters and a zero byte. */
#define ACCTOKEN_TOKEN_LENGTH 64
#define ACCTOKEN_TOKEN_SIZE 65

/* What acctoken_token returns. A text that holds a NUL byte has no token:
 * the acctoken command could not be given it. */
#define ACCTOKEN_OK 0
#define ACCTOKEN_IDENTIFIER_HOLDS_NUL (-1)
#define ACCTOKEN_PHRASE_HOLDS_NUL (-2)
/* What acctoken_verify returns besides: the stored token is not the one
 * of the identifier and phrase, or it is no token at all. */
#define ACCTOKEN_NO_MATCH (-3)
#define ACCTOKEN_NOT_A_TOKEN (-4)

/*
 * Writes the token of the identifier_length bytes at identifier and the
 * phrase_length bytes at phrase, in any encoding, into token: 64
 * characters and a zero byte. Returns ACCTOKEN_OK; or, when the identifier
 * or the phrase holds a NUL byte, ACCTOKEN_IDENTIFIER_HOLDS_NUL or
 * ACCTOKEN_PHRASE_HOLDS_NUL (the identifier is looked at first), and token
 * then holds ACCTOKEN_TOKEN_SIZE zero bytes: an empty string, no token. A
 * pointer may be null when its length is 0.
 */
int acctoken_token(const void* identifier, size_t identifier_length, const void* phrase,
                   size_t phrase_length, char token[ACCTOKEN_TOKEN_SIZE]);

/* The same for two zero-ended strings, which cannot hold a NUL byte:
 * always ACCTOKEN_OK. */
int acctoken_token_str(const char* identifier, const char* phrase, char token[ACCTOKEN_TOKEN_SIZE]);

/* One record of acctoken_tokens: its identifier and phrase by their
 * lengths, as acctoken_token takes them, and where its token goes
 * (ACCTOKEN_TOKEN_SIZE bytes). */
typedef struct acctoken_record {
    const void* identifier;
    size_t identifier_length;
    const void* phrase;
    size_t phrase_length;
    char* token;
} acctoken_record;

/*
 * Writes the token of each of the count records into its token buffer,
 * the same token that acctoken_token gives, many records at a time in the
 * lanes of vector registers where the CPU has AVX2 or AVX-512
 * (acctoken_engine() names the engine), else one at a time: a large count
 * is made several times faster than a loop of acctoken_token.
 *
 * A record whose identifier or phrase holds a NUL byte gets no token: its
 * buffer holds ACCTOKEN_TOKEN_SIZE zero bytes (an empty string), and every
 * other record still gets its token. Returns the number of records whose
 * tokens were written: count when none was refused. acctoken_token on a
 * refused record says which of its texts holds the NUL byte.
 *
 * The token buffers must not overlap each other or any identifier or
 * phrase. The call uses about 64 KiB of stack.
 */
size_t acctoken_tokens(const acctoken_record* records, size_t count);

/*
 * Checks a login: whether token, token_length bytes, is the token of the
 * identifier and the phrase. Returns ACCTOKEN_OK when it is, and
 * ACCTOKEN_NO_MATCH when it is not; ACCTOKEN_NOT_A_TOKEN when token is not
 * exactly 64 characters '0'-'9' and 'a'-'f' (an empty one among them); the
 * NUL codes of acctoken_token for the identifier and the phrase.
 *
 * A null token is an account with no stored token, one that does not
 * exist: ACCTOKEN_NO_MATCH, at the cost of a real check, so that a login
 * takes one time for a wrong phrase and for an unknown account. The token
 * is derived in full and all 64 characters are compared, with no branch on
 * their values and no early exit, whatever token holds; nothing of the
 * phrase, the token or the derived token is left behind.
 */
int acctoken_verify(const void* identifier, size_t identifier_length, const void* phrase,
                    size_t phrase_length, const char* token, size_t token_length);

/* "the identifier holds a NUL byte", "the phrase holds a NUL byte", "the
 * token does not match", "the token is not 64 characters 0-9 and a-f" for
 * the codes above, "no error" for ACCTOKEN_OK, and "unknown error" for any
 * other value: messages that name no byte of the texts. */
const char* acctoken_error_message(int code);

/* The home domain that the library was built with, such as "example.com":
 * identifiers that end in '@' and it, letter case counting, are cut before
 * their first '@'. */
const char* acctoken_home_domain(void);

/* The library's version, such as "1.4.0". */
const char* acctoken_version(void);

/* The engine that acctoken_tokens runs on this CPU, as acctoken-batch
 * --version names it: "AVX-512, 16 records to a compress", "AVX2, 8
 * records to a compress" or "none, one record at a time". */
const char* acctoken_engine(void);

#ifdef __cplusplus
}
#endif

#endif
