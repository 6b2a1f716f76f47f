#pragma once
// A made-up desktop for the title choice.
#include "core/platform/windowlist.h"

class FakeWindowList : public TopLevelWindowList {
public:
    explicit FakeWindowList(QStringList t = {}) : list(std::move(t)) {}
    QStringList titles() const override { return list; }
    QStringList list;
};
