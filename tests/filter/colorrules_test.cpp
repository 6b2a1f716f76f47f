#include "core/filter/colorrules.h"

#include "core/display/storedline.h"
#include "core/text/stringgrid.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
constexpr quint32 kRed = 0x0000FF, kGreen = 0x008000, kBlue = 0xFF0000;

QByteArray received(const QByteArray& payload) {
    return "12:00:01.250> " + QByteArray(1, kMarkerPort1) + payload;
}
} // namespace

TEST(ColorRules, FirstMatchingRuleColoursTheTextAfterTheStamp) {
    const ColorRules rules({{QStringLiteral("*error*"), kRed},
                            {QStringLiteral("OK;ready*"), kGreen},
                            {QStringLiteral("*"), kBlue}}); // anything else, so order matters
    struct Case {
        QByteArray line;
        quint32 color;
    } const cases[] = {
        {received("ERROR 3: sensor"), kRed},       // case folded, like the filter
        {received("an Error and OK"), kRed},       // the first rule wins
        {received("OK"), kGreen},                  // an item of a list field, whole text
        {received("Ready for commands"), kGreen},
        {"12:00:02> SYSTEM: error in log", kRed},  // system lines too
        {"12:00:02> 2> " + QByteArray(1, kMarkerPort2) + "ok", kGreen}, // after a port tag
        {received("12:00:01"), kBlue},
    };
    for (const Case& c : cases) {
        quint32 color = 0;
        EXPECT_TRUE(rules.lineColor(c.line, color)) << c.line.constData();
        EXPECT_EQ(color, c.color) << c.line.constData();
    }
    // The stamp is not matched: "12:*" finds no line by its time.
    const ColorRules byTime({{QStringLiteral("12:*"), kRed}});
    quint32 color = 0;
    EXPECT_FALSE(byTime.lineColor(received("boot"), color));
    EXPECT_FALSE(ColorRules().lineColor(received("x"), color));
}

// While frames are cut, a bad frame has its own colour, before any rule's;
// a text line that only looks alike does not.
TEST(ColorRules, BadFramesHaveTheirOwnColourWhileMarked) {
    struct Case {
        QByteArray text;
        bool bad;
    } const cases[] = {
        {"01 03 02 FF FF F9 F4  BAD: CRC-16 Modbus: expected B9 F4, got F9 F4  | unit 1", true},
        {"7E  BAD: sum8: expected 00, got 7E", true},
        {"bad frame: ended after 1 of 3 bytes: 07", true},
        {"01 03 04 00 01 00 0A 2B F4  | unit 1, Read Holding Registers reply: ...", false},
        {"junk: 99", false},
        {"the BAD: part", false},
        {"01 03 xx  BAD: text", false},
        {"0103  BAD: not hex pairs", false},
        {"01  03  BAD: two spaces inside", false},
    };
    ColorRules rules({{QStringLiteral("*01 03*"), kGreen}});
    for (const Case& c : cases) {
        EXPECT_EQ(IsBadFrameText(c.text), c.bad) << c.text.constData();
        quint32 color = 0;
        rules.setBadFramesMarked(false);
        const bool ruled = rules.lineColor(received(c.text), color);
        EXPECT_TRUE(!ruled || color == kGreen) << c.text.constData();
        rules.setBadFramesMarked(true);
        color = 0;
        const bool marked = rules.lineColor(received(c.text), color);
        if (c.bad) {
            EXPECT_TRUE(marked);
            EXPECT_EQ(color, kBadFrameColor) << c.text.constData();
        } else {
            EXPECT_EQ(marked, ruled);
        }
    }
    // Without rules, marking bad frames is a rule of its own for the scroll bar.
    ColorRules none;
    EXPECT_TRUE(none.isEmpty());
    none.setBadFramesMarked(true);
    EXPECT_FALSE(none.isEmpty());
    quint32 color = 0;
    EXPECT_FALSE(none.lineColor(received("01 02"), color));
}

TEST(ColorRules, AtMost32AndKeptPerCopy) {
    QList<ColorRule> many;
    for (int i = 0; i < 40; ++i)
        many.append({QStringLiteral("*r%1*").arg(i), quint32(i)});
    EXPECT_EQ(ColorRules(many).rules().size(), kMaxColorRules);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    SettingsStore store(path);
    const QList<ColorRule> rules = {{QStringLiteral("*ERROR*"), 0x0080FF},
                                    {QStringLiteral("temp = *; hum *"), 0x123456}};
    ASSERT_TRUE(store.write(QStringLiteral("f_settings_2"), ColorRuleKeys(rules)));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("color_rule0=#FF8000 *ERROR*")) << text.constData();
    EXPECT_EQ(LoadColorRules(store.load(), 2), rules);
    EXPECT_TRUE(LoadColorRules(store.load(), 0).isEmpty());
    EXPECT_EQ(ColorRuleKeys(many).size(), kMaxColorRules + 1);

    // Entries written by hand that do not read are skipped.
    ASSERT_TRUE(store.write(QStringLiteral("f_settings_3"),
                            {{QStringLiteral("color_rules"), QStringLiteral("4")},
                             {QStringLiteral("color_rule0"), QStringLiteral("red *x*")},
                             {QStringLiteral("color_rule1"), QStringLiteral("#00FF00 ")},
                             {QStringLiteral("color_rule2"), QStringLiteral("#GG0000 *y*")},
                             {QStringLiteral("color_rule3"), QStringLiteral("#0000ff *z*")}}));
    EXPECT_EQ(LoadColorRules(store.load(), 3), (QList<ColorRule>{{QStringLiteral("*z*"), kBlue}}));
}

// A file with more rules than the limit, as a user may write it: the first
// ones are used and one line says how many were left out.
struct StoredRulesCase {
    const char* name;
    int count;   // the stored count
    int entries; // entries written, color_rule0..
    int loaded;
    qint64 leftOut; // 0: no notice
};

class StoredColorRules : public testing::TestWithParam<StoredRulesCase> {};

TEST_P(StoredColorRules, FirstRulesUpToTheLimitLoad) {
    const StoredRulesCase& row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QByteArray ini = "[f_settings_1]\r\ncolor_rules=" + QByteArray::number(row.count) + "\r\n";
    for (int i = 0; i < row.entries; ++i)
        ini += "color_rule" + QByteArray::number(i) + "=#008000 *r" + QByteArray::number(i) +
               "*\r\n";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(ini) == ini.size());
    f.close();
    QString notice = QStringLiteral("stale");
    const QList<ColorRule> rules = LoadColorRules(SettingsStore(path).load(), 1, &notice);
    ASSERT_EQ(rules.size(), row.loaded);
    for (int i = 0; i < rules.size(); ++i)
        EXPECT_EQ(rules[i], (ColorRule{QStringLiteral("*r%1*").arg(i), kGreen}));
    if (row.leftOut == 0) {
        EXPECT_EQ(notice, QString());
    } else {
        EXPECT_EQ(notice, LeftOutNotice(kMaxColorRules, row.leftOut, "colour rules"));
        EXPECT_TRUE(notice.contains(QString::number(row.leftOut))) << notice.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, StoredColorRules,
    testing::Values(StoredRulesCase{"AtTheLimit", 32, 32, 32, 0},
                    StoredRulesCase{"OneOver", 33, 33, 32, 1},
                    StoredRulesCase{"CountFarPastTheEntries", 1000000, 40, 32, 1000000 - 32},
                    StoredRulesCase{"FewerEntriesThanCounted", 10, 3, 3, 0}),
    [](const testing::TestParamInfo<StoredRulesCase>& info) {
        return std::string(info.param.name);
    });

// Many rules are ruled out by the byte pairs a line lacks before any search:
// that shortcut must never miss a line a plain search would colour.
TEST(ColorRules, ManyRulesFindWhatAPlainSearchFinds) {
    // A small alphabet, with the letters that fold, so that pairs repeat and collide.
    const QByteArray alphabet = "abAB01 \xe4\xc4-";
    quint32 seed = 12345;
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(n));
    };
    const auto word = [&](int minSize, int maxSize) {
        QByteArray w;
        for (int n = minSize + next(maxSize - minSize + 1); n > 0; --n)
            w += alphabet[next(int(alphabet.size()))];
        return w;
    };
    QList<ColorRule> list;
    QList<QByteArray> needles;
    for (int i = 0; i < kMaxColorRules; ++i) {
        needles << word(1, 6);
        // Quoted: a space would end a list item.
        list.append({QStringLiteral("\"*%1*\"").arg(QString::fromLatin1(needles.last())),
                     quint32(i + 1)});
    }
    const ColorRules rules(list);
    int coloured = 0;
    for (int round = 0; round < 3000; ++round) {
        const QByteArray payload = word(0, 40);
        quint32 expected = 0;
        const QByteArray folded = UpperCaseExt(payload);
        for (int i = 0; i < needles.size() && !expected; ++i)
            if (folded.contains(UpperCaseExt(needles[i]))) expected = quint32(i + 1);
        quint32 color = 0;
        const bool hit = rules.lineColor(received(payload), color);
        ASSERT_EQ(hit, expected != 0) << payload.toHex().constData() << " " << needles[0].toHex().constData();
        if (hit) {
            ASSERT_EQ(color, expected) << payload.toHex().constData() << " " << needles[int(color) - 1].toHex().constData();
            ++coloured;
        }
    }
    EXPECT_GT(coloured, 300); // the table is not all misses
}
