// One login as pam_acctoken makes it, the lookup in the index and the
// check of the token, for the case that its last argument names, so that
// callgrind can count the instructions of check_login alone: the account
// with the right token, with one that differs in its first, a middle or its
// last character or in all, and no account at all. Prints 0 on a match, 1
// otherwise.
// Usage: login_count INDEX match|first|middle|last|all|absent
#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "token/verify.h"
#include "verify/index.h"

extern "C" [[gnu::noinline]] int check_login(int fd, const char* user, const char* phrase) {
    char stored[64];
    bool present = false;
    const acctoken::IndexOutcome found =
        acctoken::find_in_index(fd, user, std::strlen(user), stored, present);
    const acctoken::Verdict verdict =
        acctoken::verify_token(user, std::strlen(user), phrase, std::strlen(phrase),
                               present ? stored : nullptr, present ? 64 : 0);
    explicit_bzero(stored, sizeof stored);
    return found.status == acctoken::IndexStatus::done && verdict == acctoken::Verdict::match ? 0
                                                                                              : 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        return 64;
    }
    // Identifiers of one length, none in the home domain: the same work
    // to normalise and digest each.
    const struct {
        const char* name;
        const char* user;
    } cases[] = {{"match", "alice"}, {"first", "bobby"}, {"middle", "carol"},
                 {"last", "daves"},  {"all", "erins"},   {"absent", "nobod"}};
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    for (const auto& c : cases) {
        if (fd >= 0 && std::strcmp(argv[2], c.name) == 0) {
            std::printf("%d\n", check_login(fd, c.user, "correct horse battery staple"));
            return 0;
        }
    }
    return 64;
}
