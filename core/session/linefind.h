#pragma once
// The search of the find bar over the stored lines of the view. A query is
// text, folded as the filter folds it (so "error" finds "ERROR" and "{#0d}"
// finds the {#0D} a CR is stored as), or hex bytes ("0D 0A 3E"), which are
// looked for exactly, in the form the list stores them.
#include "core/display/displaytext.h"

#include <QByteArray>
#include <QList>
#include <QString>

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
