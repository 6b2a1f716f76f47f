// Typed keys, resend and stored texts, decided in the core without a window:
// a pseudo-terminal plays the device.
#include "core/session/session.h"
#include "tests/util/plainlivesettings.h"
#include "tests/util/ptypair.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// These tests put a Session on the slave side of a pseudo-terminal and read the other side, so
// each check compares what TerminalInput reports with bytes that really went out. SetUp builds the
// session and collects status texts and stored lines through signals, while start() opens the port
// separately, so a test can type before that or name another port first. The settings object is
// shared with the running session: tests change it between sends and expect the next send to
// follow. Stored lines need a drain() before echoed or received is looked at.
class TerminalInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // without a working pseudo-terminal.
        ASSERT_TRUE(dev.ok());
        settings.port = dev.slavePath();
        settings.deleteOld = false;
        Session::Clocks clocks;
        // The monitor's sleeps become no-ops, so its pauses cost the tests no real time.
        clocks.monitor.sleepMs = [](int) {};
        session = std::make_unique<Session>(settings, clocks);
        QObject::connect(&session->terminal(), &TerminalInput::status,
                         [this](const QString& t) { statuses << t; });
        QObject::connect(session.get(), &Session::linesReady,
                         [this](const QList<QByteArray>& l, bool) {
                             for (const QByteArray& line : l) {
                                 // The marker is three bytes long ('>', a space and 0x03), hence
                                 // the + 3: a stored line ending in "> \x03AT{#0D}" leaves
                                 // "AT{#0D}", whatever stands before the marker.
                                 if (line.contains("> \x03")) echoed << line.mid(line.indexOf("> \x03") + 3);
                                 // Kept whole, prefix included, because displayText() is given
                                 // complete stored lines when a test imitates copying from the
                                 // list.
                                 if (line.contains("> \x01")) received << line;
                             }
                         });
    }
    void start() {
        session->start();
        ASSERT_TRUE(session->isMonitoring()) << session->port1.lastErrorText().toStdString();
    }
    TerminalInput& input() { return session->terminal(); }

    // Members are destroyed in reverse order, so the session goes before the settings it reads and
    // the pseudo-terminal it has open. Keep these two above it.
    PtyPair dev;
    PlainLiveSettings settings;
    std::unique_ptr<Session> session;
    QStringList statuses;
    QList<QByteArray> echoed;
    QList<QByteArray> received; // stored lines from the device
};

TEST_F(TerminalInputTest, KeysGoOutAsTypedInTheChosenEncoding) {
    const QString degree(QChar(0x00B0));
    const QString arrow(QChar(0x2192));
    struct Case {
        const char* name;
        bool utf8;
        QString key;
        QByteArray wire;   // empty: refused
        QString status;
        Sender::Outcome outcome = Sender::Outcome::Sent;
    };
    // The status names the key first and, in parentheses, the line typed so far. Both are the same
    // here because each case starts with an empty line. The degree sign is the single byte B0 in
    // Windows-1252 but C2 B0 in UTF-8, and its status must show one character, not two bytes.
    const std::vector<Case> cases = {
        {"letter", false, QStringLiteral("A"), "A", QStringLiteral("Sent: A (A)")},
        {"degree in Windows-1252", false, degree, "\xB0", QStringLiteral("Sent: ") + degree + QStringLiteral(" (") + degree + QStringLiteral(")")},
        {"degree in UTF-8, named whole", true, degree, "\xC2\xB0", QStringLiteral("Sent: ") + degree + QStringLiteral(" (") + degree + QStringLiteral(")")},
        {"arrow in UTF-8", true, arrow, "\xE2\x86\x92", QStringLiteral("Sent: ") + arrow + QStringLiteral(" (") + arrow + QStringLiteral(")")},
        {"arrow has no Windows-1252 byte", false, arrow, "", QStringLiteral("Not sent: \"") + arrow + QStringLiteral("\" has no Windows-1252 byte"), Sender::Outcome::Unencodable},
        {"control byte", false, QStringLiteral("\x1b"), "\x1b", QStringLiteral("Sent: {#1B} ({#1B})")},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.utf8 = c.utf8;
        // A new TerminalInput for each case starts with an empty typed line, so the text in
        // parentheses cannot carry keys over from the case before. It still writes through the one
        // open session.
        TerminalInput fresh(*session, settings);
        QString last;
        QObject::connect(&fresh, &TerminalInput::status, [&](const QString& t) { last = t; });
        EXPECT_EQ(fresh.type(c.key).outcome, c.outcome);
        EXPECT_EQ(last, c.status);
        if (c.wire.isEmpty()) {
            EXPECT_TRUE(fresh.typedLine().isEmpty());
            // Asking for one byte and getting none shows that a refused key puts nothing on the
            // wire, not even a substitute character.
            EXPECT_EQ(dev.read(1, 100), QByteArray());
        } else {
            EXPECT_EQ(fresh.typedLine(), c.wire);
            EXPECT_EQ(dev.read(c.wire.size(), 2000), c.wire);
        }
    }
}

TEST_F(TerminalInputTest, EnterEndsTheLineEchoesItAndResendSendsItAgain) {
    start();
    // Three separate calls build one line: "A" and "T" gather in typedLine(), then "\r" moves the
    // whole line to resendText() and leaves typedLine() empty.
    for (const char* key : {"A", "T", "\r"})
        input().type(QString::fromLatin1(key));
    EXPECT_EQ(dev.read(3, 2000), QByteArray("AT\r"));
    EXPECT_EQ(statuses.last(), QStringLiteral("Sent: {#0D} (AT{#0D})"));
    EXPECT_TRUE(input().typedLine().isEmpty());
    EXPECT_EQ(input().resendText(), QByteArray("AT\r"));
    // The echo comes back as a stored line through linesReady, so it has to be drained first.
    // Exactly one entry is expected for three keys: the echo is made per line, not per key.
    session->drain();
    EXPECT_EQ(echoed, QList<QByteArray>{"AT{#0D}"});

    input().resend();
    EXPECT_EQ(dev.read(3, 2000), QByteArray("AT\r"));
    // The status of a resend is waited for, unlike the one after type(), which is checked as soon
    // as the call returns.
    ASSERT_TRUE(WaitFor([&] { return statuses.last() == QStringLiteral("Re-sent: AT{#0D}"); }));

    // Without the echo setting, Enter still ends the line.
    session->drain();
    settings.showSent = false;
    // The drain above delivers what the resend may still have queued. Clearing before it would let
    // an old echo land in the list and fail the emptiness check below.
    echoed.clear();
    input().type(QStringLiteral("x\r"));
    EXPECT_EQ(dev.read(2, 2000), QByteArray("x\r"));
    session->drain();
    EXPECT_EQ(input().resendText(), QByteArray("x\r"));
    EXPECT_TRUE(echoed.isEmpty());
}

TEST_F(TerminalInputTest, WithThePortClosedKeysAreRefusedAndNeverEchoedLater) {
    // start() has not been called yet, so no port is open. The refused "Q" must stay out of
    // typedLine() too, or it would turn up in the echo and the resend text of the first line sent
    // later.
    const Sender::Result r = input().type(QStringLiteral("Q"));
    EXPECT_EQ(r.outcome, Sender::Outcome::NotOpen);
    EXPECT_EQ(statuses.last(), QStringLiteral("Not sent: no port open"));
    EXPECT_TRUE(input().typedLine().isEmpty());
    EXPECT_EQ(input().paste(QStringLiteral("P")).outcome, Sender::Outcome::NotOpen);
    // Cleared so that the check below sees only these two calls: unlike a typed key, a resend or a
    // stored text on a closed port leaves no status.
    statuses.clear();
    input().resend();
    EXPECT_FALSE(input().sendText(QStringLiteral("ATZ"), true));
    EXPECT_TRUE(statuses.isEmpty());
    // After Start the line, its echo and the resend text are what the device got.
    start();
    EXPECT_EQ(input().type(QStringLiteral("1\r")).outcome, Sender::Outcome::Sent);
    EXPECT_EQ(dev.read(2, 2000), QByteArray("1\r"));
    // One more read finds nothing: neither "Q" nor "P" was held back and sent once the port
    // opened.
    EXPECT_EQ(dev.read(1, 100), QByteArray());
    session->drain();
    EXPECT_EQ(echoed, QList<QByteArray>{"1{#0D}"});
    EXPECT_EQ(input().resendText(), QByteArray("1\r"));
}

TEST_F(TerminalInputTest, AKeyTypedAfterTheDeviceWentAwayIsRefused) {
    PtyPair d;
    // SetUp already named the fixture's own pseudo-terminal, so the port has to be changed before
    // start() opens it.
    settings.port = d.slavePath();
    start();
    EXPECT_EQ(input().type(QStringLiteral("A")).outcome, Sender::Outcome::Sent);
    ASSERT_EQ(d.read(1, 2000), QByteArray("A"));
    d.closeSlaveKeeper();
    d.closeMaster();
    // The session notices the hangup by itself some time after the close. Typing "B" before
    // monitoring has ended could meet a port that still counts as open and give another outcome.
    ASSERT_TRUE(WaitFor([&] { return !session->isMonitoring(); }));
    const Sender::Result r = input().type(QStringLiteral("B"));
    EXPECT_EQ(r.outcome, Sender::Outcome::NotOpen);
    EXPECT_EQ(statuses.last(), QStringLiteral("Not sent: no port open"));
    // Losing the port does not clear the line: "A" had gone out and stays, while the refused "B"
    // is not added.
    EXPECT_EQ(input().typedLine(), QByteArray("A"));
}

TEST_F(TerminalInputTest, StoredTextsFollowTheEncodingAndCarryTheirCr) {
    start();
    session->setSpeedText(QStringLiteral("0"));
    // The literal is split before the C because C is a hex digit: written in one piece, the escape
    // would read on as \xB0C.
    const QString degree = QString::fromUtf8("21\xC2\xB0" "C");
    settings.utf8 = true;
    ASSERT_TRUE(input().sendText(degree, true));
    EXPECT_EQ(dev.read(6, 2000), QByteArray("21\xC2\xB0" "C\r"));
    ASSERT_TRUE(WaitFor([&] { return statuses.contains(QStringLiteral("Sent: ") + degree + QStringLiteral("{#0D}")); }));
    settings.utf8 = false;
    ASSERT_TRUE(input().sendText(degree, false));
    // Four bytes now instead of six: the degree sign shrinks from two bytes to one, and passing
    // false leaves out the CR.
    EXPECT_EQ(dev.read(4, 2000), QByteArray("21\xB0" "C"));
    statuses.clear();
    // One character that cannot be encoded refuses the whole text, so not even the requested CR
    // goes out.
    EXPECT_FALSE(input().sendText(QString(QChar(0x2192)), true));
    EXPECT_EQ(statuses, QStringList{TerminalInput::refusalText(QChar(0x2192))});
    EXPECT_EQ(dev.read(1, 100), QByteArray());
}

TEST_F(TerminalInputTest, EverySendPathEndsWithTheChosenLineEnd) {
    start();
    session->setSpeedText(QStringLiteral("0"));
    for (int end = 0; end <= 3; ++end) {
        const QByteArray tail = LineEndBytes(LineEnd(end));
        SCOPED_TRACE(LineEndName(LineEnd(end)).toStdString());
        settings.lineEnd = end;

        input().type(QStringLiteral("A"));
        input().type(QStringLiteral("T"));
        // Enter is typed as "\r" but goes out as the chosen line end. With an empty one nothing
        // more is sent, yet the line still ends and resendText() holds "AT".
        input().type(QStringLiteral("\r")); // Enter
        EXPECT_EQ(dev.read(2 + tail.size(), 2000), "AT" + tail);
        EXPECT_EQ(input().resendText(), "AT" + tail);

        input().resend();
        EXPECT_EQ(dev.read(2 + tail.size(), 2000), "AT" + tail);

        ASSERT_TRUE(input().sendText(QStringLiteral("ATZ"), true)); // a quick-send button
        EXPECT_EQ(dev.read(3 + tail.size(), 2000), "ATZ" + tail);
        ASSERT_TRUE(input().sendText(QStringLiteral("ATZ"), false));
        EXPECT_EQ(dev.read(3, 2000), QByteArray("ATZ"));

        // Prepared messages: a text ending its own line keeps it single; a
        // hex frame always gets the line end when asked.
        EXPECT_EQ(input().prepare(QStringLiteral("ATI"), EntryMode::Text, true).bytes, "ATI" + tail);
        // With CR LF chosen (3), own is ATI{#0D}{#0A} and must come out as "ATI\r\n", not with a
        // second pair. An empty line end has nothing to double, so it is skipped.
        if (!tail.isEmpty()) {
            const QString own = QStringLiteral("ATI") +
                                (end == 2 ? QStringLiteral("{#0A}") : QStringLiteral("{#0D}")) +
                                (end == 3 ? QStringLiteral("{#0A}") : QString());
            EXPECT_EQ(input().prepare(own, EntryMode::Text, true).bytes, "ATI" + tail);
        }
        // In hex mode a final 0D is data: with CR LF chosen the frame becomes 41 0D 0D 0A.
        EXPECT_EQ(input().prepare(QStringLiteral("41 0D"), EntryMode::Hex, true).bytes,
                  "A\r" + tail);

        // A paste: each line break is an Enter.
        input().paste(QStringLiteral("a\nb"));
        // "b" has no line break after it and stays an open line until the Enter below, so the next
        // round starts with an empty one.
        EXPECT_EQ(dev.read(2 + tail.size(), 2000), "a" + tail + "b");
        input().type(QStringLiteral("\r"));
        EXPECT_EQ(dev.read(tail.size(), 2000), tail);
        // A stray byte left here would be read as the start of the next round's "AT".
        EXPECT_EQ(dev.read(1, 50), QByteArray()); // nothing more
    }
}

// The frames a device gets are checked by code that is not ours: Python's
// own CRC-32 and CRC-CCITT, and the Modbus CRC as the protocol states it.
TEST_F(TerminalInputTest, ChecksummedFramesPassADeviceThatRecomputesThem) {
    start();
    session->setSpeedText(QStringLiteral("0"));
    settings.lineEnd = 0;
    const QString frames[] = {
        QStringLiteral("{#01}{#03}{#00}{#00}{#00}{#0A}{crc16modbus}"),
        QStringLiteral("{#11}{#06}{#00}{#01}{#00}{#03}{crc16modbus}"),
        QStringLiteral("hello{crc16ccitt}"),
        QStringLiteral("123456789{crc32}"),
        QStringLiteral("$GPGLL{xor8}"),
        QStringLiteral("{#02}data{sum8}"),
    };
    QByteArray wire;
    for (const QString& f : frames) {
        ASSERT_TRUE(input().sendText(f, false));
        // The parser supplies only the expected length, for example 6 + 2 = 8 bytes for the first
        // frame. Whether the checksum is right is left to Python.
        const qsizetype size = ParseSendText(f, TextEncoding::Windows1252).bytes.size();
        const QByteArray got = dev.read(size, 2000);
        ASSERT_EQ(got.size(), size);
        // Each frame becomes a size and its hex digits. The script splits on white space and takes
        // every second word, so the order of the two matters.
        wire += QByteArray::number(got.size()) + ' ' + got.toHex() + '\n';
    }
    // Each checksum stands at the end of its frame and covers all bytes before it, the $ of the
    // xor8 frame included. The Modbus CRC and CRC-32 are low byte first, CRC-CCITT high byte
    // first. The script prints one digit per frame in sending order, so a 0 tells which one
    // failed.
    const char* check = R"(
import binascii, sys
def modbus(d):
    crc = 0xFFFF
    for b in d:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc.to_bytes(2, 'little')
lines = sys.stdin.read().split()
frames = [bytes.fromhex(h) for h in lines[1::2]]
ok = [
    frames[0][-2:] == modbus(frames[0][:-2]),
    frames[1][-2:] == modbus(frames[1][:-2]),
    frames[2][-2:] == binascii.crc_hqx(frames[2][:-2], 0).to_bytes(2, 'big'),
    frames[3][-4:] == binascii.crc32(frames[3][:-4]).to_bytes(4, 'little'),
    frames[4][-1] == __import__('functools').reduce(lambda a, b: a ^ b, frames[4][:-1], 0),
    frames[5][-1] == sum(frames[5][:-1]) & 0xFF,
]
print(''.join('1' if x else '0' for x in ok))
)";
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(check)});
    ASSERT_TRUE(py.waitForStarted());
    py.write(wire);
    // The script reads its input to the end, so it would wait until the timeout if the channel
    // stayed open.
    py.closeWriteChannel();
    ASSERT_TRUE(py.waitForFinished(10000));
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), QByteArray("111111"))
        << py.readAllStandardError().toStdString();
}

// What the device sent, shown, copied as the list copies it and pasted back,
// goes out as the same bytes: every byte value, in both text encodings.
TEST_F(TerminalInputTest, ACopiedLinePastedBackSendsTheBytesThatCameIn) {
    settings.crLfOne = true;
    settings.lineEnd = 3; // the device's own CR LF
    start();
    QByteArray sent;
    for (int b = 0; b < 256; ++b) {
        if (b == '\r' || b == '\n') continue;
        sent.append(char(b));
        // The first line takes 23 bytes and later ones 22, since each CR LF counts in the size.
        // The 254 values fill eleven lines, and the last 11 bytes open the twelfth, which the text
        // below completes.
        if (sent.size() % 24 == 23) sent += "\r\n";
    }
    sent += "21\xC2\xB0" "C 5\xC2\xB5s \xE2\x82\xAC\r\n";
    const int lineCount = int(sent.count("\r\n"));
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "Windows-1252");
        settings.utf8 = utf8;
        received.clear();
        ASSERT_TRUE(dev.write(sent));
        ASSERT_TRUE(WaitFor([&] {
            session->drain();
            return received.size() >= lineCount;
        }));
        QString clipboard;
        // Each pasted CR LF has to count as one Enter, which then goes out as the CR LF chosen
        // above. Bytes that are no valid text in the encoding must be shown in a form that paste()
        // turns back into the same byte.
        for (const QByteArray& line : received)
            clipboard += displayText(line, input().encoding()) + QStringLiteral("\r\n");
        input().paste(clipboard);
        EXPECT_EQ(dev.read(sent.size(), 5000).toHex(' '), sent.toHex(' '));
    }
}

} // namespace
