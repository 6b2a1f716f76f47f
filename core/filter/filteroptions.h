#pragma once
// The filter window's options as plain values, for the drain of received
// lines: which lines are dropped, which are folded, which are collected. The
// window hands a new value over whenever one of its controls changes.
#include "core/filter/filterrules.h"

#include <QByteArray>
#include <QString>

struct FilterRules {
    bool ignoreEmptyLines = false;
    bool ignoreDuplicates = false;
    bool ignoreOn = false;  // the ignore list is used
    QString ignoreList;     // as typed
    bool collectOn = false; // the find list is used
    QString collectList;

    // Any of the three drop options on (collecting does not count).
    bool isActive() const { return ignoreEmptyLines || ignoreDuplicates || ignoreOn; }
};

// Matches payloads against one FilterRules value; the lists are compiled once
// per value, not once per line.
class MatchingRules {
public:
    MatchingRules() = default;
    explicit MatchingRules(const FilterRules& rules);

    const FilterRules& rules() const { return m_rules; }
    // Payload matches an item of the ignore list, letter case ignored.
    bool isIgnored(const QByteArray& payload) const;
    // Payload matches an item of the find list, letter case kept.
    bool collects(const QByteArray& payload) const;

private:
    FilterRules m_rules;
    CompiledList m_ignore;
    CompiledList m_collect;
};
