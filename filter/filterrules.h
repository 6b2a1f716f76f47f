#pragma once
// The matching behind the filter window: its two list fields are split into
// items for every line (nothing is cached, so an edit counts from the next
// line) and each item is a "*"/"?" wildcard pattern without backtracking.
#include <QByteArray>
#include <QList>

// Items of a list field: separated by ";" or by characters of code 32 or
// less; an item in double quotes keeps spaces and semicolons ("" inside
// stands for one quote). A ";" closing the text adds an empty item.
QList<QByteArray> SplitItemList(const QByteArray& text);

// Ignore list: items trimmed, item and payload folded to upper case.
bool MatchesIgnoreList(const QByteArray& listText, const QByteArray& payload);

// Collect list: items untrimmed, case kept.
bool MatchesCollectList(const QByteArray& listText, const QByteArray& payload);
