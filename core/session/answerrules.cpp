#include "core/session/answerrules.h"

#include <algorithm>

#include "core/session/session.h"

#include <QElapsedTimer>
#include <limits>
#include <utility>

namespace {
constexpr qint64 kNever = std::numeric_limits<qint64>::min();
// An echo of an answer comes back within this long, or it is a new line.
constexpr qint64 kEchoMs = 2000;

qint64 steadyMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QString sectionOf(int instanceNumber) {
    return QStringLiteral("f_settings_") + QString::number(instanceNumber);
}

QString ruleKey(qsizetype i, const char* field) {
    return QStringLiteral("answer_rule") + QString::number(i) + QLatin1Char('_') +
           QLatin1String(field);
}

// The store trims values; spaces at either end of an answer go as the
// escape that sends the same byte.
QString keepEdgeSpaces(const QString& text) {
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text[b] == QLatin1Char(' '))
        ++b;
    while (e > b && text[e - 1] == QLatin1Char(' '))
        --e;
    if (b == 0 && e == text.size()) return text;
    const QString space = QStringLiteral("{#20}");
    // "  OK " gives b = 2 and e = 4, so "{#20}{#20}OK{#20}". In a text of spaces alone the second
    // loop stops at b, so no space is counted twice.
    return space.repeated(b) + text.mid(b, e - b) + space.repeated(text.size() - e);
}
} // namespace

AnswerRules::AnswerRules(Session& session, MsClock clock, QObject* parent)
    : QObject(parent), m_session(&session), m_clock(clock ? std::move(clock) : MsClock(steadyMs)) {
    connect(&session, &Session::rawLine, this, &AnswerRules::lineReceived);
}

AnswerRules::~AnswerRules() {
    // Gone already when the session deletes this as its child.
    if (m_session && m_wanted) m_session->wantRawLines(this, false);
}

void AnswerRules::setRules(const QList<AnswerRule>& rules) {
    m_rules = rules.mid(0, kMaxAnswerRules);
    m_patterns.clear();
    for (const AnswerRule& r : std::as_const(m_rules))
        m_patterns.emplace_back(r.pattern, CompiledList::Ignore);
    m_lastFired.assign(m_rules.size(), kNever);
    m_recent.assign(size_t(m_rules.size()), Recent{});
    m_queued.clear();
    updateWanted();
}

void AnswerRules::setEnabled(bool on) {
    if (on && !m_enabled)
        for (Recent& r : m_recent) r = Recent{};
    m_enabled = on;
    if (!on) m_queued.clear();
    updateWanted();
}

void AnswerRules::updateWanted() {
    const bool want = m_enabled && !m_rules.isEmpty();
    if (want == m_wanted || !m_session) return;
    m_wanted = want;
    m_session->wantRawLines(this, want);
}

void AnswerRules::lineReceived(const QByteArray& line) {
    if (!m_enabled || m_rules.isEmpty()) return;
    const qint64 now = m_clock();
    const bool wasQueued = !m_queued.isEmpty();
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        Recent& recent = m_recent[size_t(i)];
        if (recent.suspended || !m_patterns[size_t(i)].matches(line)) continue;
        // The device saying back what this rule just sent is no new question.
        if (!recent.echo.isEmpty() && line == recent.echo && now - recent.sentMs < kEchoMs) {
            recent.echo.clear();
            continue;
        }
        const qint64 last = m_lastFired[size_t(i)];
        if (last != kNever && now - last < std::max(0, m_rules[i].pauseMs)) continue;
        auto& firings = recent.firings;
        firings.erase(std::remove_if(firings.begin(), firings.end(),
                                     [now](qint64 t) { return now - t >= 1000; }),
                      firings.end());
        if (int(firings.size()) >= kMaxAnswerFiringsPerSecond) {
            recent.suspended = true;
            m_session->addLine(QStringLiteral("Answer rule %1 (%2) fired %3 times within a second: "
                                              "suspended until the rules are changed or switched on again.")
                                   .arg(i + 1)
                                   .arg(m_rules[i].pattern)
                                   .arg(kMaxAnswerFiringsPerSecond)
                                   .toLocal8Bit());
            continue;
        }
        firings.push_back(now);
        m_lastFired[size_t(i)] = now;
        m_queued.append(int(i));
    }
    // Sent from the event loop: the line is still being formed here.
    if (!wasQueued && !m_queued.isEmpty())
        QMetaObject::invokeMethod(this, &AnswerRules::sendQueued, Qt::QueuedConnection);
}

void AnswerRules::sendQueued() {
    const QList<int> queued = std::exchange(m_queued, {});
    if (!m_session || !m_enabled) return;
    TerminalInput& terminal = m_session->terminal();
    for (int i : queued) {
        if (i >= m_rules.size() || !m_session->portOpen()) continue;
        const AnswerRule& rule = m_rules[i];
        SendBytes r = terminal.prepare(rule.answer, EntryMode::Text, rule.appendLineEnd);
        // A refused answer has said why in the status.
        if (!r.ok()) continue;
        // An empty answer with the line end is an Enter.
        if (r.bytes.isEmpty() && rule.appendLineEnd) r.bytes = LineEndBytes(terminal.lineEnd());
        if (r.bytes.isEmpty()) continue;
        m_session->sendText(r.bytes);
        // As its echo would come back: one line, without the line end.
        if (size_t(i) < m_recent.size()) {
            QByteArray echo = r.bytes;
            while (echo.endsWith('\r') || echo.endsWith('\n')) echo.chop(1);
            m_recent[size_t(i)].echo = echo;
            m_recent[size_t(i)].sentMs = m_clock();
        }
        Q_EMIT fired(i, r.bytes);
    }
}

QList<AnswerRule> LoadAnswerRules(const SettingsSnapshot& ini, int instanceNumber,
                                  QString* notice) {
    const QString s = sectionOf(instanceNumber);
    // A count over the limit still gives the first rules; the rest stay in
    // the file unread.
    const int count = ini.readInteger(s, QStringLiteral("answer_rules"), 0, 0,
                                      std::numeric_limits<int>::max());
    QList<AnswerRule> rules;
    // A huge count over entries that are not there ends where the entries
    // could end, not two billion reads later.
    const int scan = int(std::min<qint64>(count, qint64(ini.keyCount(s)) + kMaxAnswerRules));
    int i = 0;
    for (; i < scan && rules.size() < kMaxAnswerRules; ++i) {
        AnswerRule r;
        r.pattern = ini.readString(s, ruleKey(i, "when"), {});
        if (r.pattern.trimmed().isEmpty()) continue;
        r.answer = ini.readString(s, ruleKey(i, "send"), {});
        r.pauseMs = ini.readInteger(s, ruleKey(i, "pause"), r.pauseMs, 0, kMaxAnswerPauseMs);
        r.appendLineEnd = ini.readBool(s, ruleKey(i, "line_end"), r.appendLineEnd);
        rules.append(r);
    }
    if (notice)
        *notice = i < count ? LeftOutNotice(kMaxAnswerRules, count - i, "answer rules")
                            : QString();
    return rules;
}

bool LoadAnswerRulesOn(const SettingsSnapshot& ini, int instanceNumber) {
    return ini.readBool(sectionOf(instanceNumber), QStringLiteral("answer_rules_on"), false);
}

QList<QPair<QString, QString>> AnswerRuleKeys(const QList<AnswerRule>& rules, bool on) {
    QList<QPair<QString, QString>> keys;
    const qsizetype n = std::min<qsizetype>(rules.size(), kMaxAnswerRules);
    keys << qMakePair(QStringLiteral("answer_rules_on"), SettingsStore::boolText(on))
         << qMakePair(QStringLiteral("answer_rules"), QString::number(n));
    for (qsizetype i = 0; i < n; ++i) {
        const AnswerRule& r = rules[i];
        keys << qMakePair(ruleKey(i, "when"), r.pattern)
             << qMakePair(ruleKey(i, "send"), keepEdgeSpaces(r.answer))
             << qMakePair(ruleKey(i, "pause"), QString::number(r.pauseMs))
             << qMakePair(ruleKey(i, "line_end"), SettingsStore::boolText(r.appendLineEnd));
    }
    return keys;
}
