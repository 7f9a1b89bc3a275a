#include "batch/terminal.h"

#include <signal.h>
#include <termios.h>

#include <cerrno>

namespace acctoken {
namespace {

// The signals that end or stop the process at a terminal; an action that
// the parent set to ignore stays so.
constexpr int caught[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int signal_count = sizeof caught / sizeof caught[0];

// Set by begin_terminal, read by the handler.
int terminal_fd = -1;
termios original{};                          // the settings to put back
termios quiet{};                             // the same, without echo
struct sigaction previous[signal_count] {};  // the actions to put back
bool replaced[signal_count]{};

bool is_stop(int signo) {
    return signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU;
}

// Puts the terminal back, then takes the signal as if it had not been
// caught. A stop signal comes back here after SIGCONT: echo goes off again.
void on_signal(int signo) {
    const int saved_errno = errno;
    tcsetattr(terminal_fd, TCSANOW, &original);
    struct sigaction as_default {};
    as_default.sa_handler = SIG_DFL;
    struct sigaction mine {};
    sigaction(signo, &as_default, &mine);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signo);
    raise(signo);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);  // the signal is delivered here
    if (is_stop(signo)) {
        sigaction(signo, &mine, nullptr);
        tcsetattr(terminal_fd, TCSANOW, &quiet);
    }
    errno = saved_errno;
}

}  // namespace

bool begin_terminal(int fd) {
    if (tcgetattr(fd, &original) != 0) {
        return false;
    }
    terminal_fd = fd;
    quiet = original;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);

    struct sigaction handler {};
    handler.sa_handler = on_signal;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    for (const int signo : caught) {
        sigaddset(&handler.sa_mask, signo);  // one at a time
    }
    for (int i = 0; i < signal_count; ++i) {
        sigaction(caught[i], nullptr, &previous[i]);
        replaced[i] = previous[i].sa_handler != SIG_IGN;
        if (replaced[i]) {
            sigaction(caught[i], &handler, nullptr);
        }
    }
    // TCSANOW: records typed ahead are kept.
    tcsetattr(fd, TCSANOW, &quiet);
    return true;
}

void end_terminal() {
    if (terminal_fd < 0) {
        return;
    }
    tcsetattr(terminal_fd, TCSANOW, &original);
    for (int i = 0; i < signal_count; ++i) {
        if (replaced[i]) {
            sigaction(caught[i], &previous[i], nullptr);
        }
    }
    terminal_fd = -1;
}

}  // namespace acctoken
