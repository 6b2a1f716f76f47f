// Two copies on a real X display choose their numbers from the titles of
// each other's windows.
#include "gui/platform/x11windowlist.h"
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class XServer {
public:
    XServer() {
        m_proc.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1024x768x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_proc.waitForStarted(10000)) return;
        WaitFor([&] { return m_proc.canReadLine(); }, 20000);
        const QByteArray line = m_proc.readLine().trimmed();
        if (line.isEmpty()) return;
        const QString display = QStringLiteral(":") + QString::fromLatin1(line);
        // Seen here: a client started right after the number was printed could
        // not connect yet. Wait until one can.
        const bool ready = WaitFor(
            [&] {
                QProcess probe;
                probe.setStandardOutputFile(QProcess::nullDevice());
                probe.setStandardErrorFile(QProcess::nullDevice());
                probe.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), display});
                return probe.waitForFinished(5000) && probe.exitCode() == 0;
            },
            20000);
        if (ready) m_display = display;
    }
    ~XServer() {
        m_proc.terminate();
        m_proc.waitForFinished(5000);
    }
    QString display() const { return m_display; }

private:
    QProcess m_proc;
    QString m_display;
};

// A copy that logs shows its log path after the number.
bool shown(const QString& title) {
    return WaitFor(
        [&] {
            const QStringList titles = X11WindowList().titles();
            const bool found = std::any_of(titles.begin(), titles.end(), [&](const QString& t) {
                return t == title || t.startsWith(title + QStringLiteral(": "));
            });
            // Each look is a new X connection; a busy server that has not yet
            // reaped the closed ones refuses the program's own connection.
            if (!found) QThread::msleep(200);
            return found;
        },
        60000);
}

std::string why(QuillonProcess& q) {
    return (X11WindowList().titles().join(u'|') + QStringLiteral(" / running: ") +
            (q.running() ? QStringLiteral("yes") : QStringLiteral("no")) +
            QStringLiteral(" / output: ") + QString::fromLocal8Bit(q.output()))
        .toStdString();
}

TEST(TwoCopies, TakeTheNumbersZeroAndTwo) {
    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    qputenv("DISPLAY", x.display().toLocal8Bit());

    QuillonProcess first, second;
    for (QuillonProcess* q : {&first, &second}) {
        q->setEnv(QStringLiteral("DISPLAY"), x.display());
        q->setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    ASSERT_TRUE(first.start({}));
    ASSERT_TRUE(shown(QStringLiteral("Quillon (0)"))) << why(first);
    ASSERT_TRUE(second.start({}));
    ASSERT_TRUE(shown(QStringLiteral("Quillon (2)"))) << why(second);

    // A third copy gets a number of its own as well.
    QuillonProcess third;
    third.setEnv(QStringLiteral("DISPLAY"), x.display());
    third.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    ASSERT_TRUE(third.start({}));
    ASSERT_TRUE(shown(QStringLiteral("Quillon (3)"))) << why(third);
    for (QuillonProcess* q : {&first, &second, &third})
        EXPECT_TRUE(q->stop());
}

} // namespace
