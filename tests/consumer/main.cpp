// A program outside the project that calls the installed library, written
// for the oldest language level the headers promise (C++11).
#include <acctoken/token/derive.h>

#include <cstdio>

// The library must not raise its users' language level: this stays C++11.
static_assert(__cplusplus == 201103L, "the consumer is built as C++11");

int main() {
    char token[65];
    acctoken::derive_token("Alice@example.com", "correct horse battery staple", token);
    std::fputs(token, stdout);
    return 0;
}
