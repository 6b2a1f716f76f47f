#pragma once
// Received lines formed together, kept as one piece: their text-log form back
// to back ("stamp> text" CR LF each) and, for every line, where it ends and
// where its marker goes. The text log takes the whole piece as it is; the
// stored form of a line ("stamp> " marker "text") is made only for a reader
// that wants the lines one by one.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

struct LineBlock {
    struct Mark {
        qint32 marker; // where the marker goes, an offset into text
        qint32 end;    // just past the line's CR LF
    };

    QByteArray text;
    QList<Mark> marks;
    char markerByte = 0;
    // Lines before this one were dropped by the log buffer's bound.
    qsizetype first = 0;

    qsizetype lineCount() const { return marks.size() - first; }
    bool isEmpty() const { return lineCount() <= 0; }
    qsizetype startOf(qsizetype i) const { return i == 0 ? 0 : marks[i - 1].end; }
    // The lines from first on, as the text log gets them.
    QByteArrayView logText() const {
        return isEmpty() ? QByteArrayView()
                         : QByteArrayView(text).sliced(startOf(first), marks.last().end - startOf(first));
    }
    // Line i (counted from the block's start) in stored form, in room
    // taken from the line pool.
    QByteArray storedLine(qsizetype i) const;
};
