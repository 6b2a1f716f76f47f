/*
 * Pairs each compiled list with its switch, so a list that is off answers false before any
 * matching is done.
 */
#include "core/filter/filteroptions.h"

MatchingRules::MatchingRules(const FilterRules& rules)
    : m_rules(rules), m_ignore(rules.ignoreList, CompiledList::Ignore),
      m_collect(rules.collectList, CompiledList::Collect) {}

bool MatchingRules::isIgnored(const QByteArray& payload) const {
    return m_rules.ignoreOn && m_ignore.matches(payload);
}

bool MatchingRules::collects(const QByteArray& payload) const {
    return m_rules.collectOn && m_collect.matches(payload);
}
