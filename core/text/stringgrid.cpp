/*
 * Trims, searches, splits, folds, replaces, pads and pattern-matches byte strings.
 * Case-insensitive work runs on folded copies through one pair of 256-entry tables, built on first
 * use and only read afterwards. NextField builds on TrimCtrl and FirstSeparatorPos, and a caller
 * splits a text by passing the same rest again while it returns true. Found positions are 1-based,
 * while QByteArray indexes from 0, so the routines convert between the two.
 */
#include "core/text/stringgrid.h"

#include <algorithm>

namespace {
inline bool isCtrl(char c) {
    // Where plain char is signed, bytes from 128 up are negative and without the cast would count
    // as control bytes.
    return static_cast<unsigned char>(c) <= 32;
}

// One byte mapping per direction; everything not listed maps to itself.
struct FoldTables {
    unsigned char lower[256];
    unsigned char upper[256];
    FoldTables() {
        for (int i = 0; i < 256; ++i)
            lower[i] = upper[i] = static_cast<unsigned char>(i);
        for (int c = 'A'; c <= 'Z'; ++c) {
            lower[c] = static_cast<unsigned char>(c + 32);
            upper[c + 32] = static_cast<unsigned char>(c);
        }
        // Paired by index with smalls, so both arrays must keep the same order and length.
        const unsigned char capitals[] = {0xC5, 0xC4, 0xD6, 0xDC};
        const unsigned char smalls[] = {0xE5, 0xE4, 0xF6, 0xFC};
        for (int k = 0; k < 4; ++k) {
            lower[capitals[k]] = smalls[k];
            upper[smalls[k]] = capitals[k];
        }
    }
};

const FoldTables& tables() {
    // Built once, on the first call; C++ makes that initialization safe across threads.
    static const FoldTables t;
    return t;
}

void mapBytesInto(QByteArrayView text, QByteArray& out, const unsigned char* table) {
    out.resize(text.size());
    char* d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        d[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
}

QByteArray mapBytes(const QByteArray& text, const unsigned char* table) {
    QByteArray out;
    mapBytesInto(text, out, table);
    return out;
}
} // namespace

QByteArray TrimCtrl(const QByteArray& text) {
    qsizetype b = 0;
    qsizetype e = text.size();
    // Text made only of such bytes ends with b == e and gives an empty result.
    while (b < e && isCtrl(text[b]))
        ++b;
    while (e > b && isCtrl(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

int PosFrom(const QByteArray& sub, const QByteArray& text, bool ignoreCase, int from) {
    QByteArray part;
    int offset = 0;
    if (from < 2) {
        part = text;
    } else {
        if (text.size() < from) return 0;
        part = text.mid(from - 1);
        offset = from - 1;
    }
    if (sub.isEmpty()) return 0;
    QByteArray needle = sub;
    if (ignoreCase) {
        needle = LowerCaseExt(needle);
        part = LowerCaseExt(part);
    }
    const qsizetype p = part.indexOf(needle);
    // Searching "b" in "abcb" from 3 looks at "cb" with offset 2, finds index 1 and returns 1 + 1
    // + 2 = 4.
    return p < 0 ? 0 : static_cast<int>(p) + 1 + offset;
}

QByteArray DigitsOnly(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (char c : text)
        if (c >= '0' && c <= '9') out.append(c);
    return out;
}

int FirstSeparatorPos(const QByteArray& text, const QByteArray& separators) {
    if (text.isEmpty() || separators.isEmpty()) return 0;
    int best = 0;
    for (char s : separators) {
        const qsizetype p = text.indexOf(s);
        // Zero can mean "none yet" because positions start at 1.
        if (p >= 0 && (best == 0 || p + 1 < best)) best = static_cast<int>(p) + 1;
    }
    return best;
}

// A false return still delivers a field, the last one, so a caller must use it before stopping.
// With empty separators rest is left as it was; otherwise it ends up empty.
bool NextField(QByteArray& rest, QByteArray& field, const QByteArray& separators, bool skipLeading,
               bool mergeRuns) {
    field = TrimCtrl(rest);
    if (rest.isEmpty() || separators.isEmpty()) return false;
    QByteArray t = field;
    if (skipLeading) {
        bool havePrevious = false;
        char previous = 0;
        while (FirstSeparatorPos(t, separators) == 1) {
            // Without mergeRuns a repeated separator marks an empty field: ";;a" loses its first
            // ";", stops at the second, and yields an empty field with "a" as rest.
            if (!mergeRuns && havePrevious && t[0] == previous) break;
            previous = t[0];
            havePrevious = true;
            t.remove(0, 1);
        }
    }
    const int p = FirstSeparatorPos(t, separators);
    if (p > 0) {
        field = TrimCtrl(t.left(p - 1));
        rest = t.mid(p);
        return true;
    }
    // The last field keeps the value of the first trim, leading separators included.
    rest.clear();
    return false;
}

void ReplaceText(QByteArray& text, const QByteArray& oldText, const QByteArray& newText,
                 bool ignoreCase) {
    // An empty oldText would match at every position without moving from, and the loop below would
    // never end.
    if (text.isEmpty() || oldText == newText || oldText.isEmpty()) return;
    // Folding is byte for byte, so positions found in the folded copies hold for the original.
    const QByteArray hay = ignoreCase ? LowerCaseExt(text) : text;
    const QByteArray needle = ignoreCase ? LowerCaseExt(oldText) : oldText;
    QByteArray out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype p = hay.indexOf(needle, from);
        if (p < 0) break;
        out.append(text.constData() + from, p - from);
        out.append(newText);
        from = p + needle.size();
    }
    // Each match moves from past at least one byte, so zero means nothing was found and text stays
    // untouched.
    if (from == 0) return;
    out.append(text.constData() + from, text.size() - from);
    text = out;
}

QByteArray LowerCaseExt(const QByteArray& text) {
    return mapBytes(text, tables().lower);
}

QByteArray UpperCaseExt(const QByteArray& text) {
    return mapBytes(text, tables().upper);
}

void UpperCaseExtInto(QByteArrayView text, QByteArray& out) {
    mapBytesInto(text, out, tables().upper);
}

QByteArray IntToStrPadded(int digits, qint64 value) {
    if (digits < 1) return QByteArray::number(value);
    const bool negative = value < 0;
    // Through unsigned so that the lowest 64-bit value has a magnitude too.
    const quint64 magnitude =
        negative ? quint64(0) - static_cast<quint64>(value) : static_cast<quint64>(value);
    QByteArray body = QByteArray::number(magnitude);
    // Pads only, never cuts: 3 digits turn -7 into "-007", and 12345 stays whole.
    if (body.size() < digits) body.prepend(QByteArray(digits - body.size(), '0'));
    return negative ? '-' + body : body;
}

bool WildcardMatch(const QByteArray& pattern, const QByteArray& text) {
    const qsizetype n = pattern.size();
    const qsizetype m = text.size();
    qsizetype pp = 0;
    qsizetype tp = 0;
    // Where the last star stood and where its text began: on a mismatch that
    // star takes one more byte and the rest is tried again. Going back to the
    // last star alone is enough, so the cost stays at pattern times text.
    qsizetype starP = -1;
    qsizetype starT = 0;
    while (tp < m) {
        // Tested before equality, so a "*" in the pattern stays a wildcard even when the text byte
        // is also "*".
        if (pp < n && pattern[pp] == '*') {
            starP = pp++;
            starT = tp;
        } else if (pp < n && (pattern[pp] == '?' || pattern[pp] == text[tp])) {
            ++pp;
            ++tp;
        } else if (starP >= 0) {
            // With "a*bc" on "abbc", "c" fails against the second "b"; the star then takes the
            // first "b" and "bc" matches the rest.
            pp = starP + 1;
            tp = ++starT;
        } else {
            return false;
        }
    }
    // Stars left over match the empty remainder; anything else left in the pattern means no match.
    while (pp < n && pattern[pp] == '*')
        ++pp;
    return pp == n;
}

bool MaskMatch(const QByteArray& pattern, const QByteArray& text, bool ignoreCase) {
    // Folding leaves "*" and "?" unchanged, so the pattern keeps its meaning.
    if (ignoreCase) return WildcardMatch(UpperCaseExt(pattern), UpperCaseExt(text));
    return WildcardMatch(pattern, text);
}

const unsigned char* UpperCaseTable() {
    return tables().upper;
}
