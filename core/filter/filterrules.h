#pragma once
// The matching behind the filter window. A list field, as the user typed it,
// is split into items and each item is a file-style wildcard pattern ("*" any
// run, "?" exactly one character) matched against the whole payload.
//
// Payloads are bytes in the Windows Western code page, and so are the
// patterns: an item is turned into those bytes once, when the list is
// compiled. An item holding a character that code page has no byte for (温度,
// błąd) cannot be meant for code-page text; it is matched as UTF-8 bytes, so
// it finds the lines of a device that sends UTF-8 and nothing else. Such a
// character is never a wildcard.
#include <QByteArray>
#include <QList>
#include <QString>

// Items of a list field: separated by ";" or by characters of code 32 or
// less; an item in double quotes keeps spaces and semicolons ("" inside
// stands for one quote). A ";" closing the text adds an empty item.
QList<QByteArray> SplitItemList(const QByteArray& text);
QList<QString> SplitItemList(const QString& text);
// Whether a list field splits a pattern at a space (or another character of
// code 32 or less) outside quotes: "*sensor timeout*" unquoted reads as
// "*sensor" and "timeout*", so it never matches as typed.
bool SplitsAtSpace(const QString& text);

// A list field compiled once and then matched against every line.
class CompiledList {
public:
    enum Kind {
        Ignore,  // items trimmed; item and payload folded to upper case
        Collect, // items untrimmed, case kept
    };

    CompiledList() = default; // matches nothing
    CompiledList(const QString& listText, Kind kind);

    bool matches(const QByteArray& payload) const;
    const QList<QByteArray>& patterns() const { return m_patterns; }

private:
    QList<QByteArray> m_patterns;
    bool m_foldCase = false;
};

bool MatchesIgnoreList(const QString& listText, const QByteArray& payload);
bool MatchesCollectList(const QString& listText, const QByteArray& payload);
