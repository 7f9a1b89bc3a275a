// A program outside the project that calls the installed library.
#include <cstdio>

#include "token/derive.h"

int main() {
    char token[65];
    acctoken::derive_token("Alice@example.com", "correct horse battery staple", token);
    std::fputs(token, stdout);
    return 0;
}
