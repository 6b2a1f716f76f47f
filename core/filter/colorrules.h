#pragma once
// Colour rules: lines whose text matches a pattern are painted in its colour.
// A pattern is a list field of the filter window (items apart by ";", "*" and
// "?" wildcards, matched against the whole text after the time stamp, letter
// case ignored), so "*ERROR*" colours every line holding ERROR. The first rule
// that matches wins. Matching is done when lines are painted, never in the
// drain of received lines.
#include "core/filter/filterrules.h"
#include "core/settings/settingsstore.h"

#include <QList>
#include <QString>

#include <array>

struct ColorRule {
    QString pattern; // as typed
    quint32 color = 0; // 0x00BBGGRR, as the other stored line colours
    bool operator==(const ColorRule&) const = default;
};

constexpr int kMaxColorRules = 32;

// The colour of a frame that failed its check or its rule, before any rule's.
constexpr quint32 kBadFrameColor = 0x000000D0;

// Whether a line's text (after stamp and marker) is a frame marked bad:
// "01 03 02 FF FF F9 F4  BAD: ..." or "bad frame: ...".
bool IsBadFrameText(QByteArrayView text);

class ColorRules {
public:
    ColorRules() = default; // no rule
    // The first kMaxColorRules rules, compiled once.
    explicit ColorRules(const QList<ColorRule>& rules);

    bool isEmpty() const { return m_rules.isEmpty() && !m_badFrames; }
    // While frames are cut, bad ones get kBadFrameColor whatever the rules say.
    void setBadFramesMarked(bool on) { m_badFrames = on; }
    bool badFramesMarked() const { return m_badFrames; }
    const QList<ColorRule>& rules() const { return m_rules; }
    // The colour of the first rule matching the text of a stored line (after
    // its time stamp, port tag and marker); false when none matches.
    bool lineColor(const QByteArray& storedLine, quint32& color) const;

private:
    // A folded pattern item; the common forms skip the wildcard walk.
    struct Item {
        enum Kind { Exact, Prefix, Suffix, Contains, Wildcard } kind;
        QByteArray text; // without the '*' the kind stands for
        // Contains: byte pairs of the text that a line must hold before it
        // is searched (keys as PairKey gives them).
        std::array<quint16, 4> pairs{};
        int pairCount = 0;
    };
    Item containsItem(const QByteArray& inner);

    QList<ColorRule> m_rules;
    QList<QList<Item>> m_items; // per rule
    bool m_pairsUsed = false;
    bool m_badFrames = false;
};

// The rules of copy n, kept in section f_settings_<n>: "color_rules" counts
// them, "color_rule<i>" is "#RRGGBB pattern". Entries that do not read are
// skipped. At most kMaxColorRules are taken; when entries are left out past
// them, notice (if given) gets one line saying so, else it is cleared.
QList<ColorRule> LoadColorRules(const SettingsSnapshot& ini, int instanceNumber,
                                QString* notice = nullptr);
// The keys that store rules, for SettingsStore::write; entries past the count
// stay in the file unread.
QList<QPair<QString, QString>> ColorRuleKeys(const QList<ColorRule>& rules);
