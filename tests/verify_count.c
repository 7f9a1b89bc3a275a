/* One call of acctoken_verify, for tests/verify_instructions.sh to count:
 * the stored token as the case names it, against a home identifier and a
 * phrase. Prints the code it returned. */
#include <acctoken.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    static const char identifier[] = "Alice@example.com";
    static const char phrase[] = "correct horse battery staple";
    char token[ACCTOKEN_TOKEN_SIZE];
    acctoken_token(identifier, sizeof identifier - 1, phrase, sizeof phrase - 1, token);
    const char* const which = argc > 1 ? argv[1] : "match";
    size_t at = ACCTOKEN_TOKEN_LENGTH;
    if (strcmp(which, "first") == 0) {
        at = 0;
    } else if (strcmp(which, "middle") == 0) {
        at = 31;
    } else if (strcmp(which, "last") == 0) {
        at = 63;
    } else if (strcmp(which, "all") == 0) {
        memset(token, '0', ACCTOKEN_TOKEN_LENGTH);
    }
    if (at < ACCTOKEN_TOKEN_LENGTH) {
        token[at] = token[at] == '3' ? '4' : '3';
    }
    const int code = acctoken_verify(identifier, sizeof identifier - 1, phrase, sizeof phrase - 1,
                                     strcmp(which, "absent") == 0 ? NULL : token,
                                     ACCTOKEN_TOKEN_LENGTH);
    printf("%d\n", code);
    return 0;
}
