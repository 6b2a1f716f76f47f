// Series items and the numbers cut out of received lines.
#include "core/graph/graphparse.h"

#include "core/text/stringgrid.h"

#include <QRandomGenerator>
#include <charconv>
#include <gtest/gtest.h>
#include <optional>

namespace {

const GraphNumberFormat kDot{'.', ','};
const GraphNumberFormat kComma{',', '.'};

std::optional<double> extract(const QByteArray& line, int column, int type,
                              const GraphNumberFormat& fmt = kDot) {
    double v = 0;
    if (!ExtractValue(line, column, type, fmt, v)) return std::nullopt;
    return v;
}

// ExtractValue spelled out with the text helper, field by field.
std::optional<QByteArray> referenceField(const QByteArray& line, int column,
                                         const GraphNumberFormat& fmt) {
    QByteArray rest = line;
    QByteArray field;
    for (int i = 0;; ++i) {
        const bool more = NextField(rest, field, GraphSeparators(fmt), true, true);
        if (i == column) return field;
        if (!more) return std::nullopt;
    }
}

TEST(ParseListItem, ReadsColumnTypeAndColour) {
    struct Row {
        const char* item;
        bool ok;
        GraphSeries want;
    };
    const Row rows[] = {
        {"Col0, Decimal, 0000FF", true, {0, gvDecimal, 0x0000FF}},
        {"Col1, Hex, 00FF00", true, {1, gvHex, 0x00FF00}},
        {"Col2, Float, 0000FF", true, {2, gvFloat, 0x0000FF}},
        // The type is read from its first three letters, any case.
        {"Col3, FLOATING, 123456", true, {3, gvFloat, 0x123456}},
        {"Col4, hexadecimal, abcdef", true, {4, gvHex, 0xABCDEF}},
        {"Col5, Anything, 000001", true, {5, gvDecimal, 1}},
        // A system colour is stored with eight digits; only the first six count.
        {"Col0, Decimal, 80000005", true, {0, gvDecimal, 0x800000}},
        // Only the digits before the first ", " count as the column.
        {"C1o2l, Hex, 0000FF", true, {12, gvHex, 0x0000FF}},
        {"Col-7, Decimal, 0000FF", true, {7, gvDecimal, 0x0000FF}},
        {"Col0 Decimal 0000FF", false, {}},
        {"Col0, Decimal 0000FF", false, {}},
        {"Colx, Decimal, 0000FF", false, {}},
        {"Col2147483648, Decimal, 0000FF", false, {}},
        {"Col1, Decimal, 00GG00", false, {}},
        {"Col1, Decimal, ", false, {}},
        {"", false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.item);
        GraphSeries s{-1, -1, 0xDEAD};
        ASSERT_EQ(parseListItem(r.item, s), r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(s.column, r.want.column);
        EXPECT_EQ(s.type, r.want.type);
        EXPECT_EQ(s.color, r.want.color);
    }
}

TEST(ParseListItem, BuiltItemsReadBack) {
    EXPECT_EQ(MakeSeriesItem(2, "Float", 0x0000FF), "Col2, Float, 0000FF");
    EXPECT_EQ(MakeSeriesItem(10, "Hex", 0xF0CAA6), "Col10, Hex, F0CAA6");
    EXPECT_EQ(MakeSeriesItem(0, "Decimal", 0x80000005u), "Col0, Decimal, 80000005");
    GraphSeries s;
    ASSERT_TRUE(parseListItem(MakeSeriesItem(10, "Hex", 0xF0CAA6), s));
    EXPECT_EQ(s.column, 10);
    EXPECT_EQ(s.type, gvHex);
    EXPECT_EQ(s.color, 0xF0CAA6u);
}

TEST(ParseListItem, NamedSeriesReadBackAndOldItemsReadTheSame) {
    struct Row {
        const char* item;
        bool ok;
        GraphSeries want;
    };
    const Row rows[] = {
        {"Key T, Float, 0000FF", true, {-1, gvFloat, 0x0000FF, "T"}},
        {"Key temp_2, Decimal, 00FF00", true, {-1, gvDecimal, 0x00FF00, "temp_2"}},
        {"Key , Float, 0000FF", false, {}},
        {"Key a=b, Float, 0000FF", false, {}},
        // Without the "Key " in front, the digits are a column as they always were.
        {"KeyT2, Float, 0000FF", true, {2, gvFloat, 0x0000FF, ""}},
        {"Col2, Float, 0000FF", true, {2, gvFloat, 0x0000FF, ""}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.item);
        GraphSeries s{7, -1, 0xDEAD, "old"};
        ASSERT_EQ(parseListItem(r.item, s), r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(s.column, r.want.column);
        EXPECT_EQ(s.type, r.want.type);
        EXPECT_EQ(s.color, r.want.color);
        EXPECT_EQ(s.key, r.want.key);
    }
    EXPECT_EQ(MakeNamedSeriesItem("H", "Float", 0xF0CAA6), "Key H, Float, F0CAA6");
}

TEST(ExtractNamedValue, KeyEqualsOrColonValue) {
    struct Row {
        const char* line;
        const char* key;
        int type;
        std::optional<double> want;
    };
    const Row rows[] = {
        {"T=23.5;H=41.2;P=1013.1", "T", gvFloat, 23.5},
        {"T=23.5;H=41.2;P=1013.1", "H", gvFloat, 41.2},
        {"T=23.5;H=41.2;P=1013.1", "P", gvFloat, 1013.1},
        {"T:23.5,H:41.2", "H", gvFloat, 41.2},
        {"T:23.5,H:41.2", "T", gvFloat, 23.5},
        {"temp = -4.25 hum = 80", "hum", gvDecimal, 80},
        {"temp = -4.25 hum = 80", "temp", gvFloat, -4.25},
        {"a:1\tb:2", "b", gvDecimal, 2},
        {"HT=5;T=6", "T", gvFloat, 6},   // not the end of a longer name
        {"T2=5;T=6", "T", gvFloat, 6},   // nor its start
        {"T=1F|x", "T", gvHex, 31},
        {"T=", "T", gvFloat, std::nullopt},
        {"T=abc", "T", gvFloat, std::nullopt},
        {"H=1", "T", gvFloat, std::nullopt},
        {"T 23", "T", gvFloat, std::nullopt},
        {"t=1", "T", gvFloat, std::nullopt}, // names keep their case
    };
    const GraphNumberFormat fmt;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.line) + " / " + r.key);
        double v = -99;
        GraphSeries series{-1, r.type, 0, r.key};
        ASSERT_EQ(ExtractSeriesValue(r.line, series, fmt, v), r.want.has_value());
        if (r.want) EXPECT_DOUBLE_EQ(v, *r.want);
    }
    // With the comma as decimal separator it belongs to the value.
    GraphNumberFormat comma;
    comma.decimalSeparator = ',';
    comma.thousandsSeparator = '.';
    double v = 0;
    ASSERT_TRUE(ExtractNamedValue("T=23,5;H=41,2", "H", gvFloat, comma, v));
    EXPECT_DOUBLE_EQ(v, 41.2);
}

TEST(ExtractValue, ColumnsAndConversions) {
    struct Row {
        const char* line;
        int column;
        int type;
        std::optional<double> want;
    };
    const Row rows[] = {
        {"10;20", 0, gvDecimal, 10},
        {"10;20", 1, gvHex, 32},
        {"10;20", 1, gvDecimal, 20},
        {"10;20", 2, gvDecimal, std::nullopt},
        // The last field keeps the separators in front of it.
        {"12;;34", 1, gvDecimal, std::nullopt},
        {"12;;34;56", 1, gvDecimal, 34},
        {"12;;34;56", 2, gvDecimal, 56},
        {"12 ;; 34 ; 56", 2, gvDecimal, std::nullopt},
        {"  12;34", 0, gvDecimal, 12},
        {";;12;34", 0, gvDecimal, 12},
        {"T=23.5;H=41", 0, gvFloat, std::nullopt},
        {"T=23.5;H=41", 1, gvDecimal, std::nullopt},
        {"12 34.5 99", 1, gvFloat, 34.5},
        {"12 34.5 99", 2, gvDecimal, 99},
        {"12 34.5 99", 0, gvFloat, 12},
        {"12 34.5 99", 1, gvDecimal, std::nullopt},
        {"a\tb|c*d#e\"f(g)h[i]j:k/l!m?n\\o_p^q 7", 17, gvDecimal, 7},
        {"1,2", 1, gvDecimal, 2},
        {"x=5", 0, gvDecimal, std::nullopt},
        {"", 0, gvDecimal, std::nullopt},
        {"5;", 1, gvDecimal, std::nullopt},
        // Decimal: the signed 32-bit range, base prefixes, all 32 bits in other bases.
        {"2147483647", 0, gvDecimal, 2147483647.0},
        {"2147483648", 0, gvDecimal, std::nullopt},
        {"-2147483648", 0, gvDecimal, -2147483648.0},
        {"-2147483649", 0, gvDecimal, std::nullopt},
        {"+15", 0, gvDecimal, 15},
        {"$FF", 0, gvDecimal, 255},
        {"0x10", 0, gvDecimal, 16},
        {"x10", 0, gvDecimal, 16},
        {"%101", 0, gvDecimal, 5},
        {"&17", 0, gvDecimal, 15},
        {"$FFFFFFFF", 0, gvDecimal, -1},
        {"-$10", 0, gvDecimal, -16},
        {"12a", 0, gvDecimal, std::nullopt},
        {"-", 0, gvDecimal, std::nullopt},
        // Hex: digits only, at most eight after leading zeros.
        {"FFFFFFFF", 0, gvHex, -1},
        {"0000000FFFFFFFF", 0, gvHex, -1},
        {"1FFFFFFFF", 0, gvHex, std::nullopt},
        {"7fffffff", 0, gvHex, 2147483647.0},
        {"-1", 0, gvHex, std::nullopt},
        {"0x1F", 0, gvHex, std::nullopt},
        {"$1F", 0, gvHex, std::nullopt},
        // Float.
        {"-1.5e3", 0, gvFloat, -1500},
        {"+.5", 0, gvFloat, 0.5},
        {"7.", 0, gvFloat, 7},
        {"1e", 0, gvFloat, std::nullopt},
        {"1.2.3", 0, gvFloat, std::nullopt},
        {"1e-999", 0, gvFloat, 0},
        // Values the chart cannot scale by are skipped like text.
        {"1e999", 0, gvFloat, std::nullopt},
        {"-1e999", 0, gvFloat, std::nullopt},
        {"nan", 0, gvFloat, std::nullopt},
        {"inf", 0, gvFloat, std::nullopt},
        {"0x1p3", 0, gvFloat, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.line << " col " << r.column << " type " << r.type);
        EXPECT_EQ(extract(r.line, r.column, r.type), r.want);
    }
}

TEST(ExtractValue, CommaLocale) {
    // The full stop separates fields and the comma is the decimal separator.
    EXPECT_EQ(extract("23,5;41", 0, gvFloat, kComma), 23.5);
    EXPECT_EQ(extract("23.5", 0, gvFloat, kComma), 23);
    EXPECT_EQ(extract("23.5", 1, gvDecimal, kComma), 5);
    EXPECT_EQ(extract("1,5e2 9", 0, gvFloat, kComma), 150);
    // A last field keeps a leading full stop, which turns into the comma and
    // then into a second decimal separator.
    EXPECT_EQ(extract("1 ..5", 1, gvFloat, kComma), std::nullopt);
    EXPECT_EQ(extract("1 ,5", 1, gvFloat, kComma), 0.5);
    // The same texts with the full stop as decimal separator.
    EXPECT_EQ(extract("23,5;41", 0, gvFloat, kDot), 23);
    EXPECT_EQ(extract("23.5", 0, gvFloat, kDot), 23.5);
    // A thousands separator inside a field makes a float fail.
    const GraphNumberFormat apostrophe{'.', '\''};
    EXPECT_EQ(extract("1'000.5", 0, gvFloat, apostrophe), std::nullopt);
    EXPECT_EQ(extract("1000.5", 0, gvFloat, apostrophe), 1000.5);
    EXPECT_EQ(GraphSeparators(kComma).right(1), ".");
    EXPECT_EQ(GraphSeparators(kDot).right(1), ",");
}

// Short decimals are read by exact arithmetic; they must come out as the
// full 80-bit read of the same text gives them.
TEST(ReadFloatField, MatchesAFullRead) {
    QRandomGenerator rng(5);
    const auto fullRead = [](const QByteArray& text) {
        long double wide = 0;
        const char* b = text.constData();
        const bool negative = *b == '-';
        std::from_chars(b + (negative ? 1 : 0), b + text.size(), wide);
        return double(negative ? -wide : wide);
    };
    for (int n = 0; n < 200000; ++n) {
        QByteArray text;
        if (rng.bounded(2)) text += '-';
        const int before = int(rng.bounded(12));
        const int after = int(rng.bounded(14));
        for (int i = 0; i < before; ++i)
            text += char('0' + rng.bounded(10));
        if (after || !before) text += '.';
        for (int i = 0; i < std::max(after, before ? 0 : 1); ++i)
            text += char('0' + rng.bounded(10));
        if (rng.bounded(3) == 0) text += 'e' + QByteArray::number(int(rng.bounded(80)) - 40);
        double v = 0;
        ASSERT_TRUE(ReadFloatField(text, kDot, v)) << text.toStdString();
        ASSERT_EQ(v, fullRead(text)) << text.toStdString();
    }
    // Long mantissas and far exponents take the full read.
    double v = 0;
    ASSERT_TRUE(ReadFloatField("12345678901234567890123.5e-3", kDot, v));
    EXPECT_DOUBLE_EQ(v, 12345678901234567890.1235);
    ASSERT_TRUE(ReadFloatField("0.000000000000000000000000000000000000000025", kDot, v));
    EXPECT_DOUBLE_EQ(v, 2.5e-41);
}

// The one-pass field cut agrees with the text helper's tokenizer on lines
// made of separators, spaces, control bytes and digits.
TEST(ExtractValue, AgreesWithNextField) {
    const QByteArray alphabet("0123456789 ;;,..\t\x01\r-+$e");
    QRandomGenerator rng(7);
    for (const GraphNumberFormat& fmt : {kDot, kComma}) {
        for (int n = 0; n < 4000; ++n) {
            QByteArray line;
            const int len = int(rng.bounded(14));
            for (int i = 0; i < len; ++i)
                line += alphabet[int(rng.bounded(int(alphabet.size())))];
            for (int column = 0; column < 5; ++column) {
                const std::optional<QByteArray> field = referenceField(line, column, fmt);
                std::optional<double> want;
                if (field) {
                    qint32 i = 0;
                    if (ReadInt32(*field, i)) want = i;
                }
                ASSERT_EQ(extract(line, column, gvDecimal, fmt), want)
                    << '"' << line.toStdString() << "\" column " << column;
                std::optional<double> wantFloat;
                double f = 0;
                if (field && ReadFloatField(*field, fmt, f)) wantFloat = f;
                ASSERT_EQ(extract(line, column, gvFloat, fmt), wantFloat)
                    << '"' << line.toStdString() << "\" column " << column;
            }
        }
    }
}

} // namespace
