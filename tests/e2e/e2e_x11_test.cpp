// Two copies on a real X display choose their numbers from the titles of
// each other's windows; under a window manager the main window's frame lies
// on the screen.
#include "gui/platform/x11windowlist.h"
#include "tests/e2e/quillonprocess.h"
#include "tests/util/ptypair.h"

#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Runs a private X server for the lifetime of the object. The constructor cannot report failure,
// so an empty display() is the sign of it and has to be checked before use.
class XServer {
public:
    XServer() {
        // With -displayfd the server picks a free display number itself and writes it to the given
        // descriptor, here standard output. Tests running side by side therefore do not collide. A
        // line of "99" becomes ":99".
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
                // xdpyinfo exits with 0 only if it could connect, which makes it a test of the
                // connection itself.
                return probe.waitForFinished(5000) && probe.exitCode() == 0;
            },
            20000);
        // Set last, so a server that never accepted a client looks the same to the tests as one
        // that did not start.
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
            // Matches the whole title or the title followed by ": ", so that other text after the
            // number does not pass. The list is read by the test process itself, not by the
            // program under test.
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

// Gathers what is needed to explain a missing window: the titles that are there, whether the
// program still runs, and what it printed.
std::string why(QuillonProcess& q) {
    return (X11WindowList().titles().join(u'|') + QStringLiteral(" / running: ") +
            (q.running() ? QStringLiteral("yes") : QStringLiteral("no")) +
            QStringLiteral(" / output: ") + QString::fromLocal8Bit(q.output()))
        .toStdString();
}

TEST(TwoCopies, TakeTheNumbersZeroAndTwo) {
    // Declared before the programs and so destroyed after them, which keeps the server up until
    // its clients are gone.
    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    // For the window list, which this process reads itself. The programs get their display through
    // setEnv below.
    qputenv("DISPLAY", x.display().toLocal8Bit());

    QuillonProcess first, second;
    for (QuillonProcess* q : {&first, &second}) {
        q->setEnv(QStringLiteral("DISPLAY"), x.display());
        q->setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    ASSERT_TRUE(first.start({}));
    // A copy chooses its number from the titles already on the display, so the next one starts
    // only when this title can be seen. Started together, they could miss each other.
    ASSERT_TRUE(shown(QStringLiteral("Quillon (0)"))) << why(first);
    ASSERT_TRUE(second.start({}));
    // The second copy takes 2, not 1, and the third continues with 3.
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

// openbox on the display, until the window manager has announced itself.
class WindowManager {
public:
    explicit WindowManager(const QString& display) {
        // A changed copy of the environment goes to the child, so the test process keeps its own
        // DISPLAY.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        m_proc.setProcessEnvironment(env);
        m_proc.setStandardOutputFile(QProcess::nullDevice());
        m_proc.setStandardErrorFile(QProcess::nullDevice());
        m_proc.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_proc.waitForStarted(10000)) return;
        m_ready = WaitFor(
            [&] {
                // A window manager that follows the EWMH standard sets this property on the root
                // window. xprop prints "window id" only once it exists, so a started but unready
                // openbox is not taken as ready.
                return run(display, QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains("window id");
            },
            20000);
    }
    ~WindowManager() {
        m_proc.terminate();
        m_proc.waitForFinished(5000);
    }
    bool ready() const { return m_ready; }

    static QByteArray run(const QString& display, const QString& program, const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
        p.start(program, args);
        // A program that cannot be started or does not finish in time gives empty output, the same
        // as one that prints nothing. The exit status is not looked at.
        return p.waitForFinished(10000) ? p.readAllStandardOutput() : QByteArray();
    }

private:
    QProcess m_proc;
    bool m_ready = false;
};

// The main window's frame on the root window, from its inside's place and the
// frame extents the window manager put on it; empty until it is framed.
QRect mainWindowFrame(const QString& display) {
    // The pattern is tied to the start of the title only, so a title with a log path after the
    // number matches too. Of several matches, the first is used.
    const QByteArray ids = WindowManager::run(
        display, QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Quillon \\(0\\)")});
    const QString id = QString::fromLatin1(ids.split('\n').value(0)).trimmed();
    if (id.isEmpty()) return {};
    const QString info = QString::fromLatin1(
        WindowManager::run(display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}));
    const QString extents = QString::fromLatin1(WindowManager::run(
        display, QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")}));
    const auto number = [&](const char* label) {
        const QRegularExpressionMatch m =
            QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
        // The optional minus sign in the pattern matters, because a window partly off the screen
        // has negative coordinates. A missing label gives -1.
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const QRegularExpressionMatch e =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
    if (!e.hasMatch()) return {};
    // The property lists its values in the order left, right, top, bottom.
    const int left = e.captured(1).toInt(), right = e.captured(2).toInt(), top = e.captured(3).toInt(),
              bottom = e.captured(4).toInt();
    // Without a title bar the window does not count as framed yet, and the caller looks again.
    if (top == 0) return {};
    // An inside of 669x464 at 5,25 with extents 1, 1, 20, 5 gives a frame of 671x489 at 4,5.
    return QRect(number("Absolute upper-left X") - left, number("Absolute upper-left Y") - top,
                 number("Width") + left + right, number("Height") + top + bottom);
}

TEST(UnderAWindowManager, TheMainWindowsFrameIsOnTheScreenWhereverItWasKept) {
    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    WindowManager wm(x.display());
    ASSERT_TRUE(wm.ready()) << "openbox did not start";
    // The same size as the screen XServer asks for; the two have to change together.
    const QRect screen(0, 0, 1024, 768);
    struct Case {
        const char* name;
        const char* kept; // the main window's section in settings.ini
    };
    // The last case is both outside the screen and larger than it, so moving the window is not
    // enough; it must shrink as well.
    const Case cases[] = {
        {"first start", ""},
        {"kept at the top left", "[f_main_0]\nleft=0\ntop=0\nwidth=669\nheight=464\n"},
        {"kept on a larger screen",
         "[f_main_0]\nleft=1500\ntop=900\nwidth=1800\nheight=1150\n"},
    };
    for (const Case& c : cases) {
        QuillonProcess q;
        q.setEnv(QStringLiteral("DISPLAY"), x.display());
        q.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        {
            QFile f(q.dataDir() + QStringLiteral("/settings.ini"));
            // Appends, so that settings already in the file stay. The enclosing block closes the
            // file and so writes it out before the program starts.
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(c.kept);
        }
        ASSERT_TRUE(q.start({})) << c.name;
        // Declared outside the lambda so that the failure message can show the last frame seen.
        QRect frame;
        const bool onScreen = WaitFor(
            [&] {
                frame = mainWindowFrame(x.display());
                if (!frame.isValid() || !screen.contains(frame)) QThread::msleep(100);
                // An unframed or missing window gives an invalid rectangle, which keeps the wait
                // going. The whole frame must lie inside the screen, though it may touch the
                // edges.
                return frame.isValid() && screen.contains(frame);
            },
            20000);
        EXPECT_TRUE(onScreen) << c.name << ": frame at " << frame.x() << "," << frame.y() << " "
                              << frame.width() << "x" << frame.height() << " / " << why(q);
        EXPECT_TRUE(q.stop()) << c.name;
    }
}

} // namespace
