/*
 * Converts both list texts once, at construction, so many payloads can be tested against the same
 * texts; a switched-off list matches nothing, whatever it contains.
 */
#include "filter/filteroptions.h"

#include "filter/filterrules.h"
#include "platform/codepage.h"

MatchingRules::MatchingRules(const FilterRules& rules)
    : m_rules(rules), m_ignore(ToAnsi(rules.ignoreList)), m_collect(ToAnsi(rules.collectList)) {}

bool MatchingRules::IsIgnored(const QByteArray& payload) const {
    return m_rules.ignoreOn && MatchesIgnoreList(m_ignore, payload);
}

bool MatchingRules::Collects(const QByteArray& payload) const {
    return m_rules.collectOn && MatchesCollectList(m_collect, payload);
}
