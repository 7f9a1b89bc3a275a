/* acctoken.h as a C99 program uses it, built with every warning an error
 * (and as C++11 by c_header_test.cpp): each call once, the README's token
 * where the library is built for example.com, and the codes and messages
 * of a refusal. Prints "ok" or what failed. */
#include <acctoken.h>
#include <stdio.h>
#include <string.h>

/* Counted up by expect and read at the end of main, where it decides both the "ok" line and the
   exit status. */
static int failures = 0;

/* A failed check prints its name and returns, so the checks after it still run and one run can
   report several failures. */
static void expect(int holds, const char* what) {
    if (!holds) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

int main(void) {
    static const char identifier[] = "Alice@example.com";
    static const char phrase[] = "correct horse battery staple";
    static const char readme[] = "3638376633333633623331316139613939313365623538386132656431333038";
    char by_length[ACCTOKEN_TOKEN_SIZE];
    char of_strings[ACCTOKEN_TOKEN_SIZE];
    char bulk[2][ACCTOKEN_TOKEN_SIZE];
    acctoken_record records[2];

    expect(acctoken_token(identifier, strlen(identifier), phrase, strlen(phrase), by_length) ==
               ACCTOKEN_OK,
           "acctoken_token returns ACCTOKEN_OK");
    expect(strlen(by_length) == ACCTOKEN_TOKEN_LENGTH, "the token is 64 characters");
    expect(acctoken_token_str(identifier, phrase, of_strings) == ACCTOKEN_OK &&
               strcmp(of_strings, by_length) == 0,
           "acctoken_token_str gives the same token");
    if (strcmp(acctoken_home_domain(), "example.com") == 0) {
        expect(strcmp(by_length, readme) == 0, "the README's token");
    }

    records[0].identifier = identifier;
    records[0].identifier_length = strlen(identifier);
    records[0].phrase = phrase;
    records[0].phrase_length = strlen(phrase);
    records[0].token = bulk[0];
    /* Copies the pointers too: until its token is replaced below, this record would write to
       bulk[0] as well. */
    records[1] = records[0];
    /* The length is given by hand because strlen would stop at the written NUL and say 2; 3 takes
       in 'p', 'w' and that NUL, which is what gets the record refused. */
    records[1].phrase = "pw\0";
    records[1].phrase_length = 3;
    records[1].token = bulk[1];
    /* The result is the number of refusals, not a code: 1 of the 2 records here, and the good one
       must still get its token. */
    expect(acctoken_tokens(records, 2) == 1, "acctoken_tokens counts the record refused");
    expect(strcmp(bulk[0], by_length) == 0, "acctoken_tokens gives the same token");
    expect(bulk[1][0] == '\0', "a refused record gets an empty token");

    /* Reuses by_length as the output, so the comparisons with the first token have to come before
       this call. */
    expect(acctoken_token("a\0b", 3, phrase, strlen(phrase), by_length) ==
               ACCTOKEN_IDENTIFIER_HOLDS_NUL,
           "a NUL byte in the identifier");
    expect(strcmp(acctoken_error_message(ACCTOKEN_PHRASE_HOLDS_NUL),
                  "the phrase holds a NUL byte") == 0,
           "the message of a NUL byte in the phrase");
    expect(strcmp(acctoken_version(), ACCTOKEN_VERSION_STRING) == 0,
           "the library's version is the header's");
    expect(strlen(acctoken_engine()) > 0, "the engine has a name");
    if (failures == 0) {
        printf("ok: %s, home domain %s, engine: %s\n", acctoken_version(), acctoken_home_domain(),
               acctoken_engine());
    }
    return failures == 0 ? 0 : 1;
}
