// pam_acctoken: a PAM service's auth against the index of a token file
// (acctoken-index), the phrase checked with the same work for a wrong
// phrase and an unknown account; see pam_acctoken(8). Options: tokens=FILE
// (required), nodelay, debug; use_first_pass and try_first_pass are
// pam_get_authtok's.
//
// One line per failure goes to syslog (LOG_AUTHPRIV), naming the service
// (pam_syslog's prefix), the user and the reason, never a phrase or token.
#include <fcntl.h>
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <string.h>  // explicit_bzero
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch/command.h"
#include "token/verify.h"
#include "verify/index.h"

namespace {

// pam_unix's delay: PAM keeps the longest that its modules ask for.
constexpr unsigned int failure_delay_microseconds = 2000000;

struct Options {
    const char* tokens = nullptr;  // the token file
    bool delay = true;
    bool debug = false;
};

Options options_of(pam_handle_t* pamh, int argc, const char** argv) {
    Options options;
    for (int i = 0; i < argc; ++i) {
        const char* const argument = argv[i];
        if (std::strncmp(argument, "tokens=", 7) == 0) {
            options.tokens = argument + 7;
        } else if (std::strcmp(argument, "nodelay") == 0) {
            options.delay = false;
        } else if (std::strcmp(argument, "debug") == 0) {
            options.debug = true;
        } else if (std::strcmp(argument, "use_first_pass") != 0 &&
                   std::strcmp(argument, "try_first_pass") != 0) {
            char shown[256];
            pam_syslog(pamh, LOG_AUTHPRIV | LOG_ERR, "unknown option: %s",
                       acctoken::shown(argument, shown));
        }
    }
    return options;
}

// Why a token file is not to be believed, or nullptr: anyone who could
// change it could log in as anyone, and anyone who could read it could
// guess phrases offline.
const char* untrusted(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by others than its owner";
    }
    if ((status.st_mode & S_IROTH) != 0) {
        return "readable by others";
    }
    if (status.st_uid != 0 && status.st_uid != geteuid()) {
        return "owned by neither root nor this process's user";
    }
    return nullptr;
}

// Opens the token file if it is to be believed; -1 with reason set if not.
int open_tokens(const char* path, const char*& reason) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
        return -1;
    }
    struct stat status {};
    reason = fstat(fd, &status) != 0 ? std::strerror(errno) : untrusted(status);
    if (reason != nullptr) {
        close(fd);
        return -1;
    }
    return fd;
}

// The one line of a failure: the user, and why (a printf format and its
// arguments after the user's).
template <typename... Arguments>
void log_failure(pam_handle_t* pamh, int priority, const char* user, const char* why,
                 Arguments... arguments) {
    char format[256] = "authentication failure; user=%s: ";
    std::strncat(format, why, sizeof format - std::strlen(format) - 1);
    char user_shown[256];
    pam_syslog(pamh, LOG_AUTHPRIV | priority, format, acctoken::shown(user, user_shown),
               arguments...);
}

int authenticate(pam_handle_t* pamh, const Options& options) {
    if (options.tokens == nullptr) {
        pam_syslog(pamh, LOG_AUTHPRIV | LOG_ERR, "no token file given (tokens=FILE)");
        return PAM_AUTHINFO_UNAVAIL;
    }
    const char* user = nullptr;
    if (pam_get_user(pamh, &user, nullptr) != PAM_SUCCESS || user == nullptr) {
        return PAM_USER_UNKNOWN;
    }
    const char* phrase = nullptr;
    const int got = pam_get_authtok(pamh, PAM_AUTHTOK, &phrase, nullptr);
    if (got != PAM_SUCCESS || phrase == nullptr) {
        return got == PAM_CONV_AGAIN ? PAM_INCOMPLETE : PAM_AUTH_ERR;
    }
    char file_shown[1024];
    acctoken::shown(options.tokens, file_shown);
    const char* reason = nullptr;
    const int fd = open_tokens(options.tokens, reason);
    if (fd < 0) {
        log_failure(pamh, LOG_ERR, user, "token file %s: %s", file_shown, reason);
        return PAM_AUTHINFO_UNAVAIL;
    }

    // The account's entry, or whichever the same reads found in its place:
    // an unknown account, and an empty phrase, are checked against no
    // stored token, the same work as a real check.
    char stored[64];
    bool present = false;
    const acctoken::IndexOutcome found =
        acctoken::find_in_index(fd, user, std::strlen(user), stored, present);
    close(fd);
    const bool empty = phrase[0] == '\0';
    const acctoken::Verdict verdict =
        acctoken::verify_token(user, std::strlen(user), phrase, std::strlen(phrase),
                               present && !empty ? stored : nullptr, present && !empty ? 64 : 0);
    explicit_bzero(stored, sizeof stored);
    if (found.status != acctoken::IndexStatus::done) {
        log_failure(pamh, LOG_ERR, user, "token file %s: not an index made by acctoken-index",
                    file_shown);
        return PAM_AUTHINFO_UNAVAIL;
    }
    if (verdict == acctoken::Verdict::match) {
        if (options.debug) {
            char user_shown[256];
            pam_syslog(pamh, LOG_AUTHPRIV | LOG_DEBUG, "user=%s: authenticated",
                       acctoken::shown(user, user_shown));
        }
        return PAM_SUCCESS;
    }
    if (verdict == acctoken::Verdict::not_a_token) {
        log_failure(pamh, LOG_ERR, user, "token file %s: line %llu: %s", file_shown,
                    static_cast<unsigned long long>(found.line),
                    acctoken::verdict_message(verdict));
        return PAM_AUTHINFO_UNAVAIL;
    }
    log_failure(pamh, LOG_NOTICE, user, "%s",
                empty     ? "empty phrase"
                : present ? "no match"
                          : "unknown account");
    return PAM_AUTH_ERR;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int pam_sm_authenticate(pam_handle_t* pamh, int, int argc,
                                                               const char** argv) {
    const Options options = options_of(pamh, argc, argv);
    if (options.delay) {
        pam_fail_delay(pamh, failure_delay_microseconds);
    }
    return authenticate(pamh, options);
}

__attribute__((visibility("default"))) int pam_sm_setcred(pam_handle_t*, int, int, const char**) {
    return PAM_SUCCESS;
}

// Whether the account may log in now is another module's question.
__attribute__((visibility("default"))) int pam_sm_acct_mgmt(pam_handle_t*, int, int, const char**) {
    return PAM_IGNORE;
}

}  // extern "C"
