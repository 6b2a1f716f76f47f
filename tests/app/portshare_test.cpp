// The share's listener under load, in-process: many clients at once, and a
// process out of file descriptors.
#include "core/session/portshare.h"
#include "tests/util/ptypair.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A connect that does not wait: 0 when the listener's backlog took it (or
// the handshake is under way), the error otherwise.
int connectTo(const QString& address, int* fd) {
    if (address.startsWith(QLatin1String("unix:"))) {
        *fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(address.mid(5));
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        return ::connect(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    }
    *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(address.section(QLatin1Char(':'), -1).toUInt()));
    const int r = ::connect(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return r == 0 || errno == EINPROGRESS ? 0 : errno;
}

// A burst of clients while the program has no descriptor to spare: none is
// refused, accepting rests instead of spinning a core, that is said once,
// and every client is taken once descriptors are free again.
TEST(PortShare, ClientsWaitWhileNoDescriptorIsFreeAndAreTakenLater) {
    // Room for every client at both ends.
    rlimit start{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
    rlimit roomy = start;
    roomy.rlim_cur = std::max(start.rlim_cur, std::min<rlim_t>(start.rlim_max, 4096));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &roomy), 0);
    QTemporaryDir dir;
    const struct {
        QString address;
        int clients;
    } rows[] = {
        // More than a listen backlog of 16 (or Qt's default 50) holds.
        {QStringLiteral("unix:") + dir.filePath(QStringLiteral("s")), 300},
        {QStringLiteral("tcp:127.0.0.1:0"), 60},
    };
    for (const auto& r : rows) {
        const std::string name = r.address.toStdString();
        QList<QByteArray> notes;
        PortShare share([] { return qint64(0); }, [](const QByteArray&, const QString&) {},
                        [&](const QByteArray& line) { notes << line; });
        PortShare::Options options;
        options.address = r.address;
        ASSERT_TRUE(share.listen(options)) << share.error().toStdString();
        std::vector<int> clients;
        int refused = 0;
        for (int i = 0; i < r.clients; ++i) {
            int fd = -1;
            if (connectTo(share.listeningAddress(), &fd) != 0) ++refused;
            clients.push_back(fd);
        }
        EXPECT_EQ(refused, 0) << name;

        // No descriptor left above the ones open now.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const int next = ::dup(0);
        ::close(next);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(next);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const double cpuBefore = cpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = cpuSeconds() - cpuBefore;
        const int takenWhileTight = share.clientCount();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

        EXPECT_LT(cpu, 0.4) << name << ": accepting spun";
        EXPECT_EQ(takenWhileTight, 0) << name;
        EXPECT_TRUE(WaitFor([&] { return share.clientCount() == r.clients; }, 10000))
            << name << ": " << share.clientCount() << " taken";
        qsizetype said = 0;
        for (const QByteArray& line : notes)
            if (line.startsWith("Sharing: no file descriptor is free for a new client ("))
                ++said;
        EXPECT_EQ(said, 1) << name << ": " << notes.join('\n').toStdString();
        share.close();
        for (int fd : clients) ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &start);
}

} // namespace
