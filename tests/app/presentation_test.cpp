/*
 * Checks the path of a line from the bytes a device sends to what is logged, listed and painted.
 * The byte-level form must turn back into the same bytes when its text is parsed for sending. The
 * stamper runs on lambdas that return chosen times, so the exact stamp texts can be compared. The
 * stored form it writes, a stamp, then "> ", an optional port tag and a marker byte, is what the
 * later tests feed to the marker lookup, the filter pass, the duplicate folding and the colouring.
 * Folding keeps state between calls, so those tests compare whole sequences of lines and not
 * single calls.
 */
#include "core/session/presentation.h"

#include "core/display/displaytext.h"
#include "core/session/sendtext.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {
// 14:03:27.000 local time on some day, as wall-clock ms.
qint64 at(int h, int m, int s, int ms) {
    // Built in local time, as the expected stamps are, so the results do not depend on the
    // machine's time zone. The date is the last day of January, so a line that passes midnight
    // also has to change the month.
    return QDateTime(QDate(2024, 1, 31), QTime(h, m, s, ms)).toMSecsSinceEpoch();
}

// Records both arguments of collectLine in step, so entry i of one list belongs to entry i of the
// other. It ignores a payload only when it equals ignoredPayload byte for byte.
class RecordingFilter : public LineFilter {
public:
    QList<QByteArray> collectedPayloads, collectedLines;
    // No line in these tests carries this payload, so nothing is ignored until a test sets its
    // own.
    QByteArray ignoredPayload = "\xff never";
    bool ignoreEmpty = false;
    void collectLine(const QByteArray& payload, const QByteArray& line) override {
        collectedPayloads << payload;
        collectedLines << line;
    }
    bool isIgnored(const QByteArray& payload) override { return payload == ignoredPayload; }
    bool ignoreEmptyLines() const override { return ignoreEmpty; }
};
} // namespace

// Inputs that hold a NUL are built with an explicit length, since a plain C string would end at
// that byte.
TEST(PrintableForm, ControlBytesBecomeHexCodes) {
    EXPECT_EQ(PrintableForm(QByteArray("a\tb\x07\x1f", 5)), QByteArray("a{#09}b{#07}{#1F}"));
    // NUL and DEL too: a byte without a sign would be data nobody sees.
    EXPECT_EQ(PrintableForm(QByteArray("\0x\x7f", 3)), QByteArray("{#00}x{#7F}"));
    // 32..126 and 128..255 stay as they are.
    const QByteArray keep(" ~\x80\xff", 4);
    EXPECT_EQ(PrintableForm(keep), keep);
    // A trailing carriage return is written out like any other control byte and not trimmed as a
    // line end.
    EXPECT_EQ(PrintableForm("sent\r"), QByteArray("sent{#0D}"));
}

// The lengths are a single byte, exactly one block of 16, one byte past it, two blocks and one
// byte, and eight blocks and two bytes, so both whole blocks and leftovers are covered.
TEST(PrintableForm, ControlBytesAreFoundAtAnyPosition) {
    // Lines longer than 16 bytes are looked at in blocks: every position and
    // the bytes on either side of the control ranges.
    for (int len : {1, 16, 17, 33, 130}) {
        // Space and '~' are the edges of the printable range. Bytes from 0x80 up are negative
        // where char is signed, so a signed comparison with 0x20 would take them for control
        // bytes.
        for (char plain : {' ', '~', char(0x80), char(0x81), char(0xff)})
            EXPECT_FALSE(HasControlBytes(QByteArray(len, plain)) ||
                         NeedsPrintableForm(QByteArray(len, plain)))
                << len << " " << int(plain);
        // Inside this loop at is the position of the byte and hides the helper function of the
        // same name.
        for (int at = 0; at < len; ++at)
            for (char c : {'\0', '\x01', '\x1f', '\n', '\x7f'}) {
                QByteArray b(len, 'a');
                b[at] = c;
                EXPECT_TRUE(HasControlBytes(b) && NeedsPrintableForm(b)) << "len " << len << " at " << at;
            }
    }
}

// A device that prints a code's text must not read back as the byte: the
// form's own codes are the uppercase ones of control bytes and of '{', so
// such a text gets its '{' written as "{#7B}"; any other text in the code's
// shape cannot be one of the form's codes and stays.
TEST(PrintableForm, ATextThatReadsAsOneOfItsCodesHasItsBraceWritten) {
    // Only a brace that starts a code is rewritten: in "{{#00}" the first brace is followed by
    // another brace and stays, the second becomes "{#7B}". For "\r{#0A}" the code written for the
    // carriage return keeps its brace, while the one that was in the input is escaped. "{#41}"
    // stays because 0x41 is a letter, and "{#0d}" because its digit is lowercase.
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"{#0D}", "{#7B}#0D}"},
        {"x{#1F}y{#7F}", "x{#7B}#1F}y{#7B}#7F}"},
        {"{#7B}", "{#7B}#7B}"},
        {"{{#00}", "{{#7B}#00}"},
        {QByteArray("\r{#0A}", 6), "{#0D}{#7B}#0A}"},
        // Not codes of the form: as they are.
        {"{#41}", "{#41}"},
        {"{#0d}", "{#0d}"},
        {"{#E9}", "{#E9}"},
        {"{#0D", "{#0D"},
        {"{#0D)", "{#0D)"},
        {"{ #0D}", "{ #0D}"},
        {"{}", "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintableForm(c.in), c.out) << c.in.toStdString();
        // The check has to agree exactly with the conversion: true when the form differs from the
        // input, false when it would return the same bytes.
        EXPECT_EQ(NeedsPrintableForm(c.in), c.in != c.out) << c.in.toStdString();
    }
    // Wherever it falls in a line that is looked at in blocks.
    for (int at = 0; at + 5 <= 40; ++at) {
        // Forty bytes are two blocks of 16 and a rest of 8. The five-byte text starts at each
        // offset from 0 to 35, so at offset 14 it covers bytes 14 to 18 and crosses the first
        // block's edge.
        QByteArray line(40, 'a');
        line.replace(at, 5, "{#0A}");
        EXPECT_TRUE(NeedsPrintableForm(line)) << at;
        // The text needs escaping although every byte in it is printable, so the two checks must
        // differ here.
        EXPECT_FALSE(HasControlBytes(line)) << at;
        // A run of braces without '#' is no code, however many candidates it offers.
        EXPECT_FALSE(NeedsPrintableForm(QByteArray(40, '{')));
    }
}

// What a line shows, copied and sent back, is what the device sent: its
// control bytes, and every text that reads as an escape or a checksum name.
TEST(PrintableForm, AShownLineSentBackIsTheBytesThatCame) {
    const QByteArray cases[] = {
        "AT\r\n",
        "{#41}",
        "{#0D}",
        "{#0d} and {#Ea}",
        "{#7B}",
        "{{#00}}",
        "sum: {sum8} {xor8}{crc16modbus}{crc16ccitt}{crc32}",
        "{crc32",
        QByteArray("\x01{#01}\x7f{#7F}", 12),
        "{\"t\":{\"v\":1}}",
    };
    for (const QByteArray& raw : cases)
        for (TextEncoding e : {TextEncoding::Windows1252, TextEncoding::Utf8}) {
            // The byte-level form comes first and decoding second. Parsing must use the same
            // encoding as the display, or characters above 127 would turn into other bytes.
            const QString shown = displayText(PrintableForm(raw), e);
            const SendBytes back = ParseSendText(shown, e);
            EXPECT_TRUE(back.ok()) << shown.toStdString();
            EXPECT_EQ(back.bytes, raw) << shown.toStdString();
        }
    // A byte outside any character shows as its code in UTF-8, a text in
    // that shape with its brace escaped: both come back as they came.
    const QByteArray mixed("\xE9 {#E9}", 7);
    // PrintableForm leaves both parts alone, since neither 0xE9 nor the text "{#E9}" concerns it.
    // The codes in the expected text therefore come from displayText: 0xE9 followed by a space is
    // not valid UTF-8 and shows as its code, and the text that already looks like that code gets
    // its brace escaped to stay distinct.
    const QString shown = displayText(PrintableForm(mixed), TextEncoding::Utf8);
    EXPECT_EQ(shown, QStringLiteral("{#E9} {#7B}#E9}"));
    EXPECT_EQ(ParseSendText(shown, TextEncoding::Utf8).bytes, mixed);
    // Every name the view escapes is one the send syntax resolves.
    for (const QByteArrayView name : SendTextNames())
        EXPECT_NE(ParseSendText(QString::fromLatin1(name), TextEncoding::Utf8).bytes, name.toByteArray())
            << name.toByteArray().toStdString();
}

// One line before and after stamping. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct StampCase {
    const char* name;
    QByteArray line;
    bool millis;
    // With the second port open, lines marked \x01 and \x02 get the tag "1> " or "2> " between
    // stamp and marker. Sent lines (\x03) and lines without a marker get none.
    bool port2Open;
    QByteArray expected;
};

// The instantiated suite runs as Lines/Stamp, so the plain TEST(Stamp, ...) cases below form a
// suite of their own and do not clash with this fixture class.
class Stamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(Stamp, StoredForm) {
    const StampCase& c = GetParam();
    const qint64 start = at(14, 3, 26, 0);
    // The clock stands 1234 ms after 14:03:26.000. Without milliseconds the stamp is cut to
    // 14:03:27, not rounded.
    LineStamper stamper([&] { return start + 1234; }); // 14:03:27.234
    QByteArray line = c.line;
    // The line is changed in place: stamp, separator and any tag go in front of the text, and the
    // marker byte stays in it.
    stamper.stamp(line, c.millis, c.port2Open);
    EXPECT_EQ(line, c.expected);
}

// Some strings are split after the marker because a hex escape takes every hex digit that follows:
// "\x01a" would be the single byte 0x1A. The system line and the empty one ask for milliseconds
// and still get none, as they carry no marker.
INSTANTIATE_TEST_SUITE_P(
    Lines, Stamp,
    ::testing::Values(StampCase{"Received", "\x01OK", false, false, "14:03:27> \x01OK"},
                      StampCase{"ReceivedMillis", "\x01OK", true, false, "14:03:27.234> \x01OK"},
                      StampCase{"SystemNeverMillis", "Monitoring stopped.", true, true,
                                "14:03:27> Monitoring stopped."},
                      StampCase{"TaggedPort1",
                                "\x01"
                                "a",
                                true, true,
                                "14:03:27.234> 1> \x01"
                                "a"},
                      StampCase{"TaggedPort2",
                                "\x02"
                                "b",
                                false, true,
                                "14:03:27> 2> \x02"
                                "b"},
                      StampCase{"SentHasNoTag",
                                "\x03"
                                "c",
                                false, true,
                                "14:03:27> \x03"
                                "c"},
                      StampCase{"Empty", "", true, true, "14:03:27> "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stamp, MillisecondsComeFromTheWallClock) {
    LineStamper stamper([] { return at(9, 0, 0, 7); });
    QByteArray line("\x01x");
    stamper.stamp(line, true, false);
    // The milliseconds are padded to three digits, 7 becoming ".007", so stamps keep one width.
    EXPECT_EQ(line, QByteArray("09:00:00.007> \x01x"));
}

TEST(Stamp, MillisecondStampsNeverRunBackwards) {
    // Lines 200 ms apart across a second boundary: each stamp is the wall
    // clock's time to the millisecond, whenever monitoring started.
    qint64 now = at(14, 3, 27, 900);
    // The clock is read through a reference, so stepping now in the loop moves the stamper's time.
    LineStamper stamper([&] { return now; });
    QList<QByteArray> stamps;
    for (int i = 0; i < 6; ++i, now += 200) {
        QByteArray line("\x01x");
        stamper.stamp(line, true, false);
        stamps << line.left(line.indexOf('>'));
    }
    // The step from 900 by 200 gives 1100 ms, which must carry into the second as 28.100. A
    // milliseconds part that did not change together with the seconds would make a later line look
    // earlier.
    EXPECT_EQ(stamps, (QList<QByteArray>{"14:03:27.900", "14:03:28.100", "14:03:28.300",
                                         "14:03:28.500", "14:03:28.700", "14:03:28.900"}));
}

TEST(Stamp, EachFormOnLinesAtKnownTimes) {
    // Monitoring starts half a second before midnight; two lines arrive in one
    // read at +1.5 s, a system line a minute later.
    const qint64 t0 = at(23, 59, 59, 500);
    struct Line {
        qint64 ms;
        QByteArray text;
    } const lines[] = {{t0 + 250, "\x01x"}, {t0 + 1500, "\x01y"}, {t0 + 1500, "\x01z"},
                       {t0 + 62000, "Monitoring stopped."}};
    // The four stamps belong to the four lines above. Spans are cut to whole seconds, so +1.250
    // becomes "+1" and 60.500 becomes "+60". The first SincePrevious span has no earlier line and
    // counts from the stamper's creation. Only the TimeOfDay form drops the milliseconds of the
    // system line, giving "00:01:01"; the others keep its half second.
    struct Case {
        StampForm form;
        bool millis;
        QList<QByteArray> stamps;
    } const cases[] = {
        {StampForm::TimeOfDay, true, {"23:59:59.750", "00:00:01.000", "00:00:01.000", "00:01:01"}},
        {StampForm::SincePrevious, true, {"+0.250", "+1.250", "+0.000", "+60.500"}},
        {StampForm::SincePrevious, false, {"+0", "+1", "+0", "+60"}},
        {StampForm::SinceStart, true, {"0.250", "1.500", "1.500", "62.000"}},
        {StampForm::SinceStart, false, {"0", "1", "1", "62"}},
        {StampForm::DateTime, true,
         {"2024-01-31T23:59:59.750", "2024-02-01T00:00:01.000", "2024-02-01T00:00:01.000",
          "2024-02-01T00:01:01.500"}},
        {StampForm::DateTime, false,
         {"2024-01-31T23:59:59", "2024-02-01T00:00:01", "2024-02-01T00:00:01",
          "2024-02-01T00:01:01"}},
    };
    for (const Case& c : cases) {
        qint64 now = t0;
        // Each case needs a new stamper, created while now is still t0: the start and the previous
        // line's time are state that would otherwise carry over from the case before.
        LineStamper stamper([&] { return now; });
        QList<QByteArray> stamps;
        for (const Line& l : lines) {
            now = l.ms;
            QByteArray line = l.text;
            stamper.stamp(line, c.millis, false, c.form);
            // The prompt still follows the stamp, so the stored form reads as before.
            EXPECT_EQ(MarkerPosition(line) >= 0, l.text.startsWith('\x01')) << line.constData();
            // Cutting at the prompt position leaves the bare stamp, whichever form it has.
            stamps << line.left(PromptPosition(line));
        }
        EXPECT_EQ(stamps, c.stamps) << int(c.form) << c.millis;
    }
}

TEST(Stamp, SinceStartCountsFromTheLastRestartAndIndexesOutsideTheListAreTimeOfDay) {
    qint64 now = at(8, 0, 0, 0);
    LineStamper stamper([&] { return now; });
    now += 5000;
    stamper.restart();
    now += 2500;
    QByteArray line("\x01x");
    stamper.stamp(line, true, false, StampForm::SinceStart);
    // The count runs from restart, at 08:00:05, to 08:00:07.500. From the stamper's creation it
    // would have been 7.500.
    EXPECT_EQ(line, QByteArray("2.500> \x01x"));
    EXPECT_EQ(StampFormOfIndex(3), StampForm::DateTime);
    EXPECT_EQ(StampFormOfIndex(4), StampForm::TimeOfDay);
    EXPECT_EQ(StampFormOfIndex(-1), StampForm::TimeOfDay);
}

TEST(Stamp, ASetWallClockMovesTheTimeOfDayButNotTheSpans) {
    // The wall clock is set an hour ahead (and later back) between lines
    // half a second apart.
    qint64 wall = at(8, 0, 0, 0);
    qint64 steady = 1000;
    // The first clock gives the time of day, the second the spans. The tests that pass a single
    // clock get their spans from it too.
    LineStamper stamper([&] { return wall; }, [&] { return steady; });
    stamper.restart();
    // Each call moves both clocks half a second on, and the wall clock by wallStep besides, so
    // only wallStep makes them disagree.
    const auto stampAfter = [&](qint64 wallStep, StampForm form) {
        wall += wallStep + 500;
        steady += 500;
        QByteArray line("\x01x");
        stamper.stamp(line, true, false, form);
        return line.left(PromptPosition(line));
    };
    EXPECT_EQ(stampAfter(0, StampForm::SincePrevious), "+0.500");
    EXPECT_EQ(stampAfter(3600 * 1000, StampForm::SincePrevious), "+0.500");
    // By the third call the wall clock has gained an hour and three half seconds, hence
    // 09:00:01.500.
    EXPECT_EQ(stampAfter(0, StampForm::TimeOfDay), "09:00:01.500");
    // Four half seconds of steady time give 2.000, although the wall clock went an hour forward
    // and back in between.
    EXPECT_EQ(stampAfter(-3600 * 1000, StampForm::SinceStart), "2.000");
}

TEST(MarkerPosition, FindsMarkerAfterSeparatorOrPortTag) {
    EXPECT_EQ(MarkerPosition("12:00:00> \x01OK"), 10);
    // The stamp takes bytes 0 to 11, its separator 12 and 13, the tag with its own separator 14 to
    // 16, which leaves the marker at 17.
    EXPECT_EQ(MarkerPosition("12:00:00.123> 2> \x02OK"), 17);
    EXPECT_EQ(MarkerPosition("12:00:00> 1> not marked"), -1);
    EXPECT_EQ(MarkerPosition("12:00:00> Monitoring stopped."), -1);
    // The separator is "> ", not the first '>'.
    EXPECT_EQ(MarkerPosition("a>b>> \x03sent"), 6);
    // A '>' at the end with no space after it is not a separator.
    EXPECT_EQ(MarkerPosition("12:00:00>"), -1);
    EXPECT_EQ(MarkerPosition("no separator"), -1);
}

TEST(PresentLines, CollectSeesEveryLineLogAndListOnlyWhatPasses) {
    RecordingFilter filter;
    filter.ignoreEmpty = true;
    filter.ignoredPayload = "skip me";
    QList<QByteArray> shown;
    const QList<QByteArray> lines{"10:00:00> \x01OK",
                                  "10:00:01> \x01",
                                  "10:00:02> \x01skip me",
                                  "10:00:03> 1> \x01tagged",
                                  "10:00:04> Monitoring stopped.",
                                  "no separator"};
    const QByteArray batch = PresentLines(lines, filter, [&](const QByteArray& l) { shown << l; });

    EXPECT_EQ(filter.collectedLines, lines);
    // The payload is what remains without stamp, tag and marker. A line with no separator is its
    // own payload.
    EXPECT_EQ(filter.collectedPayloads, (QList<QByteArray>{"OK", "", "skip me", "tagged",
                                                           "Monitoring stopped.", "no separator"}));
    // The list receives its lines with the marker still in them, while the text for the log below
    // has it removed and a CRLF after each line.
    EXPECT_EQ(shown, (QList<QByteArray>{lines[0], lines[3], lines[4], lines[5]}));
    EXPECT_EQ(batch, QByteArray("10:00:00> OK\r\n10:00:03> 1> tagged\r\n"
                                "10:00:04> Monitoring stopped.\r\nno separator\r\n"));
    EXPECT_FALSE(batch.contains('\x01'));
}

TEST(DuplicateFolder, RunsOfEqualPayloadsFoldIntoTheLastLine) {
    DuplicateFolder folder;
    struct Step {
        QByteArray message;
        bool ignoreDuplicates;
        bool expectUpdateLast;
    };
    // What is compared is the marker with the text, without stamp and tag. That is why "\x03OK"
    // after "\x01OK" starts anew and the tagged "\x01OK" in the last step repeats the one before.
    // The step with folding off also clears the memory, so the equal line after it is not a
    // repeat.
    const Step steps[] = {
        {"10:00:00> \x01OK", true, false},
        {"10:00:01> \x01OK", true, true},
        {"10:00:02> \x01OK", true, true},
        {"10:00:03> \x03OK", true, false}, // sent text never repeats a received one
        {"10:00:04> \x01OK", true, false},
        {"no separator", true, false}, // empties the remembered payload
        {"10:00:05> \x01OK", true, false},
        {"10:00:06> \x01OK", false, false}, // switched off: forgets
        {"10:00:07> \x01OK", true, false},
        {"10:00:08> 1> \x01OK", true, true}, // a tag does not hide a repeat
    };
    int i = 0;
    for (const Step& s : steps) {
        // Starts at false for each step, so an earlier true cannot leak into the next comparison.
        bool updateLast = false;
        folder.onAddLine(s.message, s.ignoreDuplicates, updateLast);
        EXPECT_EQ(updateLast, s.expectUpdateLast) << "step " << i;
        ++i;
    }
}

// A drained batch folds as its lines would one by one, wherever the drains
// cut the run.
TEST(DuplicateFolder, ABatchFoldsAsItsLinesDoOneByOne) {
    const QList<QByteArray> lines = {
        "10:00:00> \x01OK", "10:00:01> \x01OK",  "10:00:02> \x01OK", "10:00:03> \x03OK",
        "10:00:04> \x01OK", "no separator",       "10:00:05> ",       "10:00:05> \x01OK",
        "10:00:06> 1> \x01OK", "10:00:07> 2> \x01OK", "10:00:08> \x01A", "10:00:09> \x01A"};
    // One by one: each line shown, or in place of the one before.
    QList<QByteArray> expected;
    // True when the batch's first line repeats the line shown before the batch, so the caller has
    // to replace that line instead of adding one.
    bool expectedReplacesFirst = false;
    {
        DuplicateFolder one;
        bool updateLast = false;
        // Stands for the line already on screen. The first line of the batch repeats it, but it is
        // never part of expected.
        one.onAddLine("09:59:59> \x01OK", true, updateLast);
        for (const QByteArray& l : lines) {
            updateLast = false;
            one.onAddLine(l, true, updateLast);
            if (updateLast && expected.isEmpty()) expectedReplacesFirst = true;
            if (updateLast && !expected.isEmpty()) expected.last() = l; else expected << l;
        }
    }
    // Both ends are included, so an empty list is folded once as the first part and once as the
    // second. An empty batch must replace nothing and must not disturb the remembered payload.
    for (qsizetype cut = 0; cut <= lines.size(); ++cut) {
        DuplicateFolder folder;
        QList<QByteArray> before = {"09:59:59> \x01OK"};
        // A new folder remembers nothing, so the first line it sees cannot replace another.
        EXPECT_FALSE(folder.fold(before));
        QList<QByteArray> a = lines.mid(0, cut), b = lines.mid(cut);
        const bool aReplaces = folder.fold(a);
        const bool bReplaces = folder.fold(b);
        QList<QByteArray> shown = a;
        // When the second part starts with a repeat, its first line takes the place of the first
        // part's last. With an empty first part the replaced line is the seed, which is not in
        // shown.
        if (bReplaces && !shown.isEmpty()) shown.removeLast();
        shown += b;
        EXPECT_EQ(shown, expected) << "cut at " << cut;
        // The seed is met by the first part that has lines, which is b when the cut is at 0 and a
        // otherwise.
        EXPECT_EQ(cut == 0 ? bReplaces : aReplaces, expectedReplacesFirst) << "cut at " << cut;
    }
}

// For a list that keeps only its newest lines: what fold (or no folding)
// leaves, cut to the newest, asking only for the lines it keeps and those
// folded into them.
TEST(DuplicateFolder, FoldNewestKeepsTheNewestOfWhatFoldWould) {
    const QList<QByteArray> runs = {
        "10:00:00> \x01OK",    "10:00:01> \x01OK",    "10:00:02> \x01OK", "10:00:03> \x03OK",
        "10:00:04> \x01OK",    "no separator",        "10:00:05> ",       "10:00:05> \x01OK",
        "10:00:06> 1> \x01OK", "10:00:07> 2> \x01OK", "10:00:08> \x01A",  "10:00:09> \x01A"};
    const QList<QByteArray> plain = {"10:00:00> \x01a", "10:00:01> \x01b", "10:00:02> \x01c",
                                     "10:00:03> \x01d", "10:00:04> \x01e"};
    for (int set = 0; set < 2; ++set) {
        const QList<QByteArray>& lines = set == 0 ? runs : plain;
        for (bool ignore : {true, false}) {
            for (const QByteArray& before :
                 {QByteArray("09:59:59> \x01OK"), QByteArray("09:59:59> \x01Z")}) {
                // The limits reach from a single line to more than either list holds, where
                // nothing may be cut.
                for (qsizetype limit : {1, 2, 3, 5, 100}) {
                    DuplicateFolder whole, newest;
                    QList<QByteArray> seed = {before};
                    // Both folders start from the same earlier line. After "\x01OK" the first line
                    // of runs is a repeat, after "\x01Z" it is not.
                    whole.fold(seed);
                    newest.fold(seed);
                    QList<QByteArray> want = lines;
                    bool wantReplaces = false;
                    if (ignore) {
                        wantReplaces = whole.fold(want);
                    } else {
                        bool updateLast = false;
                        // A line added with folding off makes the folder forget, so the last line
                        // alone brings whole to the state newest must end in.
                        whole.onAddLine(want.last(), false, updateLast);
                    }
                    const qsizetype kept = want.size();
                    if (kept > limit) {
                        want = want.mid(kept - limit);
                        // Once older lines are cut, the first one kept is no longer the start of
                        // the batch, so it cannot stand in for the line shown before it.
                        wantReplaces = false;
                    }
                    // Starts one past the last index, and the callback lowers it to the smallest
                    // index asked for.
                    qsizetype oldestAsked = lines.size();
                    QList<QByteArray> out;
                    const bool replaces = newest.foldNewest(
                        lines.size(), limit,
                        [&](qsizetype j) {
                            oldestAsked = std::min(oldestAsked, j);
                            return lines[j];
                        },
                        ignore, out);
                    const std::string what = "limit " + std::to_string(limit) +
                                             (ignore ? " folding" : " not folding") + " after " +
                                             before.toStdString();
                    EXPECT_EQ(out, want) << what;
                    EXPECT_EQ(replaces, wantReplaces) << what;
                    // The memory must match too, or the next batch would fold differently after a
                    // shortened one.
                    EXPECT_EQ(newest.lastPayload(), whole.lastPayload()) << what;
                    // Without repeats exactly the kept lines are read: of 5 lines with limit 2,
                    // index 3 is the oldest. Folding runs is left out, since finding which lines
                    // belong to a kept one means reading further back.
                    if (set == 1 || !ignore) {
                        EXPECT_EQ(oldestAsked, std::max<qsizetype>(0, lines.size() - limit))
                            << what;
                    }
                }
            }
        }
    }
}

TEST(LineSegments, ColoursByKind) {
    using S = QList<DrawSegment>;
    // Uncoloured pieces carry true and colour 0; pieces with a colour of their own carry false.
    const DrawSegment sep{"> ", true, 0};
    EXPECT_EQ(LineSegments("12:00:00> ERROR: Failed to start monitoring."),
              (S{{"12:00:00", false, kColorTeal},
                 sep,
                 {"ERROR: Failed to start monitoring.", false, kColorRed}}));
    EXPECT_EQ(
        LineSegments("12:00:00> Monitoring stopped."),
        (S{{"12:00:00", false, kColorTeal}, sep, {"Monitoring stopped.", false, kColorBlue}}));
    EXPECT_EQ(LineSegments("12:00:00> SYSTEM note"),
              (S{{"12:00:00", false, kColorTeal}, sep, {"SYSTEM note", true, 0}}));
    // The marker picks the colour of the text and is itself left out of the segment: navy for
    // \x01, olive for \x02, maroon for \x03.
    EXPECT_EQ(LineSegments("12:00:00> \x01OK"),
              (S{{"12:00:00", false, kColorTeal}, sep, {"OK", false, kColorNavy}}));
    EXPECT_EQ(LineSegments("12:00:00> \x02OK"),
              (S{{"12:00:00", false, kColorTeal}, sep, {"OK", false, kColorOlive}}));
    EXPECT_EQ(LineSegments("12:00:00> \x03"
                           "AT"),
              (S{{"12:00:00", false, kColorTeal}, sep, {"AT", false, kColorMaroon}}));
    // The port tag is a piece of its own in the stamp's colour, with a separator on each side.
    EXPECT_EQ(LineSegments("12:00:00> 2> \x02OK"), (S{{"12:00:00", false, kColorTeal},
                                                      sep,
                                                      {"2", false, kColorTeal},
                                                      sep,
                                                      {"OK", false, kColorOlive}}));
    // Without a separator there is no stamp to split off, so the whole line is one piece, trailing
    // space included.
    EXPECT_EQ(LineSegments("48 69 0D "), (S{{"48 69 0D ", false, kColorPurple}}));
}
