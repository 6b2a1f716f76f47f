// settings.ini: defaults, value parsing, hand-edited files, several writers
// at once, and files that cannot be read or written.
#include "core/settings/settingsstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Pins down what SettingsStore makes of settings.ini: the values load() yields for missing,
// hand-edited, foreign or damaged files, and the bytes write() may change. Most tests put bytes on
// disk, run load() or write(), and then check the parsed snapshot, the raw file or both. Three
// tables drive the stored values, the files that must be preserved and the files that are set
// aside. The tests near the end fork child processes to drop root rights, to write from two sides
// at once and to be killed during a write. Each test has a temporary folder of its own.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this helper, so the calling test runs on after a failure. The file is
// closed on return, and a store opened next sees all the bytes.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QString S(const char* text) {
    return QString::fromUtf8(text);
}

class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Must stay below dir: members are initialised in the order they are declared, and this one
    // calls dir. It only forms the path; no file is created, so each test starts without one.
    QString path = dir.filePath(QStringLiteral("settings.ini"));
};

TEST_F(SettingsStoreTest, NoFileGivesDefaultsAndCreatesNothingUntilTheFirstWrite) {
    SettingsStore store(path);
    const SettingsSnapshot ini = store.load();
    EXPECT_EQ(ini.readString(S("f_settings_0"), S("port"), S("None")), S("None"));
    EXPECT_EQ(ini.readInteger(S("f_settings_0"), S("parity"), 3), 3);
    EXPECT_TRUE(ini.readBool(S("f_settings_0"), S("log_delete_old"), true));
    EXPECT_FALSE(ini.readBool(S("f_settings_0"), S("log_enable"), false));
    EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();
    // Hidden and system entries are included so that a leftover lock or temporary file would show
    // up as well.
    EXPECT_TRUE(
        QDir(dir.path())
            .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));

    ASSERT_TRUE(store.write(S("f_settings_0"), {{S("port"), S("/dev/ttyUSB0")}}));
    // Compared byte for byte: a new file starts with the section header, without a byte order mark
    // or blank line, and uses plain line feeds.
    EXPECT_EQ(readFile(path), QByteArray("[f_settings_0]\nport=/dev/ttyUSB0\n"));
    // The lock file goes away with the write.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{S("settings.ini")});
}

struct StoredValue {
    const char* name;
    QByteArray line; // the key's line in the file, or empty for a missing key
    // The results of readBool with default false and with default true. They differ only where the
    // default decides; equal values mean the stored text did.
    bool boolFromFalse, boolFromTrue;
    int integer; // with default 7
};

class StoredValueTest : public SettingsStoreTest,
                        public ::testing::WithParamInterface<StoredValue> {};

TEST_P(StoredValueTest, ReadsAsBooleanAndInteger) {
    const StoredValue& v = GetParam();
    // The extra key keeps section [s] filled when line is empty, so that row tests a missing key
    // and not a missing section.
    writeFile(path, "[s]\nother=1\n" + v.line + "\n");
    const SettingsSnapshot ini = SettingsStore(path).load();
    EXPECT_EQ(ini.readBool(S("s"), S("k"), false), v.boolFromFalse);
    EXPECT_EQ(ini.readBool(S("s"), S("k"), true), v.boolFromTrue);
    EXPECT_EQ(ini.readInteger(S("s"), S("k"), 7), v.integer);
}

// For booleans the first character decides in these rows: "1x", "10" and "12abc" are true, "true"
// and "-12" are false. An empty or missing value gives the default. Integers are stricter: the
// whole value must be a number that fits 32 bits, so "12abc" and 2147483648, one more than the
// largest, both give 7. Spaces around '=' and the case of the key do not matter.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredValueTest,
    ::testing::Values(StoredValue{"One", "k=1", true, true, 1},
                      StoredValue{"OneThenText", "k=1x", true, true, 7},
                      StoredValue{"WordTrue", "k=true", false, false, 7},
                      StoredValue{"Zero", "k=0", false, false, 0},
                      StoredValue{"TenIsTrue", "k=10", true, true, 10},
                      StoredValue{"Negative", "k=-12", false, false, -12},
                      StoredValue{"SpacesAroundEquals", "k = 1 ", true, true, 1},
                      StoredValue{"Empty", "k=", false, true, 7},
                      StoredValue{"Missing", "", false, true, 7},
                      StoredValue{"TrailingText", "k=12abc", true, true, 7},
                      StoredValue{"BeyondInt32", "k=2147483648", false, false, 7},
                      StoredValue{"KeyInOtherCase", "K=1", true, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreTest, TextsComeBackAsWritten) {
    SettingsStore store(path);
    const QString folder = S("/home/jürgen/Проект/logs");
    // The last value holds three line breaks. The inner two come back as spaces, and the one at
    // the end leaves nothing behind.
    ASSERT_TRUE(store.write(S("s"), {{S("folder"), folder},
                                     {S("empty"), QString()},
                                     {S("equals"), S("a=b;c")},
                                     {S("broken"), S("one\n[f_main]\nfont=x\r")}}));
    const SettingsSnapshot ini = store.load();
    EXPECT_EQ(ini.readString(S("s"), S("folder"), S("def")), folder);
    // An empty value is a value, not a missing key.
    EXPECT_EQ(ini.readString(S("s"), S("empty"), S("def")), QString());
    // The key ends at the first '=', and a ';' inside a value starts no comment.
    EXPECT_EQ(ini.readString(S("s"), S("equals"), S("def")), S("a=b;c"));
    // A line break in a value must not smuggle in a section or key.
    EXPECT_EQ(ini.readString(S("s"), S("broken"), S("def")), S("one [f_main] font=x"));
    // If the breaks had reached the file, it would now hold a real [f_main] section and this would
    // read "x".
    EXPECT_EQ(ini.readString(S("f_main"), S("font"), S("def")), S("def"));
}

TEST_F(SettingsStoreTest, FileFromWindowsReadsAsWesternText) {
    // The text starts with a UTF-8 byte order mark, but its bytes are not valid UTF-8, so they are
    // read as Windows-1252, where 0x80 is the euro sign. The mark must not become part of the
    // first line, or the section would not be found. The literal is split after \xDF because the
    // following 'e' would otherwise be taken as another hex digit.
    writeFile(path, "\xEF\xBB\xBF[f_messages_0]\r\nport=Gr\xFC\xDF"
                    "e \x80 5\r\n");
    EXPECT_EQ(SettingsStore(path).load().readString(S("f_messages_0"), S("port"), QString()),
              S("Grüße € 5"));
}

// Lines as an INI reader sees them: comments and entries, spaces around '='
// dropped, blank lines left out.
QStringList meaningfulLines(const QByteArray& text) {
    QStringList lines;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) continue;
        // "custom = keep me " becomes "custom=keep me". Comments that contain '=' stay as they
        // are, and so does a line that starts with '=', where eq is 0.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && !line.startsWith(QLatin1Char(';')) && !line.startsWith(QLatin1Char('#')))
            lines << line.left(eq).trimmed() + QLatin1Char('=') + line.mid(eq + 1).trimmed();
        else
            lines << line;
    }
    return lines;
}

TEST_F(SettingsStoreTest, HandEditedFileKeepsWhatTheProgramDoesNotOwn) {
    const QByteArray original = "; Quillon settings, edited by hand\n"
                                "\n"
                                "[f_main]\n"
                                "font=Courier New\n"
                                "# quick-send buttons follow\n"
                                "button1=hello\n"
                                "\n"
                                "[f_settings_0]\n"
                                "; my USB adapter\n"
                                "baudrate=9600\n"
                                "custom = keep me \n"
                                "port=/dev/ttyUSB0\n"
                                "dup=first\n"
                                "dup=second\n"
                                "\n\n"
                                "[zzz]\n"
                                "other=1\n"
                                "; the end\n"
                                "\n";
    writeFile(path, original);
    SettingsStore store(path);
    ASSERT_TRUE(
        store.write(S("f_settings_0"),
                    {{S("port"), S("/dev/ttyACM0")}, {S("newB"), S("2")}, {S("newA"), S("1")}}))
        << store.lastError().toStdString();

    // The expected lines are the original ones with just the program's changes applied, so a lost,
    // moved or altered line makes the comparison fail. Blank lines are not compared here.
    QStringList expected = meaningfulLines(original);
    expected.replace(expected.indexOf(S("port=/dev/ttyUSB0")), S("port=/dev/ttyACM0"));
    // New keys go to the end of their section, in the order given.
    expected.insert(expected.indexOf(S("[zzz]")), S("newB=2"));
    // [zzz] is looked up again after the first insert, so newA lands between newB and [zzz].
    expected.insert(expected.indexOf(S("[zzz]")), S("newA=1"));
    const QByteArray written = readFile(path);
    EXPECT_EQ(meaningfulLines(written), expected) << written.toStdString();

    // A key written twice by hand reads as its first line.
    EXPECT_EQ(store.load().readString(S("f_settings_0"), S("dup"), QString()), S("first"));

    // Writing the same values again changes nothing at all.
    ASSERT_TRUE(store.write(S("f_settings_0"), {{S("port"), S("/dev/ttyACM0")}}));
    // Raw bytes this time, so even a changed blank line or a second port line would be noticed.
    EXPECT_EQ(readFile(path), written);
}

TEST_F(SettingsStoreTest, FileOfCommentsOnlyKeepsThemAtTheTop) {
    writeFile(path, "; nothing here yet\n; really\n");
    SettingsStore store(path);
    ASSERT_TRUE(store.write(S("f_main"), {{S("font"), S("Mono")}}));
    // A section that does not exist yet is added at the end, which keeps the leading comments
    // above it.
    EXPECT_EQ(meaningfulLines(readFile(path)),
              (QStringList{S("; nothing here yet"), S("; really"), S("[f_main]"), S("font=Mono")}));
}

// Every byte of a literal, NUL bytes included.
template <size_t N>
QByteArray bytes(const char (&text)[N]) {
    // N also counts the literal's closing NUL, hence the minus one. The length is passed because
    // QByteArray would otherwise stop at the first NUL inside the text.
    return QByteArray(text, N - 1);
}

// UTF-16 bytes of a text, little- or big-endian, after a byte order mark
// when asked for.
QByteArray utf16(const char16_t* text, bool littleEndian, bool bom) {
    QByteArray out = bom ? QByteArray(littleEndian ? "\xFF\xFE" : "\xFE\xFF") : QByteArray();
    for (const char16_t* c = text; *c; ++c) {
        // Splits one 16-bit unit into its bytes: '[' is 0x005B and gives 5B 00 in little-endian
        // order, 00 5B in big-endian.
        const char lo = char(*c & 0xFF), hi = char(*c >> 8);
        if (littleEndian)
            out.append(lo).append(hi);
        else
            out.append(hi).append(lo);
    }
    return out;
}

struct KeptFile {
    const char* name;
    QByteArray before;
    QByteArray after; // after the two writes below
};

// Without this GoogleTest would print the struct as raw bytes. It is found through the argument's
// type, so it must stay in the same namespace as KeptFile.
void PrintTo(const KeptFile& f, std::ostream* os) {
    *os << f.name;
}

class KeptFileTest : public SettingsStoreTest, public ::testing::WithParamInterface<KeptFile> {};

// Two writes (a changed key and a new key of an existing section, then a new
// section) change those lines only; every other byte stays, wherever it is.
TEST_P(KeptFileTest, KeepsEveryByteThatIsNotTheProgramsOwn) {
    // Every row needs [f_settings_0] with a port and [user] with list=a;b. The writes never touch
    // [user], so reading it back shows that the rest still parses.
    writeFile(path, GetParam().before);
    SettingsStore store(path);
    ASSERT_TRUE(store.write(S("f_settings_0"), {{S("port"), S("/dev/ttyUSB1")},
                                                {S("log_enable"), S("1")}}))
        << store.lastError().toStdString();
    ASSERT_TRUE(store.write(S("f_filter_0"), {{S("width"), S("300")}}))
        << store.lastError().toStdString();
    const QByteArray after = readFile(path);
    EXPECT_EQ(after, GetParam().after) << after.toStdString();

    const SettingsSnapshot ini = store.load();
    EXPECT_EQ(ini.readString(S("f_settings_0"), S("port"), QString()), S("/dev/ttyUSB1"));
    EXPECT_TRUE(ini.readBool(S("f_settings_0"), S("log_enable"), false));
    EXPECT_EQ(ini.readInteger(S("f_filter_0"), S("width"), 0), 300);
    EXPECT_EQ(ini.readString(S("user"), S("list"), QString()), S("a;b"));
    // A notice would mean that the file had been set aside instead of edited in place.
    EXPECT_TRUE(store.takeNotice().isEmpty());
}

// Added lines take the file's own encoding and line ends. A missing final line break is supplied
// before a new section is appended. New keys go after the last line with text in their section, so
// log_enable lands above the blank line and the comment that lead to [user]. In DuplicatedSection,
// port changes in the first appearance while log_enable, present only in the second, changes there
// from 0 to 1; ttyS9 stays. A rewritten value keeps the indent and the spaces around '=', but
// loses those at its end.
INSTANTIATE_TEST_SUITE_P(
    Files, KeptFileTest,
    ::testing::Values(
        KeptFile{"NulByteAndBinaryJunk",
                 bytes("\x01\x02junk\xFF\n[f_main]\nfont=Mo\0no\n[f_settings_0]\n"
                            "port=/dev/ttyUSB0\n[user]\nlist=a;b\n"),
                 bytes("\x01\x02junk\xFF\n[f_main]\nfont=Mo\0no\n[f_settings_0]\n"
                            "port=/dev/ttyUSB1\nlog_enable=1\n[user]\nlist=a;b\n\n"
                            "[f_filter_0]\nwidth=300\n")},
        KeptFile{"Utf16WithByteOrderMark",
                 utf16(u"[user]\r\nlist=a;b\r\nname=温度 błąd\r\n[f_settings_0]\r\n"
                       u"port=/dev/ttyUSB0\r\n",
                       true, true),
                 utf16(u"[user]\r\nlist=a;b\r\nname=温度 błąd\r\n[f_settings_0]\r\n"
                       u"port=/dev/ttyUSB1\r\nlog_enable=1\r\n\r\n[f_filter_0]\r\nwidth=300\r\n",
                       true, true)},
        KeptFile{"Utf16BigEndianWithoutMark",
                 utf16(u"[user]\nlist=a;b\n[f_settings_0]\nport=/dev/ttyUSB0\n", false, false),
                 utf16(u"[user]\nlist=a;b\n[f_settings_0]\nport=/dev/ttyUSB1\nlog_enable=1\n\n"
                       u"[f_filter_0]\nwidth=300\n",
                       false, false)},
        KeptFile{"LineWithoutEquals",
                 "[f_settings_0]\nport=/dev/ttyUSB0\nmy own note, no equals sign\n\n"
                 "; about the next section\n[user]\nlist=a;b",
                 "[f_settings_0]\nport=/dev/ttyUSB1\nmy own note, no equals sign\nlog_enable=1\n\n"
                 "; about the next section\n[user]\nlist=a;b\n\n[f_filter_0]\nwidth=300\n"},
        KeptFile{"DuplicatedSection",
                 "[f_settings_0]\nport=/dev/ttyUSB0\n; mine\n[user]\nlist=a;b\n"
                 "[F_Settings_0]\nlog_enable=0\nport=/dev/ttyS9\n",
                 "[f_settings_0]\nport=/dev/ttyUSB1\n; mine\n[user]\nlist=a;b\n"
                 "[F_Settings_0]\nlog_enable=1\nport=/dev/ttyS9\n\n[f_filter_0]\nwidth=300\n"},
        KeptFile{"CrLfCommentsAndSpaces",
                 "; top\r\n[f_settings_0]\r\n  port = /dev/ttyUSB0  \r\n; between\r\n"
                 "baudrate=9600\r\n\r\n[user]\r\nlist=a;b\r\n",
                 "; top\r\n[f_settings_0]\r\n  port = /dev/ttyUSB1\r\n; between\r\n"
                 "baudrate=9600\r\nlog_enable=1\r\n\r\n[user]\r\nlist=a;b\r\n\r\n"
                 "[f_filter_0]\r\nwidth=300\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NotSettings {
    const char* name;
    QByteArray content;
    // True when the content must end up in a settings.ini.bad-* file, false when it must stay in
    // settings.ini.
    bool keptAside;
};

void PrintTo(const NotSettings& f, std::ostream* os) {
    *os << f.name;
}

class NotSettingsTest : public SettingsStoreTest,
                        public ::testing::WithParamInterface<NotSettings> {};

// What holds text but no section is no settings file: the first write keeps
// it aside, byte for byte, starts a new file and says so once.
TEST_P(NotSettingsTest, FileWithoutSectionsIsKeptAsideOnce) {
    const NotSettings& c = GetParam();
    writeFile(path, c.content);
    SettingsStore store(path);
    // The second write meets the proper file made by the first, so it must not set anything aside
    // again. It also turns port=0 into port=1.
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(store.write(S("f_settings_0"), {{S("port"), QString::number(round)}}))
            << store.lastError().toStdString();

    const QStringList aside =
        QDir(dir.path()).entryList({S("settings.ini.bad-*")}, QDir::Files | QDir::Hidden);
    const QString notice = store.takeNotice();
    if (c.keptAside) {
        // Stops the test unless there is exactly one such file, since first() below needs an
        // entry.
        ASSERT_EQ(aside.size(), 1) << aside.join(S(", ")).toStdString();
        EXPECT_EQ(readFile(dir.filePath(aside.first())), c.content);
        EXPECT_EQ(readFile(path), QByteArray("[f_settings_0]\nport=1\n"));
        EXPECT_TRUE(notice.contains(aside.first())) << notice.toStdString();
        // Taking the notice clears it, so a user is told once.
        EXPECT_TRUE(store.takeNotice().isEmpty());
    } else {
        EXPECT_TRUE(aside.isEmpty());
        EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
        EXPECT_TRUE(readFile(path).startsWith(c.content));
    }
}

// The missing section decides, not the missing entries: "port=mine" with no header above it is
// still set aside. An empty file or one with only comments is edited in place.
INSTANTIATE_TEST_SUITE_P(
    Files, NotSettingsTest,
    ::testing::Values(NotSettings{"BinaryJunk", bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR="),
                                  true},
                      NotSettings{"NotesWithoutSection", "port=mine\nshopping list\n", true},
                      NotSettings{"Empty", "", false},
                      NotSettings{"CommentsOnly", "; nothing yet\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A number outside the given range is not clamped: 2147483647 with an upper limit of 65535 reads
// as the default 7. The limits themselves are allowed, as -65535 shows.
TEST_F(SettingsStoreTest, IntegersOutsideTheirRangeGiveTheDefault) {
    writeFile(path, "[s]\nmax=2147483647\nmin=-2147483648\nhuge=99999999999\nedge=-65535\n");
    const SettingsSnapshot ini = SettingsStore(path).load();
    const struct {
        const char* key;
        int value;
    } cases[] = {{"max", 7}, {"min", 7}, {"huge", 7}, {"edge", -65535}};
    for (const auto& c : cases)
        EXPECT_EQ(ini.readInteger(S("s"), S(c.key), 7, -65535, 65535), c.value) << c.key;
    EXPECT_EQ(ini.readInteger(S("s"), S("max"), 7), 2147483647);
}

TEST_F(SettingsStoreTest, ShorterListKeepsEntriesBeyondCount) {
    SettingsStore store(path);
    ASSERT_TRUE(store.write(
        S("f_settings_0"),
        {{S("count"), S("3")}, {S("li0"), S("a")}, {S("li1"), S("b")}, {S("li2"), S("c")}}));
    // Nothing removes li1 and li2 when the list shrinks to one entry, so a reader must go by count
    // and not by which keys exist.
    ASSERT_TRUE(store.write(S("f_settings_0"), {{S("count"), S("1")}, {S("li0"), S("z")}}));
    const SettingsSnapshot ini = store.load();
    EXPECT_EQ(ini.readInteger(S("f_settings_0"), S("count"), -1), 1);
    EXPECT_EQ(ini.readString(S("f_settings_0"), S("li0"), QString()), S("z"));
    EXPECT_EQ(ini.readString(S("f_settings_0"), S("li1"), QString()), S("b"));
    EXPECT_EQ(ini.readString(S("f_settings_0"), S("li2"), QString()), S("c"));
}

// Many keys in one write land exactly as written one by one: a key found in
// a later appearance of its section changes there, the first of a doubled
// key wins, new keys go after the section's last entry in their order, and
// a key given twice in one write keeps its last value.
TEST_F(SettingsStoreTest, OneWriteOfManyKeysEqualsWritingThemOneByOne) {
    // [b] and [B] are one section in two places, and K and k are one key given twice. The text has
    // no final line break, so appending must cope with that too.
    const QByteArray start = "; top\r\n[A]\r\nx=1\r\n; about B\r\n[b]\r\nK=old\r\nk=shadow\r\n"
                             "junk\r\n\r\n; next\r\n[C]\r\ny=2\r\n[B]\r\nlate=3";
    QList<QPair<QString, QString>> keys = {{S("k"), S("new")},   {S("LATE"), S("4")},
                                           {S("fresh"), S("5")}, {S("other"), S("6")},
                                           {S("fresh"), S("7")}};
    for (int i = 0; i < 100; ++i)
        keys.append({S("li%1").arg(i), S("v%1").arg(i)});
    const QString one = dir.filePath(QStringLiteral("one.ini"));
    writeFile(path, start);
    writeFile(one, start);
    // The second name is not in the file, so the same keys are also tried on a section that must
    // first be created.
    for (const QString& section : {S("b"), S("new section")}) {
        ASSERT_TRUE(SettingsStore(path).write(section, keys));
        SettingsStore single(one);
        // Each pair is a write of its own, which makes this file the model for what the single
        // large write must produce.
        for (const auto& kv : keys)
            ASSERT_TRUE(single.write(section, {kv}));
    }
    EXPECT_EQ(readFile(path), readFile(one));
    const SettingsSnapshot ini = SettingsStore(path).load();
    EXPECT_EQ(ini.readString(S("B"), S("k"), {}), S("new"));
    EXPECT_EQ(ini.readString(S("B"), S("late"), {}), S("4"));
    EXPECT_EQ(ini.readString(S("B"), S("fresh"), {}), S("7"));
    EXPECT_EQ(ini.readString(S("new section"), S("li99"), {}), S("v99"));
    // New keys follow "junk", the last text line of the first [b], and not the later [B]. The
    // first "fresh" fixes the place and the second only changes 5 to 7, so it stays ahead of
    // "other".
    EXPECT_TRUE(readFile(path).contains("junk\r\nfresh=7\r\nother=6\r\nli0=v0\r\n"));
}

TEST_F(SettingsStoreTest, FolderInPlaceOfTheFileFailsWithoutHarm) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(S("settings.ini")));
    SettingsStore store(path);
    // Reads fall back to the defaults as they do for a missing file, but here lastError() is set,
    // because something is there that cannot be read.
    EXPECT_EQ(store.load().readString(S("s"), S("k"), S("def")), S("def"));
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_FALSE(store.write(S("s"), {{S("k"), S("v")}}));
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_TRUE(QFileInfo(path).isDir());
    // No lock, temporary or settings file may be left inside the folder either.
    EXPECT_TRUE(QDir(path).isEmpty());
}

// Runs body in a child process without root rights (permissions mean
// nothing to root) and returns what it wrote to its pipe.
QByteArray runWithoutRoot(const std::function<QByteArray()>& body) {
    // A process that is not root can run the body directly; its result is returned the same way.
    if (::geteuid() != 0) return body();
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    // The child ends with _exit, so no destructors run there. Otherwise it could delete the
    // temporary folder that the parent still uses.
    if (pid == 0) {
        ::close(fds[0]);
        QByteArray out;
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Any failure is reported as text, which then fails the caller's comparison.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            out = "cannot drop root";
        else
            out = body();
        (void)!::write(fds[1], out.constData(), size_t(out.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray out;
    char buf[512];
    ssize_t n;
    // read() returns 0 only when every write end is closed, which is why the parent closed its own
    // first. Reading comes before waitpid so that a child with much output cannot block on a full
    // pipe.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, n);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

TEST_F(SettingsStoreTest, ReadOnlyFolderAndUnreadableFileKeepTheOldFile) {
    const QByteArray old = "[s]\nk=old\n";
    writeFile(path, old);
    const QString unreadable = dir.filePath(S("unreadable.ini"));
    writeFile(unreadable, old);
    QFile::setPermissions(unreadable, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // Without write permission on the folder nobody but root can create, rename or delete anything
    // in it, lock files included. This comes last because the files above had to be created first.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

    // The results travel as text, since a GoogleTest failure inside the child would never reach
    // this process.
    const QByteArray report = runWithoutRoot([&] {
        QByteArray out;
        SettingsStore store(path);
        out += "read=" + store.load().readString(S("s"), S("k"), S("def")).toUtf8() + "\n";
        const bool written = store.write(S("s"), {{S("k"), S("new")}});
        out += "written=" + QByteArray::number(written);
        out += " error=" + QByteArray::number(!store.lastError().isEmpty()) + "\n";
        SettingsStore locked(unreadable);
        out += "unreadable=" + locked.load().readString(S("s"), S("k"), S("def")).toUtf8();
        out += " error=" + QByteArray::number(!locked.lastError().isEmpty()) + "\n";
        return out;
    });
    // Gives the owner write access back, so that QTemporaryDir can remove the files at the end.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // "read=old" also shows that loading needs no write access to the folder. Only the write and
    // the unreadable file report an error.
    EXPECT_EQ(report.toStdString(), "read=old\nwritten=0 error=1\nunreadable=def error=1\n");
    EXPECT_EQ(readFile(path), old);
}

// Two writers at once, each adding a key of its own to its own section per
// write, while this process keeps reading: no key may get lost, and no
// reader may ever see a file cut short.
TEST_F(SettingsStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kWrites = 200;
    SettingsStore store(path);
    // Written before the fork and never changed afterwards, so any load that lacks it has seen an
    // incomplete file.
    ASSERT_TRUE(store.write(S("tail"), {{S("sentinel"), S("1")}}));

    // A starting gate: both children block in read() until the last write end is closed. Each
    // child therefore closes its inherited copy too, or it would wait for itself forever.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            ::close(start[1]);
            char go;
            (void)!::read(start[0], &go, 1); // returns when the parent closes its end
            SettingsStore mine(path);
            // The writers share no section, so a key can only get lost if one write puts back a
            // file that was read before the other's write.
            const QString section = S("writer_") + QString::number(w);
            int failures = 0;
            for (int i = 0; i < kWrites; ++i)
                failures += !mine.write(section, {{S("k") + QString::number(i), S("v")}});
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    ::close(start[0]);
    ::close(start[1]);

    int finished = 0, reads = 0, tornReads = 0;
    int status[2] = {-1, -1};
    while (finished < 2) {
        const SettingsSnapshot now = store.load();
        ++reads;
        tornReads += now.readString(S("tail"), S("sentinel"), QString()) != S("1");
        // WNOHANG keeps the reader loading while the writers work. A reaped writer is set to 0 so
        // that it is not waited for or counted twice.
        for (int w = 0; w < 2; ++w)
            if (writers[w] > 0 && ::waitpid(writers[w], &status[w], WNOHANG) == writers[w]) {
                writers[w] = 0;
                ++finished;
            }
    }
    for (int w = 0; w < 2; ++w)
        EXPECT_TRUE(WIFEXITED(status[w]) && WEXITSTATUS(status[w]) == 0) << "writer " << w;
    EXPECT_EQ(tornReads, 0) << "of " << reads << " reads";

    // Both writers have ended, so this load must show all 400 keys, 200 in each section.
    const SettingsSnapshot end = store.load();
    for (int w = 0; w < 2; ++w) {
        int missing = 0;
        for (int i = 0; i < kWrites; ++i)
            missing += end.readString(S("writer_") + QString::number(w),
                                      S("k") + QString::number(i), QString()) != S("v");
        EXPECT_EQ(missing, 0) << "writer " << w;
    }
}

// A writer killed at any moment leaves a whole file and a lock that the
// next writer takes over.
TEST_F(SettingsStoreTest, WriterKilledMidWriteLeavesAWholeFile) {
    SettingsStore store(path);
    ASSERT_TRUE(store.write(S("tail"), {{S("sentinel"), S("1")}}));
    for (int round = 0; round < 5; ++round) {
        // Each round has its own section, so a marker left by an earlier round cannot end the wait
        // too soon.
        const QString section = S("writer_") + QString::number(round);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // The loop has no exit; only the kill below ends this child. The remainder limits the
            // section to 500 keys, after which old ones are overwritten.
            SettingsStore mine(path);
            for (int i = 0;; ++i)
                mine.write(section, {{S("k") + QString::number(i % 500), QString::number(i)}});
        }
        // Let it get going, then kill it wherever it is.
        const QString marker = S("k") + QString::number(5 + round * 7);
        QElapsedTimer waited;
        waited.start();
        // Waits until the marker can be read, but no longer than 20 seconds, so that a stuck
        // writer fails the test instead of hanging it.
        while (store.load().readString(section, marker, QString()).isEmpty() &&
               waited.elapsed() < 20000) {
        }
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        ASSERT_FALSE(store.load().readString(section, marker, QString()).isEmpty())
            << "the writer never got going";

        EXPECT_EQ(store.load().readString(S("tail"), S("sentinel"), QString()), S("1"));
        // This write may meet the lock of the killed writer. That process has been reaped by now,
        // so its pid no longer counts as alive and the lock can be taken over.
        EXPECT_TRUE(store.write(S("after"), {{S("round"), QString::number(round)}}))
            << store.lastError().toStdString();
    }
}

} // namespace
