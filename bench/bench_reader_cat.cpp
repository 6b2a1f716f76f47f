// bench_reader_cat PORT FILE: the port reader alone as a receiver, like
// `cat PORT > FILE` but through the reader thread and the hand-over to the
// main thread that Quillon receives with. No line is cut, stamped or logged,
// so beside cat in the same run it shows what the reading design itself
// costs on this machine, and what is left for the work on the lines.
#include "core/platform/fdreader.h"

#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT FILE\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || out < 0) {
        std::perror("open");
        return 1;
    }
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }

    // Stands in for the event loop: one wake-up per announcement.
    std::mutex mutex;
    std::condition_variable woken;
    bool announced = false;
    FdReader reader(fd, [&] {
        const std::lock_guard lock(mutex);
        announced = true;
        woken.notify_one();
    });
    for (;;) {
        {
            std::unique_lock lock(mutex);
            woken.wait(lock, [&] { return announced; });
            announced = false;
        }
        reader.acknowledge();
        for (;;) {
            const QByteArray bytes = reader.take(1 << 20);
            if (bytes.isEmpty()) break;
            for (qsizetype done = 0; done < bytes.size();) {
                const ssize_t n = ::write(out, bytes.constData() + done, size_t(bytes.size() - done));
                if (n <= 0) return 1;
                done += n;
            }
        }
        if (reader.gone()) return 0;
    }
}
