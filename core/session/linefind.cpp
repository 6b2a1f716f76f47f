/*
 * Turns what was typed into a needle in the stored form of the lines, then scans the lines for it
 * and picks the match next to a given place. MakeFindQuery and LineMatches must fold alike,
 * through UpperCaseExt, or a text query would miss.
 */
#include "core/session/linefind.h"

#include "core/session/presentation.h"
#include "core/session/sendtext.h"
#include "core/text/stringgrid.h"

#include <algorithm>

FindQuery MakeFindQuery(const QString& text, bool hex, TextEncoding encoding) {
    FindQuery q;
    if (hex) {
        const SendBytes b = ParseHexEntry(text);
        if (!b.ok()) {
            q.error = b.error;
            return q;
        }
        // Control bytes are stored as {#hh}: look for them in that form.
        q.needle = PrintableForm(b.bytes);
        return q;
    }
    q.foldCase = true;
    q.needle = UpperCaseExt(TypedBytes(text, encoding));
    return q;
}

bool LineMatches(const QByteArray& line, const FindQuery& query) {
    // Every line contains an empty needle, so without this an empty query would match them all.
    if (query.isEmpty()) return false;
    if (!query.foldCase) return line.contains(query.needle);
    return UpperCaseExt(line).contains(query.needle);
}

FindResult FindLine(const QList<QByteArray>& lines, const FindQuery& query, int from,
                    FindDirection direction) {
    FindResult r;
    if (query.isEmpty()) return r;
    // One pass over every line: the count and the place are shown with the match.
    QList<int> hits;
    for (int i = 0; i < lines.size(); ++i)
        if (LineMatches(lines[i], query)) hits.append(i);
    r.count = static_cast<int>(hits.size());
    if (hits.isEmpty()) return r;
    int k = -1;
    if (direction == FindDirection::Next) {
        k = static_cast<int>(std::upper_bound(hits.cbegin(), hits.cend(), from) - hits.cbegin());
        if (k == r.count) {
            k = 0;
            r.wrapped = true;
        }
    } else {
        k = static_cast<int>(std::lower_bound(hits.cbegin(), hits.cend(), from) - hits.cbegin()) - 1;
        if (k < 0) {
            k = r.count - 1;
            r.wrapped = true;
        }
    }
    r.line = hits[k];
    r.ordinal = k + 1;
    return r;
}
