#pragma once
// The search of the find bar over the stored lines of the view. A query is
// text, folded as the filter folds it (so "error" finds "ERROR" and "{#0d}"
// finds the {#0D} a CR is stored as), or hex bytes ("0D 0A 3E"), which are
// looked for exactly, in the form the list stores them.
#include "core/display/displaytext.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

class ScrollListStore;

struct FindQuery {
    QByteArray needle; // in stored form; upper case when foldCase
    bool foldCase = false;
    // Why a hex entry cannot be searched for; empty when it can.
    QString error;
    bool isEmpty() const { return needle.isEmpty(); }
};

FindQuery MakeFindQuery(const QString& text, bool hex, TextEncoding encoding);

bool LineMatches(const QByteArray& line, const FindQuery& query);

enum class FindDirection { Next, Previous };

struct FindResult {
    int line = -1;        // -1: no match
    int ordinal = 0;      // 1-based place of that line among the matching lines
    int count = 0;        // matching lines in all
    bool wrapped = false; // went past the end (or the start) to get there
};

// The next matching line after `from` (Next) or before it (Previous), going
// round at the ends. from may be -1 (before the first line) or lines.size()
// (after the last): the search then starts at that end without wrapping.
FindResult FindLine(const QList<QByteArray>& lines, const FindQuery& query, int from,
                    FindDirection direction);

// The lines from..to-1 of a view's store that match, in order, appended to
// out. Over the store's blocks the needle is looked for in whole blocks at a
// time (a match may not run from one line into the next), not line by line.
void MatchingLines(const ScrollListStore& store, const FindQuery& query, int from, int to,
                   std::vector<int>& out);

// The matches of one query in a view that lines come into and are trimmed
// from, kept by line number since the view began (trimmedTotal() + index),
// so that only new lines are looked at and the count stays right as lines
// come and go.
class FindIndex {
public:
    // A new query: the next update looks at every line.
    void setQuery(const FindQuery& query);
    const FindQuery& query() const { return m_query; }
    // Brings the matches up to date with store: the trimmed ones go, the new
    // lines are looked at, and the newest line seen before again (a repeat
    // may have been folded into it since).
    void update(const ScrollListStore& store);
    int count() const { return int(m_hits.size()); }
    // As FindLine, over the matches of the last update; from is a line of
    // the store as it was then.
    FindResult find(int from, FindDirection direction) const;
    // The 1-based place of line i among the matches; 0 when it is none.
    int ordinalOf(int i) const;

private:
    FindQuery m_query;
    std::vector<qint64> m_hits;
    qint64 m_base = 0;       // the store's trimmedTotal() at the last update
    qint64 m_scannedTo = -1; // line number looked at up to; -1: none yet
};
