/*
 * Does the number and text work behind an edit, a progress bar and a list box as plain functions;
 * nothing is kept between calls but the three numbers of a ProgressRange. For the edit, filterKey
 * judges one character by mode and column, validateText runs that same filter over a whole text
 * before limiting and formatting it, and EditTextAsInteger reads a text as a number. For the bar,
 * ProgressFraction yields the share that the fill functions turn into pixel edges. For the list,
 * an item is cut at its separator into cells whose offsets add up from the left.
 */
#include "core/paint/widgetmath.h"

#include <QLocale>
#include <cmath>
#include <limits>

// NaN becomes 0, and values at or beyond the 64-bit limits stop at the limit, so the final cast
// cannot overflow. Halves go to the even neighbour: 2.5 has the even floor 2 and stays 2, while
// 3.5 has the odd floor 3 and becomes 4.
qint64 RoundHalfEven(long double v) {
    if (std::isnan(v)) return 0;
    constexpr long double lo = static_cast<long double>(std::numeric_limits<qint64>::min());
    constexpr long double hi = static_cast<long double>(std::numeric_limits<qint64>::max());
    if (v <= lo) return std::numeric_limits<qint64>::min();
    // Must be >= and not >: where long double is no wider than double, hi rounds up to 2^63, which
    // no longer fits the cast below.
    if (v >= hi) return std::numeric_limits<qint64>::max();
    long double f = std::floor(v);
    const long double diff = v - f;
    // fmod keeps the sign of f, so an odd negative floor gives -1; hence the test against 0 and
    // not 1. For -2.5 the floor is -3, which is odd, and the result is -2.
    if (diff > 0.5L || (diff == 0.5L && std::fmod(f, 2.0L) != 0)) f += 1;
    return static_cast<qint64>(f);
}

namespace {

constexpr QChar kBackspace(8);
constexpr QChar kReturn(13);

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c) {
    return isDigit(c) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

bool isSign(QChar c) {
    return c == QLatin1Char('+') || c == QLatin1Char('-');
}

// Saturating truncation, so a bound beyond 64 bits cannot overflow.
qint64 truncToInt64(long double v) {
    if (std::isnan(v)) return 0;
    return RoundHalfEven(std::trunc(v));
}

// Digits of a non-negative value in base 16 or 2, read without overflow so
// that any length compares correctly against the bounds.
long double radixValue(const QString& text, int radix) {
    long double v = 0;
    for (QChar c : text) {
        const int d = c.isDigit() ? c.digitValue() : (c.toUpper().unicode() - 'A' + 10);
        // A digit value outside the radix ends the reading and keeps what came before it: "12" in
        // base 2 reads as 1.
        if (d < 0 || d >= radix) break;
        v = v * radix + d;
    }
    return v;
}

// The fraction is dropped and a negative bound becomes 0, since these modes have no sign: 255.9 in
// base 16 gives "FF", and -5 gives "0".
QString radixText(long double bound, int radix) {
    const qint64 v = truncToInt64(bound);
    const QString digits = QString::number(static_cast<quint64>(v < 0 ? 0 : v), radix);
    return digits.toUpper();
}

// A decimal integer, optionally signed. More digits than 64 bits hold give
// the nearest limit, as a number that large is still a large number.
bool parseInteger(const QString& text, qint64* value) {
    bool ok = false;
    *value = text.toLongLong(&ok);
    if (ok) return true;
    // toLongLong fails both for text that is no number and for one too large, so the characters
    // are checked again to tell the two apart. Twenty nines end as the highest 64-bit value.
    const QString t = text.trimmed();
    // 1 when there is a sign to skip, else 0. A lone sign or an empty text then has no digits left
    // and is rejected by the size test.
    const qsizetype first = t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-'));
    if (t.size() <= first) return false;
    for (qsizetype i = first; i < t.size(); ++i)
        if (!isDigit(t.at(i))) return false;
    *value = t.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                            : std::numeric_limits<qint64>::max();
    return true;
}

QString withSeparator(QString text, QChar decimalSeparator) {
    return text.replace(QLatin1Char('.'), decimalSeparator);
}

} // namespace

// Backspace and return pass in every mode. A sign passes at column 1 alone, and the Float
// separator from column 2 on, so ".5" loses its point while "-.5" keeps it.
QChar filterKey(EditMode mode, QChar key, int column, QChar decimalSeparator) {
    if (mode == EditMode::Text) return key;
    const bool control = key == kBackspace || key == kReturn;
    bool ok = false;
    switch (mode) {
    case EditMode::Numeric:
        ok = control || isDigit(key) || (isSign(key) && column == 1);
        break;
    case EditMode::Float:
        ok = control || isDigit(key) || (isSign(key) && column == 1) ||
             (key == decimalSeparator && column > 1);
        break;
    case EditMode::Hex:
        ok = control || isHexDigit(key);
        break;
    case EditMode::Binary:
        ok = control || key == QLatin1Char('0') || key == QLatin1Char('1');
        break;
    case EditMode::Text:
        ok = true;
        break;
    }
    // A rejected key comes back as the null character, which validateText tests with isNull().
    return ok ? key : QChar();
}

QString validateText(const EditRules& r, const QString& text) {
    if (r.mode == EditMode::Text) return text;
    // Columns count in the incoming text, not in the filtered one. In "x-5" the minus stands at
    // column 2 and is dropped along with the x, leaving "5".
    QString t;
    for (int i = 0; i < text.size(); ++i)
        if (!filterKey(r.mode, text[i], i + 1, r.decimalSeparator).isNull()) t.append(text[i]);
    // Limits apply when the maximum is truly above the minimum; equal or swapped bounds switch
    // them off.
    const bool bounded = r.valueRange && r.valueMax > r.valueMin;

    switch (r.mode) {
    case EditMode::Numeric: {
        qint64 v = 0;
        // Text that does not parse, such as an empty one or a lone sign, stays as it is in this
        // mode. Text too long for 64 bits parses as the nearest limit and so still meets the
        // bounds.
        if (bounded && parseInteger(t, &v)) {
            if (v > r.valueMax)
                t = QString::number(truncToInt64(r.valueMax));
            else if (v < r.valueMin)
                t = QString::number(truncToInt64(r.valueMin));
        }
        break;
    }
    case EditMode::Float: {
        bool ok = false;
        double v = QString(t).replace(r.decimalSeparator, QLatin1Char('.')).toDouble(&ok);
        // A text that is no number counts as 0, so the field always ends up
        // holding a number.
        bool rewrite = !ok || !std::isfinite(v);
        if (rewrite) v = 0;
        // Runs after the fallback to 0, so the fallback is limited as well: an empty text with the
        // range 5 to 10 and two decimals becomes 0, then 5, and ends as "5.00".
        if (bounded) {
            if (v > r.valueMax) {
                v = r.valueMax;
                rewrite = true;
            } else if (v < r.valueMin) {
                v = r.valueMin;
                rewrite = true;
            }
        }
        // With decimals the number is formatted anew each time, so 3.14159 at two decimals becomes
        // "3.14". Without them the typed text stays unless its value had to change; then the
        // shortest text that reads back as the same double is written.
        if (r.decimals > 0)
            t = withSeparator(QString::number(v, 'f', r.decimals), r.decimalSeparator);
        else if (rewrite)
            t = withSeparator(QString::number(v, 'g', QLocale::FloatingPointShortest),
                              r.decimalSeparator);
        break;
    }
    case EditMode::Hex:
    case EditMode::Binary: {
        const int radix = r.mode == EditMode::Hex ? 16 : 2;
        // An empty Hex text becomes "0" and then meets the limits, while an empty Binary text
        // stays empty and skips them.
        if (r.mode == EditMode::Hex && t.isEmpty()) t = QStringLiteral("0");
        if (bounded && !t.isEmpty()) {
            // With a maximum of 255, "1FF" reads as 511 and is replaced by "FF". A text within the
            // limits keeps its leading zeros and letter case.
            const long double v = radixValue(t, radix);
            if (v > r.valueMax)
                t = radixText(r.valueMax, radix);
            else if (v < r.valueMin)
                t = radixText(r.valueMin, radix);
        }
        break;
    }
    case EditMode::Text:
        break;
    }
    return t;
}

// Float cuts toward zero, so -2.7 gives -2. Numeric and Text share the parser that stops at the
// 64-bit limits.
qint64 EditTextAsInteger(EditMode mode, const QString& text, QChar decimalSeparator) {
    bool ok = false;
    switch (mode) {
    case EditMode::Numeric:
    case EditMode::Text: {
        qint64 v = 0;
        return parseInteger(text, &v) ? v : 0;
    }
    case EditMode::Float: {
        const double v = QString(text).replace(decimalSeparator, QLatin1Char('.')).toDouble(&ok);
        return ok ? truncToInt64(v) : 0;
    }
    case EditMode::Hex: {
        // Read as unsigned so that all 64 bits can be used: sixteen F digits give -1 after the
        // cast. A longer value that overflows gives 0.
        const quint64 v = text.toULongLong(&ok, 16);
        return ok ? static_cast<qint64>(v) : 0;
    }
    case EditMode::Binary: {
        quint64 v = 0;
        for (QChar c : text) {
            // The first character other than 0 or 1 ends the reading and keeps the bits so far:
            // "101x1" gives 5. Beyond 64 digits the leading bits are shifted out.
            if (c != QLatin1Char('0') && c != QLatin1Char('1')) break;
            v = (v << 1) | (c == QLatin1Char('1') ? 1u : 0u);
        }
        return static_cast<qint64>(v);
    }
    }
    return 0;
}

// The new bound wins and the other two values give way. From 0, 100 and 66, a maximum of 50 pulls
// the position to 50, and one of -10 pulls the minimum and the position to -10.
bool ProgressRange::setMax(long double v) {
    if (v == max) return false;
    max = v;
    if (v < min) min = v;
    if (v < position) position = v;
    return true;
}

// Mirrors setMax by pushing upwards: from 0, 100 and 66, a minimum of 80 lifts the position to 80,
// and one of 120 lifts the maximum and the position to 120.
bool ProgressRange::setMin(long double v) {
    if (v == min) return false;
    min = v;
    if (v > max) max = v;
    if (v > position) position = v;
    return true;
}

bool ProgressRange::setPosition(long double v) {
    const long double old = position;
    position = v;
    if (position > max) position = max;
    if (position < min) position = min;
    // Compares after limiting, so asking for 150 while already at a maximum of 100 reports no
    // change.
    return position != old;
}

double ProgressFraction(long double min, long double max, long double position, int steps) {
    const long double span = max - min;
    // An empty range would divide by zero and counts as unfilled. The negated test also sends a
    // NaN position to 0.
    if (span == 0 || !(position > min)) return 0;
    // Extended precision until the snap, so an exact half step stays a half.
    long double f = (position - min) / std::fabs(span);
    // At 10 steps, 0.66 becomes 6.6, rounds to 7 and gives 0.7. An exact half goes to the even
    // step: 0.625 of 4 steps is 2.5 and gives 2 steps, or 0.5.
    if (steps > 0) f = static_cast<long double>(RoundHalfEven(steps * f)) / steps;
    const double out = static_cast<double>(f);
    return std::isfinite(out) ? out : 0;
}

int ProgressFillRight(int width, double fraction) {
    return static_cast<int>(RoundHalfEven(static_cast<double>(width) * fraction));
}

// Measured from the top, so the share is inverted: a fraction of 0 gives the full height and 1
// gives 0. A height of 200 at 0.7 gives 60.
int ProgressFillTop(int height, double fraction) {
    return static_cast<int>(RoundHalfEven(static_cast<double>(height) * (1.0 - fraction)));
}

// Each mark is rounded from its exact place rather than added to the previous one, so rounding
// errors do not pile up: a length of 100 in 3 steps gives 33 and 67. steps must not be 0.
int ProgressStepMark(int length, int steps, int i) {
    return static_cast<int>(RoundHalfEven(static_cast<double>(length) / steps * i));
}

// The order matters, as each marker is sought in what the one before it left. With "!" to disable,
// "#" to end and "|" to begin, "!10|Ten#x" becomes "10|Ten#x", then "10|Ten", then "Ten". Empty
// markers are skipped because an empty string matches at the start of any text.
ListItemView ApplyItemMarkers(const QString& item, const QString& disableString,
                              const QString& hideEndAfterString, const QString& hideBeginToString) {
    ListItemView v{item, false};
    if (!disableString.isEmpty() && v.text.startsWith(disableString)) {
        v.text.remove(0, disableString.size());
        v.disabled = true;
    }
    if (!hideEndAfterString.isEmpty()) {
        const qsizetype p = v.text.indexOf(hideEndAfterString);
        if (p >= 0) v.text.truncate(p);
    }
    if (!hideBeginToString.isEmpty()) {
        const qsizetype p = v.text.indexOf(hideBeginToString);
        if (p >= 0) v.text.remove(0, p + hideBeginToString.size());
    }
    return v;
}

// For "a|b|c" with widths {50} and a default of 30, "a" starts at 1 with the clip box 0 to 48 and
// its line at 49, "b" starts at 50 with its line at 79, and "c" starts at 80.
QList<ColumnCell> LayoutColumns(const QString& text, const QString& separator,
                                const QList<int>& widths, int defaultWidth) {
    QList<ColumnCell> cells;
    QString rest = text;
    int x = 0;
    for (int c = 0;; ++c) {
        // An empty separator would match at 0 on every pass and remove nothing, so the loop would
        // not end.
        const qsizetype p = separator.isEmpty() ? -1 : rest.indexOf(separator);
        if (p < 0) {
            ColumnCell last;
            last.text = rest;
            last.textX = x;
            // x is not advanced for the remainder, so its line falls on that of the cell before
            // it, or at -1 when it is the sole cell.
            last.lineX = x - 1;
            cells.append(last);
            return cells;
        }
        ColumnCell cell;
        cell.text = rest.left(p);
        rest.remove(0, p + separator.size());
        if (c < widths.size()) {
            cell.textX = x + 1;
            cell.clipped = true;
            cell.clipLeft = x;
            cell.clipRight = x + widths[c] - 2;
            x += widths[c];
        } else {
            cell.textX = x;
            x += defaultWidth;
        }
        cell.lineX = x - 1;
        cells.append(cell);
    }
}

int ItemColumnCount(const QString& item, const QString& separator) {
    if (separator.isEmpty()) return 0;
    int count = 0;
    qsizetype from = 0;
    qsizetype p;
    while ((p = item.indexOf(separator, from)) >= 0) {
        ++count;
        from = p + separator.size();
    }
    // Text after the last separator is one more column: "a|b" and "a|b|" both count 2.
    // LayoutColumns still returns an empty third cell for the latter.
    if (count > 0 && from < item.size()) ++count;
    return count;
}

int ListColumnCount(const QStringList& items, const QString& separator, int configured) {
    // The last item alone decides whether the items are counted at all; without a separator in it,
    // earlier items with columns do not matter.
    if (items.isEmpty() || ItemColumnCount(items.last(), separator) == 0) return configured;
    int most = 0;
    for (const QString& item : items)
        most = std::max(most, ItemColumnCount(item, separator));
    return most;
}

// Widths already set survive and the list is cut or filled at its end: {40, 60, 80} becomes {40,
// 60} for 2, and gains two default widths for 5.
QList<int> ResizeColumnWidths(const QList<int>& widths, int n, int defaultWidth) {
    if (n <= 0) return {};
    QList<int> out = widths.mid(0, n);
    while (out.size() < n)
        out.append(defaultWidth);
    return out;
}
