/*
 * Turns a typed list field into byte patterns and tests payloads against them. One template cuts
 * both byte and QString text into items; CompiledList runs it once, turns the items into payload
 * bytes and, for the ignore list, into upper case, so that matches() has just the payload left to
 * fold. The two free functions at the end compile their list anew on each call.
 */
#include "core/filter/filterrules.h"

#include "core/platform/codepage.h"
#include "core/text/stringgrid.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace {
// The cast matters: where char is signed, bytes from 0x80 up are negative and would count as
// separators, cutting words at accented letters.
inline bool isCtrl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}
inline bool isCtrl(QChar c) {
    return c.unicode() <= 32;
}

// A ";" is stepped over only once an item was read, so ";a" gives "" and "a", "a;;b" gives "a", ""
// and "b", and "a;" gives "a" and "". Spaces after the last item add nothing.
template <typename Text> QList<Text> splitItems(const Text& text) {
    using Char = std::decay_t<decltype(text[0])>;
    const Char semicolon = Char(u';');
    const Char quote = Char(u'"');
    QList<Text> items;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    bool readOne = false;
    auto skipCtrl = [&] {
        while (pos < n && isCtrl(text[pos]))
            ++pos;
    };
    while (pos < n) {
        if (readOne && text[pos] == semicolon) ++pos;
        skipCtrl();
        if (pos < n) {
            Text item;
            if (text[pos] == quote) {
                ++pos;
                // A quote left open runs to the end of the text; text right after a closing quote
                // starts the next item.
                while (pos < n) {
                    if (text[pos] == quote) {
                        if (pos + 1 < n && text[pos + 1] == quote) {
                            item.append(quote);
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    item.append(text[pos++]);
                }
            } else {
                const qsizetype start = pos;
                while (pos < n && text[pos] != semicolon && !isCtrl(text[pos]))
                    ++pos;
                item = text.mid(start, pos - start);
            }
            items.append(item);
            readOne = true;
        } else if (readOne) {
            items.append(Text());
        }
        skipCtrl();
    }
    return items;
}

QString trimCtrl(const QString& text) {
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isCtrl(text[b]))
        ++b;
    while (e > b && isCtrl(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

QByteArray patternBytes(const QString& item) {
    if (std::optional<QByteArray> ansi = ToAnsiExact(item)) return *std::move(ansi);
    return item.toUtf8();
}
} // namespace

QList<QByteArray> SplitItemList(const QByteArray& text) {
    return splitItems(text);
}

QList<QString> SplitItemList(const QString& text) {
    return splitItems(text);
}

bool SplitsAtSpace(const QString& text) {
    bool inQuote = false;
    bool inPattern = false; // text of the pattern since the last ';'
    bool gap = false;       // a space since that text
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuote) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"')
                    ++i;
                else
                    inQuote = false;
            }
            continue;
        }
        if (c == u';') {
            inPattern = gap = false;
        } else if (isCtrl(c)) {
            // Spaces before a pattern do not count: "a; b" passes, while "a b" returns true at the
            // b.
            gap = inPattern;
        } else {
            if (gap) return true;
            inPattern = true;
            inQuote = c == u'"';
        }
    }
    return false;
}

CompiledList::CompiledList(const QString& listText, Kind kind) : m_foldCase(kind == Ignore) {
    // Trimming comes after the quotes are taken off, so an item typed as " a " in quotes becomes
    // "A" in the ignore list and keeps its spaces in the find list.
    for (const QString& item : SplitItemList(listText))
        m_patterns.append(m_foldCase ? UpperCaseExt(patternBytes(trimCtrl(item)))
                                   : patternBytes(item));
}

bool CompiledList::matches(const QByteArray& payload) const {
    if (m_patterns.isEmpty()) return false;
    const QByteArray text = m_foldCase ? UpperCaseExt(payload) : payload;
    for (const QByteArray& pattern : m_patterns)
        if (WildcardMatch(pattern, text)) return true;
    return false;
}

bool MatchesIgnoreList(const QString& listText, const QByteArray& payload) {
    return CompiledList(listText, CompiledList::Ignore).matches(payload);
}

bool MatchesCollectList(const QString& listText, const QByteArray& payload) {
    return CompiledList(listText, CompiledList::Collect).matches(payload);
}
