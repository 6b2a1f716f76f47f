#pragma once
// The filter window's stored options (section f_filter_<n>) as rules, for a
// session without windows. Missing keys give the window's designed values.
// The find list is never stored, so nothing is collected.
#include "core/filter/filteroptions.h"
#include "core/settings/settingsstore.h"

FilterRules LoadFilterRules(const SettingsSnapshot& ini, int instanceNumber);
