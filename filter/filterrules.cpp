/*
 * Cuts a list field into items with one forward scan and tests a payload against them in order,
 * stopping at the first hit. Both matchers share the splitter and differ in how they prepare the
 * text before the wildcard test. An empty list matches nothing.
 */
#include "filter/filterrules.h"

#include "text/ZEM_stringgrid.h"

namespace {
inline bool isCtrl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}
} // namespace

QList<QByteArray> SplitItemList(const QByteArray& text) {
    QList<QByteArray> items;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    bool readOne = false;
    auto skipCtrl = [&] {
        while (pos < n && isCtrl(text[pos]))
            ++pos;
    };
    while (pos < n) {
        // Only a separator after an item is swallowed here, so an empty place counts: "a;;b" gives
        // "a", "" and "b", and a leading ";" gives an empty item first.
        if (readOne && text[pos] == ';') ++pos;
        skipCtrl();
        if (pos < n) {
            QByteArray item;
            if (text[pos] == '"') {
                ++pos;
                while (pos < n) {
                    if (text[pos] == '"') {
                        // Looks one character ahead, so a lone quote at the end closes the item; a
                        // missing closing quote lets the item run to the end of the text.
                        if (pos + 1 < n && text[pos + 1] == '"') {
                            item.append('"');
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
                while (pos < n && text[pos] != ';' && !isCtrl(text[pos]))
                    ++pos;
                item = text.mid(start, pos - start);
            }
            items.append(item);
            readOne = true;
        } else if (readOne) {
            items.append(QByteArray());
        }
        skipCtrl();
    }
    return items;
}

bool MatchesIgnoreList(const QByteArray& listText, const QByteArray& payload) {
    const QByteArray folded = UpperCaseExt(payload);
    const QList<QByteArray> items = SplitItemList(listText);
    for (const QByteArray& item : items)
        if (WildcardMatch(UpperCaseExt(TrimCtrl(item)), folded)) return true;
    return false;
}

bool MatchesCollectList(const QByteArray& listText, const QByteArray& payload) {
    const QList<QByteArray> items = SplitItemList(listText);
    for (const QByteArray& item : items)
        if (WildcardMatch(item, payload)) return true;
    return false;
}
