#pragma once
// A value a decoder read out of a frame, under a name a graph or a log can
// keep: "hr40001", "lat".
#include <QString>

struct NamedValue {
    QString name;
    double value = 0;
    bool operator==(const NamedValue&) const = default;
};
