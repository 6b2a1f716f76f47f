/*
 * Turns a termination signal into a handler call on the event loop through a global socket pair:
 * the signal handler writes to end 1 and a notifier reads end 0. CatchTerminationSignals() must
 * come first, as OnTerminationSignal() does nothing without the pair.
 */
#include "core/platform/terminationsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &b, 1);
    errno = saved;
}
} // namespace

void CatchTerminationSignals() {
    if (g_signalPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    // A full pair must not block the handler.
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

void OnTerminationSignal(QObject* owner, std::function<void()> onSignal) {
    if (g_signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [handler = std::move(onSignal)] {
                         char b;
                         // One byte is one signal; bytes left over make the notifier fire again.
                         [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &b, 1);
                         handler();
                     });
}
