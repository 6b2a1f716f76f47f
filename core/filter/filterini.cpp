/*
 * Builds one FilterRules value from the settings section of the given instance, with a fallback
 * for each key it reads.
 */
#include "core/filter/filterini.h"

FilterRules LoadFilterRules(const SettingsSnapshot& ini, int instanceNumber) {
    const QString s = QStringLiteral("f_filter_") + QString::number(instanceNumber);
    FilterRules r;
    r.ignoreEmptyLines = ini.readBool(s, QStringLiteral("skipEmptyLines"), false);
    r.ignoreDuplicates = ini.readBool(s, QStringLiteral("ignoreDublicatedMessages"), true);
    r.ignoreOn = ini.readBool(s, QStringLiteral("inputFilterEnabled"), false);
    r.ignoreList = ini.readString(s, QStringLiteral("filter"), QStringLiteral("skip*;these;"));
    // Off, so MatchingRules::collects returns false whatever the list text below is.
    r.collectOn = false;
    r.collectList = QStringLiteral("*collect;these*;");
    return r;
}
