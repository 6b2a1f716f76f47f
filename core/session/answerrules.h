#pragma once
// Answers by rule: "when a received line matches P, send S". P is a list
// field of the filter window (items apart by ";", "*" and "?" wildcards,
// matched against the whole line with upper and lower case alike); S is sent
// as a prepared message in Text mode ({#hh} and checksum names resolved),
// with the line end after it when the rule asks.
//
// Only finished received lines count, so the echo of an answer (a sent line)
// never sets a rule off, and a prompt without a line end counts once the
// line time-out ends it. A rule fires once per matching line and then rests
// for its pause, so a device that echoes what it gets cannot start a loop; a
// line that is the echo of a rule's own answer never sets that rule off, and
// a rule that still fires more than kMaxAnswerFiringsPerSecond times within a
// second is suspended, with one line, until the rules are set or switched on again.
// Answers go out from the event loop, after the line that set them off has
// been queued, so the log shows the line before its answer.
#include "core/filter/filterrules.h"
#include "core/settings/settingsstore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class Session;

struct AnswerRule {
    QString pattern;           // as typed, the filter's list syntax
    QString answer;            // as typed, Text entry
    int pauseMs = 1000;        // the least time between two firings
    bool appendLineEnd = true; // the configured line end after the answer
    bool operator==(const AnswerRule&) const = default;
};

constexpr int kMaxAnswerRules = 64;
constexpr int kMaxAnswerPauseMs = 24 * 3600 * 1000;
// A rule that fires more often than this within a second is suspended: a
// device and a rule that answer each other would otherwise never stop.
constexpr int kMaxAnswerFiringsPerSecond = 20;

class AnswerRules : public QObject {
    Q_OBJECT
public:
    // Monotonic milliseconds; tests hand in their own.
    using MsClock = std::function<qint64()>;

    explicit AnswerRules(Session& session, MsClock clock = {}, QObject* parent = nullptr);
    ~AnswerRules() override;

    // A new list starts with every pause over.
    void setRules(const QList<AnswerRule>& rules);
    const QList<AnswerRule>& rules() const { return m_rules; }
    // Received lines are looked at only while on and there are rules.
    void setEnabled(bool on);
    bool enabled() const { return m_enabled; }

    // A finished received line, raw (the session's rawLine).
    void lineReceived(const QByteArray& line);

Q_SIGNALS:
    // Rule index fired and its answer went to the session to be sent.
    void fired(int index, const QByteArray& bytes);

private:
    void sendQueued();
    void updateWanted();

    QPointer<Session> m_session;
    MsClock m_clock;
    QList<AnswerRule> m_rules;
    std::vector<CompiledList> m_patterns;
    std::vector<qint64> m_lastFired; // per rule; none yet: min
    // Per rule: its last answer as a received line would read it, when it
    // went, and its firings within the last second.
    struct Recent {
        QByteArray echo;
        qint64 sentMs = 0;
        std::vector<qint64> firings;
        bool suspended = false;
    };
    std::vector<Recent> m_recent;
    QList<int> m_queued;
    bool m_enabled = false;
    bool m_wanted = false;
};

// The rules of copy n, in section f_settings_<n>: "answer_rules" counts them,
// each has "answer_rule<i>_when" (pattern), "answer_rule<i>_send" (answer),
// "answer_rule<i>_pause" (ms) and "answer_rule<i>_line_end" (1 or 0);
// "answer_rules_on" switches them all. A rule without a pattern is skipped.
// At most kMaxAnswerRules are taken; when entries are left out past them,
// notice (if given) gets one line saying so, else it is cleared.
QList<AnswerRule> LoadAnswerRules(const SettingsSnapshot& ini, int instanceNumber,
                                  QString* notice = nullptr);
bool LoadAnswerRulesOn(const SettingsSnapshot& ini, int instanceNumber);
// The keys for SettingsStore::write, "answer_rules_on" first; entries past
// the count stay unread.
QList<QPair<QString, QString>> AnswerRuleKeys(const QList<AnswerRule>& rules, bool on);
