/*
 * Turns one received line of text into one number for a graph series. parseListItem reads a series
 * description into a GraphSeries, and ExtractSeriesValue then picks the text by key or by column
 * and hands it to the converter for the series' type. Every step reports failure by returning
 * false and writes its result only on success, so a caller's old value survives a bad line. The
 * number format decides both where fields are cut and how floats are read, so both steps must get
 * the same one. No state is kept between calls except lookup tables built on first use.
 */
#include "core/graph/graphparse.h"

#include "core/text/stringgrid.h"

#include <QLocale>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace {

// The underscore cuts columns here, although isNameChar counts it as part of a name in keyed
// lookups.
const char kFixedSeparators[] = " ;:/!?\\_^|*#\"()[]\t";

using SeparatorTable = std::array<bool, 256>;

// Both tables are built once and live until exit, so the returned reference stays valid. Indexing
// goes through uchar because a plain char may be negative.
const SeparatorTable& separatorTable(char extra) {
    static const auto make = [](char e) {
        SeparatorTable t{};
        for (const char* c = kFixedSeparators; *c; ++c)
            t[uchar(*c)] = true;
        t[uchar(e)] = true;
        return t;
    };
    static const SeparatorTable withComma = make(',');
    static const SeparatorTable withStop = make('.');
    return extra == '.' ? withStop : withComma;
}

inline bool isCtrl(char c) {
    return uchar(c) <= 32;
}

// The field `column` as repeated NextField calls (skip leading separators,
// merge runs) cut it, in one pass and without copies: the end of the text
// stays where the first trim put it, and a last field is the trimmed rest
// with its leading separators. False when the line has fewer fields.
bool fieldAt(QByteArrayView line, int column, const SeparatorTable& sep, QByteArrayView& field) {
    const char* s = line.data();
    qsizetype end = line.size();
    while (end > 0 && isCtrl(s[end - 1]))
        --end;
    qsizetype pos = 0;
    for (int i = 0;; ++i) {
        qsizetype a = pos;
        while (a < end && isCtrl(s[a]))
            ++a;
        qsizetype b = a;
        while (b < end && sep[uchar(s[b])])
            ++b;
        qsizetype p = b;
        while (p < end && !sep[uchar(s[p])])
            ++p;
        // Reaching the end means this is the last field. For "12;" column 1 is an empty view with
        // a true result; the converters then refuse the empty text.
        if (p >= end) {
            if (i != column) return false;
            field = a < end ? line.sliced(a, end - a) : QByteArrayView();
            return true;
        }
        if (i == column) {
            qsizetype e = p;
            while (b < e && isCtrl(s[b]))
                ++b;
            while (e > b && isCtrl(s[e - 1]))
                --e;
            field = line.sliced(b, e - b);
            return true;
        }
        // Steps over the one separator that ended this field; the rest of a run is skipped at the
        // start of the next round.
        pos = p + 1;
    }
}

// 99 is above every base in use, so callers need only the test against their base. Letters past F
// give 16 or more and fail the same way.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// 10^27 = 2^27 * 5^27 and 5^27 < 2^63: every power up to it is exact in the
// 64-bit mantissa of long double.
constexpr int kExactPowers = 27;

// k is not checked: it must lie in 0 to kExactPowers, which the scale test in ReadFloatField
// ensures.
long double exactPower10(int k) {
    static const auto table = [] {
        std::array<long double, kExactPowers + 1> t{};
        t[0] = 1;
        for (int i = 1; i <= kExactPowers; ++i)
            t[size_t(i)] = t[size_t(i - 1)] * 10;
        return t;
    }();
    return table[size_t(k)];
}

char singleByte(const QString& s) {
    return s.size() == 1 && s[0].unicode() < 256 ? char(s[0].unicode()) : 0;
}

} // namespace

// The decimal separator never ends up 0. The thousands separator may, and ReadFloatField then
// skips its check for it.
GraphNumberFormat GraphNumberFormat::fromLocale() {
    const QLocale locale;
    GraphNumberFormat f;
    f.decimalSeparator = singleByte(locale.decimalPoint());
    if (!f.decimalSeparator) f.decimalSeparator = '.';
    f.thousandsSeparator = singleByte(locale.groupSeparator());
    return f;
}

QByteArray GraphSeparators(const GraphNumberFormat& fmt) {
    return QByteArray(kFixedSeparators) + fmt.extraSeparator();
}

// parseListItem must be able to read this back: it knows the type by the first three letters of
// its name and takes six colour digits. The padding does not shorten, so a colour above FFFFFF
// would come out longer.
QByteArray MakeSeriesItem(qint64 column, const QByteArray& typeName, quint32 color) {
    return "Col" + IntToStrPadded(0, column) + ", " + typeName + ", " +
           QByteArray::number(color, 16).toUpper().rightJustified(6, '0');
}

QByteArray MakeNamedSeriesItem(const QByteArray& key, const QByteArray& typeName, quint32 color) {
    return "Key " + key + ", " + typeName + ", " +
           QByteArray::number(color, 16).toUpper().rightJustified(6, '0');
}

// A comma could end the name early when the item is split at ", ", and '=' or ':' marks the start
// of the value in a line.
bool IsSeriesKey(QByteArrayView key) {
    if (key.isEmpty() || key.size() > 32) return false;
    for (char c : key)
        if (isCtrl(c) || c == '=' || c == ':' || c == ',' || c == ';') return false;
    return true;
}

bool parseListItem(const QByteArray& item, GraphSeries& series) {
    // Positions count from 1 and 0 means not found. In "Key T, Float, 0000FF" p is 6, so the key
    // is the one byte at index 4 and the rest starts at index 7 with "Float".
    int p = PosFrom(", ", item, false, 1);
    if (p == 0) return false;
    qint32 column = 0;
    QByteArray key;
    // Items before names had only "Col<n>"; a digit in a name counts for nothing.
    if (item.startsWith("Key ")) {
        key = item.mid(4, p - 1 - 4);
        if (!IsSeriesKey(key)) return false;
        column = -1;
    } else if (!ReadInt32(DigitsOnly(item.left(p - 1)), column)) {
        return false;
    }
    QByteArray rest = item.mid(p + 1);
    const QByteArray kind = LowerCaseExt(rest.left(3));
    const int type = kind == "hex" ? gvHex : kind == "flo" ? gvFloat : gvDecimal;
    p = PosFrom(", ", rest, false, 1);
    if (p == 0) return false;
    rest = rest.mid(p + 1);
    qint32 color = 0;
    // The '$' makes ReadInt32 take the digits as hex, so "0000FF" gives 255. Text after the sixth
    // digit is ignored.
    if (!ReadInt32('$' + rest.left(6), color)) return false;
    series = {column, type, quint32(color), key};
    return true;
}

namespace {
// Hex goes through a signed 32-bit number, so the field FFFFFFFF is plotted as -1. An unknown type
// is read as an integer.
bool convertField(QByteArrayView field, int type, const GraphNumberFormat& fmt, double& value) {
    qint32 n = 0;
    switch (type) {
    case gvHex:
        if (!ReadHexField(field, n)) return false;
        value = n;
        return true;
    case gvFloat:
        return ReadFloatField(field, fmt, value);
    default:
        if (!ReadInt32(field, n)) return false;
        value = n;
        return true;
    }
}

bool isNameChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
} // namespace

bool ExtractValue(const QByteArray& line, int column, int type, const GraphNumberFormat& fmt,
                  double& value) {
    if (column < 0) return false;
    QByteArrayView field;
    if (!fieldAt(line, column, separatorTable(fmt.extraSeparator()), field)) return false;
    return convertField(field, type, fmt, value);
}

bool ExtractNamedValue(const QByteArray& line, QByteArrayView key, int type,
                       const GraphNumberFormat& fmt, double& value) {
    // An empty key has no front() to look at in the loop below.
    if (key.isEmpty()) return false;
    const char* s = line.constData();
    const qsizetype n = line.size();
    const auto blank = [&](qsizetype& p) {
        while (p < n && (s[p] == ' ' || s[p] == '\t'))
            ++p;
    };
    // A rejected match moves the search on by one byte. In "HT=40;T=23" the T at index 1 belongs
    // to HT, so the one at index 6 gives 23. The first match followed by '=' or ':' decides: if
    // its value does not convert, later ones are not tried.
    for (qsizetype at = line.indexOf(key); at >= 0; at = line.indexOf(key, at + 1)) {
        // "T" is not the end of "HT", nor its start ("T2=").
        if (at > 0 && isNameChar(s[at - 1]) && isNameChar(key.front())) continue;
        qsizetype p = at + key.size();
        blank(p);
        if (p >= n || (s[p] != '=' && s[p] != ':')) continue;
        ++p;
        blank(p);
        qsizetype e = p;
        while (e < n && !isCtrl(s[e]) && s[e] != ';' && s[e] != '|' && s[e] != '&' &&
               (s[e] != ',' || fmt.decimalSeparator == ','))
            ++e;
        return convertField(line.sliced(p, e - p), type, fmt, value);
    }
    return false;
}

bool ExtractSeriesValue(const QByteArray& line, const GraphSeries& series,
                        const GraphNumberFormat& fmt, double& value) {
    if (!series.key.isEmpty()) return ExtractNamedValue(line, series.key, series.type, fmt, value);
    return ExtractValue(line, series.column, series.type, fmt, value);
}

bool ReadInt32(QByteArrayView text, qint32& value) {
    const char* s = text.data();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int base = 10;
    if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && s[i] == '0' && s[i + 1] == 'x') {
        base = 16;
        i += 2;
    } else if (i < n && s[i] == '%') {
        base = 2;
        ++i;
    } else if (i < n && s[i] == '&') {
        base = 8;
        ++i;
    }
    // A sign or prefix without digits is no number.
    if (i >= n) return false;
    // A negative decimal may reach 2147483648, one more than a positive one. Testing after each
    // digit keeps mag within 32 bits before the next multiplication, so 64 bits cannot overflow.
    const quint64 limit = base != 10 ? 0xFFFFFFFFull : negative ? 0x80000000ull : 0x7FFFFFFFull;
    quint64 mag = 0;
    for (; i < n; ++i) {
        const int d = digitValue(s[i]);
        if (d >= base) return false;
        mag = mag * quint64(base) + quint64(d);
        if (mag > limit) return false;
    }
    // Other bases give the 32-bit pattern, read as signed.
    const quint32 bits = quint32(mag);
    // Negating the unsigned pattern avoids signed overflow at -2147483648. "$FFFFFFFF" gives -1
    // and "-$1" does too.
    value = qint32(negative ? 0u - bits : bits);
    return true;
}

bool ReadHexField(QByteArrayView field, qint32& value) {
    // The "$" in front leaves no room for spaces, a sign or another prefix.
    if (field.isEmpty()) return false;
    // The limit is on the magnitude, not the length, so leading zeros are free.
    quint64 mag = 0;
    for (char c : field) {
        const int d = digitValue(c);
        if (d >= 16) return false;
        mag = mag * 16 + quint64(d);
        if (mag > 0xFFFFFFFFull) return false;
    }
    value = qint32(quint32(mag));
    return true;
}

bool ReadFloatField(QByteArrayView field, const GraphNumberFormat& fmt, double& value) {
    const char dec = fmt.decimalSeparator;
    const char extra = fmt.extraSeparator();
    QVarLengthArray<char, 64> f(field.begin(), field.end());
    // Runs before the thousands check, so with '.' as decimal separator "1,234" is 1.234, and
    // "1,234.5" fails on its second point.
    for (char& c : f)
        if (c == extra) c = dec;
    const auto contains = [&f](char c) { return std::find(f.begin(), f.end(), c) != f.end(); };
    if (fmt.thousandsSeparator && fmt.thousandsSeparator != dec && contains(fmt.thousandsSeparator))
        return false;
    // A '.' left here is not the decimal separator and would be mistaken for the point after the
    // next step.
    if (dec != '.' && contains('.')) return false;
    if (const auto at = std::find(f.begin(), f.end(), dec); at != f.end()) *at = '.';
    qsizetype b = 0;
    qsizetype e = f.size();
    while (b < e && f[b] == ' ')
        ++b;
    while (e > b && f[e - 1] == ' ')
        --e;
    const char* s = f.data() + b;
    const char* end = f.data() + e;

    // [sign] digits [. digits] [(E|e) [sign] digits], with a digit somewhere
    // in the mantissa; the parser below would take more (inf, nan, hex).
    const char* p = s;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const char* number = p;
    int mantissaDigits = 0;
    int significant = 0; // digits from the first non-zero one on
    int fraction = 0;    // significant digits after the point
    quint64 mantissa = 0;
    // For "0.0075" the two zeros after the point and the digits 7 and 5 give mantissa 75 and
    // fraction 4, hence 75 / 10^4. Nineteen digits always fit in the 64-bit mantissa.
    const auto digit = [&](bool afterPoint) {
        ++mantissaDigits;
        if (significant == 0 && *p == '0') {
            if (afterPoint) ++fraction; // 0.007: the zeros still scale
            return;
        }
        // Past 19 digits the full read below takes over.
        if (++significant <= 19) {
            mantissa = mantissa * 10 + quint64(*p - '0');
            if (afterPoint) ++fraction;
        }
    };
    while (p < end && *p >= '0' && *p <= '9')
        digit(false), ++p;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && *p >= '0' && *p <= '9')
            digit(true), ++p;
    }
    if (mantissaDigits == 0) return false;
    int exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p < end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
        const char* digits = p;
        while (p < end && *p >= '0' && *p <= '9') {
            // The cap keeps a long exponent from overflowing int and is still far beyond what a
            // double can hold.
            exponent = std::min(exponent * 10 + (*p - '0'), 100000);
            ++p;
        }
        if (p == digits) return false;
        if (negativeExponent) exponent = -exponent;
    }
    if (p != end) return false;

    long double wide = 0;
    // "1.5e3" has mantissa 15, fraction 1 and exponent 3, so scale is 2 and the result 15 * 100.
    const int scale = exponent - fraction;
    if (significant <= 19 && scale >= -kExactPowers && scale <= kExactPowers) {
        // Mantissa and power of ten are exact in 64 bits, so one rounded
        // operation gives what a full 80-bit read gives.
        const long double m = static_cast<long double>(mantissa);
        wide = scale >= 0 ? m * exactPower10(scale) : m / exactPower10(-scale);
    } else {
        // Starts after the sign, because from_chars does not accept a '+'; the sign is put back
        // below.
        const auto r = std::from_chars(number, end, wide, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != end) return false;
    }
    // Narrowing can turn a finite long double into infinity, so the finite test has to come after
    // it.
    const double v = double(negative ? -wide : wide);
    // One infinite point would flatten every later scale.
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}
