/* A C program outside the project that calls the installed C library: the
 * token of one pair by each call, which must agree, printed once. */
#include <acctoken.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static const char identifier[] = "Alice@example.com";
    static const char phrase[] = "correct horse battery staple";
    char one[ACCTOKEN_TOKEN_SIZE];
    char many[3][ACCTOKEN_TOKEN_SIZE];
    acctoken_record records[3];
    int n;
    acctoken_token(identifier, strlen(identifier), phrase, strlen(phrase), one);
    for (n = 0; n < 3; ++n) {
        records[n].identifier = identifier;
        records[n].identifier_length = strlen(identifier);
        records[n].phrase = phrase;
        records[n].phrase_length = strlen(phrase);
        records[n].token = many[n];
    }
    if (acctoken_tokens(records, 3) != 3 || strcmp(many[0], one) != 0 ||
        strcmp(many[2], one) != 0) {
        fputs("acctoken_tokens and acctoken_token disagree\n", stderr);
        return 1;
    }
    fputs(one, stdout);
    return 0;
}
