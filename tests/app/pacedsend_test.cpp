// A file sent line by line through the session to a pseudo-terminal whose
// other end plays a device that drops what comes while it is busy: each
// next line after its prompt, or after a pause; Abort; a prompt that never
// comes.
#include "core/session/filesender.h"
#include "core/session/session.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"
#include "tests/util/ptyreader.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;

// After each line (ended by CR) it works for busyMs, throws away whatever
// came meanwhile, then answers "ok" and its prompt ">".
class BusyDevice {
public:
    BusyDevice(int fd, int busyMs) : m_fd(fd), m_busyMs(busyMs), m_thread([this] { run(); }) {}
    ~BusyDevice() {
        m_stop = true;
        m_thread.join();
    }
    QList<QByteArray> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    qsizetype lineCount() const {
        std::lock_guard lock(m_mutex);
        return m_lines.size();
    }
    QByteArray everything() const {
        std::lock_guard lock(m_mutex);
        return m_all;
    }

private:
    void say(const char* text) {
        const ssize_t n = ::write(m_fd, text, strlen(text));
        (void)n;
    }
    // Whatever the port holds now, read and dropped.
    void discard() {
        char buf[4096];
        while (::read(m_fd, buf, sizeof buf) > 0) {
        }
    }
    void run() {
        say(">");
        QByteArray line;
        char buf[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) continue;
            {
                std::lock_guard lock(m_mutex);
                m_all.append(buf, n);
            }
            // The rest of this read after a line end is lost: it is busy.
            const char* end = static_cast<const char*>(memchr(buf, '\r', size_t(n)));
            if (!end) {
                line.append(buf, n);
                continue;
            }
            line.append(buf, end - buf);
            {
                std::lock_guard lock(m_mutex);
                m_lines << line;
            }
            line.clear();
            std::this_thread::sleep_for(milliseconds(m_busyMs));
            discard();
            say("ok\r\n>");
        }
    }

    int m_fd;
    int m_busyMs;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_lines;
    QByteArray m_all;
    std::thread m_thread;
};

class PacedSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.ok());
        settings.port = dev.slavePath();
        settings.deleteOld = false;
        Session::Clocks clocks;
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        session->setRawLinesWanted(false);
        session->setSpeedText(QStringLiteral("0"));
        sender = std::make_unique<FileSender>(*session);
        QObject::connect(sender.get(), &FileSender::finished,
                         [this](FileSender::Outcome o, const QString& why) {
                             outcome = o;
                             reason = why;
                         });
        session->start();
        ASSERT_TRUE(session->isMonitoring());
    }
    void TearDown() override {
        sender.reset();
        session.reset();
    }
    // Lines of a program, with the line ends a file may have.
    QString writeFile(int count, QList<QByteArray>* lines = nullptr) {
        QByteArray all;
        for (int i = 1; i <= count; ++i) {
            const QByteArray line = "10" + QByteArray::number(i) + " PRINT \"line " +
                                    QByteArray::number(i) + "\" {#41}";
            if (lines) *lines << line;
            all += line + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r");
        }
        const QString path = dir.filePath(QStringLiteral("program.bas"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(all);
        return path;
    }
    bool done(int timeoutMs = 30000) {
        return WaitFor([this] { return outcome.has_value(); }, timeoutMs);
    }

    QTemporaryDir dir;
    PtyPair dev;
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    std::unique_ptr<FileSender> sender;
    std::optional<FileSender::Outcome> outcome;
    QString reason;
};

TEST_F(PacedSendTest, LineByLineAfterThePromptLosesNothingOnABusyDevice) {
    QList<QByteArray> lines;
    const QString path = writeFile(200, &lines);
    BusyDevice device(dev.masterFd(), 5);
    ASSERT_TRUE(WaitFor([&] { return session->receiver().line1().hasPending(); }));
    FilePacing pacing;
    pacing.mode = FilePacing::Mode::Prompt;
    pacing.prompt = QStringLiteral(">");
    sender->setPacing(pacing);
    ASSERT_TRUE(sender->start(path));
    ASSERT_TRUE(done(120000));
    EXPECT_EQ(*outcome, FileSender::Outcome::Sent) << reason.toStdString();
    EXPECT_EQ(sender->linesSent(), 200);
    // The last line needs no prompt: the send is done once it is written.
    EXPECT_TRUE(WaitFor([&] { return device.lineCount() >= 200; }));
    const QList<QByteArray> got = device.lines();
    EXPECT_EQ(got.size(), lines.size());
    for (qsizetype i = 0; i < std::min(got.size(), lines.size()); ++i)
        if (got[i] != lines[i]) {
            ADD_FAILURE() << "line " << i + 1 << ": " << got[i].constData();
            break;
        }
    // Each line end is the configured one (CR), whatever the file had;
    // escapes in the file are bytes like any other.
    EXPECT_FALSE(device.everything().contains('\n'));
    EXPECT_TRUE(device.everything().contains("{#41}"));
}

// The fault line by line mends: the same file in chunks, at full speed.
TEST_F(PacedSendTest, InChunksTheBusyDeviceLosesLines) {
    QList<QByteArray> lines;
    const QString path = writeFile(200, &lines);
    BusyDevice device(dev.masterFd(), 5);
    ASSERT_TRUE(sender->start(path));
    ASSERT_TRUE(done());
    EXPECT_EQ(*outcome, FileSender::Outcome::Sent);
    // The device is done once it answers no more.
    qsizetype seen = -1;
    while (seen != device.lineCount()) {
        seen = device.lineCount();
        WaitFor([] { return false; }, 200);
    }
    EXPECT_LT(device.lineCount(), 200);
}

TEST_F(PacedSendTest, PauseModeWaitsAtLeastThePauseBetweenLines) {
    QList<QByteArray> lines;
    const QString path = writeFile(5, &lines);
    PtyReader reader(dev.masterFd());
    FilePacing pacing;
    pacing.mode = FilePacing::Mode::Pause;
    pacing.pauseMs = 150;
    sender->setPacing(pacing);
    const auto t0 = steady_clock::now();
    ASSERT_TRUE(sender->start(path));
    ASSERT_TRUE(done());
    EXPECT_EQ(*outcome, FileSender::Outcome::Sent);
    QByteArray expected;
    for (const QByteArray& l : lines)
        expected += l + '\r';
    ASSERT_TRUE(WaitFor([&] { return reader.size() >= expected.size(); }));
    EXPECT_EQ(reader.bytes(), expected);
    // Line k starts no sooner than k pauses after the start (stamps may come
    // late on a busy machine, never early).
    const auto arrivals = reader.arrivals();
    qsizetype at = 0;
    for (int k = 0; k < lines.size(); ++k) {
        EXPECT_GE(duration_cast<milliseconds>(arrivals[size_t(at)].at - t0).count(), 150 * k) << k;
        at += lines[k].size() + 1;
    }
}

TEST_F(PacedSendTest, AbortStopsAWaitForThePromptOrThePause) {
    for (const FilePacing::Mode mode : {FilePacing::Mode::Prompt, FilePacing::Mode::Pause}) {
        QList<QByteArray> lines;
        const QString path = writeFile(10, &lines);
        FilePacing pacing;
        pacing.mode = mode;
        pacing.pauseMs = 60000;
        pacing.timeoutMs = 60000;
        sender->setPacing(pacing);
        outcome.reset();
        ASSERT_TRUE(sender->start(path));
        // Nothing answers: the first line goes, then the send waits.
        EXPECT_EQ(dev.read(lines[0].size() + 1, 5000), lines[0] + '\r');
        EXPECT_EQ(dev.read(1, 300), QByteArray());
        EXPECT_TRUE(sender->busy());
        sender->abort();
        ASSERT_TRUE(done(5000));
        EXPECT_EQ(*outcome, FileSender::Outcome::Aborted) << int(mode);
        EXPECT_EQ(dev.read(1, 300), QByteArray());
    }
}

TEST_F(PacedSendTest, APromptThatNeverComesEndsWithTheTimeOut) {
    QList<QByteArray> lines;
    const QString path = writeFile(3, &lines);
    FilePacing pacing;
    pacing.mode = FilePacing::Mode::Prompt;
    pacing.prompt = QStringLiteral("READY*");
    pacing.timeoutMs = 400;
    sender->setPacing(pacing);
    ASSERT_TRUE(sender->start(path));
    EXPECT_EQ(dev.read(lines[0].size() + 1, 5000), lines[0] + '\r');
    // Something else answers: no prompt.
    ASSERT_TRUE(dev.write("busy\r\n"));
    ASSERT_TRUE(done(10000));
    EXPECT_EQ(*outcome, FileSender::Outcome::TimedOut);
    EXPECT_TRUE(reason.contains(QStringLiteral("READY*"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("after line 1"))) << reason.toStdString();
    EXPECT_EQ(dev.read(1, 200), QByteArray());
    EXPECT_FALSE(sender->busy());

    // The prompt in time, also as the start of a line and in another case.
    outcome.reset();
    pacing.timeoutMs = 5000;
    sender->setPacing(pacing);
    ASSERT_TRUE(sender->start(path));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dev.read(lines[i].size() + 1, 5000), lines[i] + '\r') << i;
        ASSERT_TRUE(dev.write("ready "));
    }
    ASSERT_TRUE(done(10000));
    EXPECT_EQ(*outcome, FileSender::Outcome::Sent) << reason.toStdString();
}

} // namespace
