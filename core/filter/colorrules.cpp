#include "core/filter/colorrules.h"

#include "core/display/storedline.h"
#include "core/text/stringgrid.h"

#include <algorithm>
#include <bitset>
#include <limits>
#include <string_view>

namespace {
// Pairs of adjacent bytes hashed into a small set: a line that lacks a pair
// of a pattern cannot hold it, and with many rules most are ruled out so
// before any search.
constexpr int kPairKeys = 4096;
// Both bytes fold into 12 bits, so different pairs can share a key; that costs a needless search
// but never hides a match. 'E' and 'R' give 0x450 ^ 0x52 = 0x402.
quint16 PairKey(char a, char b) {
    return quint16(((uint(uchar(a)) << 4) ^ uint(uchar(b))) & (kPairKeys - 1));
}
} // namespace

ColorRules::ColorRules(const QList<ColorRule>& rules) : m_rules(rules.mid(0, kMaxColorRules)) {
    for (const ColorRule& r : std::as_const(m_rules)) {
        // Split, trimmed and folded as the filter's ignore list is.
        QList<Item> items;
        const CompiledList compiled(r.pattern, CompiledList::Ignore);
        for (const QByteArray& p : compiled.patterns()) {
            const bool lead = p.startsWith('*');
            // The size test keeps a lone "*" from counting as both ends, which would make the
            // length below negative. It ends up as Contains with an empty text, which find locates
            // in every line.
            const bool trail = p.size() > 1 && p.endsWith('*');
            const QByteArray inner = p.mid(lead ? 1 : 0, p.size() - (lead ? 1 : 0) - (trail ? 1 : 0));
            if (inner.contains('*') || inner.contains('?'))
                items.append({Item::Wildcard, p});
            else if (lead && trail)
                items.append(containsItem(inner));
            else if (lead)
                items.append({inner.isEmpty() ? Item::Contains : Item::Suffix, inner});
            else if (trail)
                items.append({Item::Prefix, inner});
            else
                items.append({Item::Exact, inner});
        }
        m_items.append(items);
    }
}

ColorRules::Item ColorRules::containsItem(const QByteArray& inner) {
    Item item{Item::Contains, inner};
    const qsizetype last = inner.size() - 2; // where the last pair starts
    if (last < 0) return item;
    // Spread over the text, the first and the last pair included.
    const int n = int(std::min<qsizetype>(qsizetype(item.pairs.size()), last + 1));
    for (int k = 0; k < n; ++k) {
        // A text of ten bytes has last = 8 and n = 4, which picks the pairs at 0, 2, 5 and 8. A
        // two-byte text has n = 1 and must not reach the division by n - 1.
        const qsizetype at = n == 1 ? 0 : last * k / (n - 1);
        item.pairs[size_t(k)] = PairKey(inner[at], inner[at + 1]);
    }
    item.pairCount = n;
    m_pairsUsed = true;
    return item;
}

bool IsBadFrameText(QByteArrayView text) {
    if (text.startsWith("bad frame: ")) return true;
    // Hex pairs apart by one space, then the mark.
    qsizetype at = 0;
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    while (at + 1 < text.size() && hex(text[at]) && hex(text[at + 1])) {
        at += 2;
        if (at < text.size() && text[at] == ' ' && at + 1 < text.size() && text[at + 1] != ' ')
            ++at;
        else
            break;
    }
    return at > 0 && text.sliced(at).startsWith("  BAD: ");
}

bool ColorRules::lineColor(const QByteArray& storedLine, quint32& color) const {
    if (isEmpty()) return false;
    QByteArrayView payload = storedLine;
    if (const qsizetype marker = MarkerPosition(storedLine); marker >= 0) {
        payload = payload.sliced(marker + 1);
    } else if (const qsizetype p = PromptPosition(storedLine); p >= 0) {
        payload = payload.sliced(p + 2);
    }
    if (m_badFrames && IsBadFrameText(payload)) {
        color = kBadFrameColor;
        return true;
    }
    if (m_rules.isEmpty()) return false;
    // Folded once for every rule, as each rule would fold it, into room kept
    // from line to line: every line of a flood passes here.
    thread_local QByteArray text;
    UpperCaseExtInto(payload, text);
    // string_view: a plain scan, where QByteArray's search sets up a table per call.
    const std::string_view t(text.constData(), size_t(text.size()));
    std::bitset<kPairKeys> pairs;
    if (m_pairsUsed)
        for (size_t k = 0; k + 1 < t.size(); ++k)
            pairs.set(PairKey(t[k], t[k + 1]));
    const auto mayHold = [&pairs](const Item& item) {
        for (int k = 0; k < item.pairCount; ++k)
            if (!pairs.test(item.pairs[size_t(k)])) return false;
        return true;
    };
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        for (const Item& item : m_items[i]) {
            const std::string_view p(item.text.constData(), size_t(item.text.size()));
            bool hit = false;
            switch (item.kind) {
            case Item::Exact: hit = t == p; break;
            case Item::Prefix: hit = t.substr(0, p.size()) == p; break;
            case Item::Suffix: hit = t.size() >= p.size() && t.substr(t.size() - p.size()) == p; break;
            case Item::Contains: hit = mayHold(item) && t.find(p) != std::string_view::npos; break;
            case Item::Wildcard: hit = WildcardMatch(item.text, text); break;
            }
            if (hit) {
                color = m_rules[i].color;
                return true;
            }
        }
    }
    return false;
}

namespace {
QString sectionOf(int instanceNumber) {
    return QStringLiteral("f_settings_") + QString::number(instanceNumber);
}
} // namespace

QList<ColorRule> LoadColorRules(const SettingsSnapshot& ini, int instanceNumber, QString* notice) {
    const QString s = sectionOf(instanceNumber);
    // A count over the limit still gives the first rules: the file is the
    // user's, and the rest stay in it unread.
    const int count = ini.readInteger(s, QStringLiteral("color_rules"), 0, 0,
                                      std::numeric_limits<int>::max());
    QList<ColorRule> rules;
    // A huge count over entries that are not there ends where the entries
    // could end, not two billion reads later.
    const int scan = int(std::min<qint64>(count, qint64(ini.keyCount(s)) + kMaxColorRules));
    int i = 0;
    for (; i < scan && rules.size() < kMaxColorRules; ++i) {
        const QString entry = ini.readString(s, QStringLiteral("color_rule") + QString::number(i), {});
        // "#RRGGBB pattern"
        if (entry.size() < 9 || entry[0] != QLatin1Char('#') || entry[7] != QLatin1Char(' '))
            continue;
        bool ok = false;
        const uint rgb = entry.mid(1, 6).toUInt(&ok, 16);
        const QString pattern = entry.mid(8);
        if (!ok || pattern.trimmed().isEmpty()) continue;
        const quint32 bgr = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
        rules.append({pattern, bgr});
    }
    if (notice)
        *notice = i < count ? LeftOutNotice(kMaxColorRules, count - i, "colour rules")
                            : QString();
    return rules;
}

QList<QPair<QString, QString>> ColorRuleKeys(const QList<ColorRule>& rules) {
    QList<QPair<QString, QString>> keys;
    const qsizetype n = std::min<qsizetype>(rules.size(), kMaxColorRules);
    keys << qMakePair(QStringLiteral("color_rules"), QString::number(n));
    for (qsizetype i = 0; i < n; ++i) {
        const quint32 c = rules[i].color;
        const uint rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        // Padding to six digits keeps the space at index 7, where loading looks for it. The
        // pattern is joined after arg and toUpper, so a "%1" or lower case in it survives.
        keys << qMakePair(QStringLiteral("color_rule") + QString::number(i),
                          QStringLiteral("#%1 ").arg(rgb, 6, 16, QLatin1Char('0')).toUpper() +
                              rules[i].pattern);
    }
    return keys;
}
