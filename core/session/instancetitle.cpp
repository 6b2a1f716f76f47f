#include "core/session/instancetitle.h"

#include <QDir>
#include <QLockFile>

namespace {
QString upperAsciiLetters(const QString& s) {
    QString out = s;
    for (QChar& c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return out;
}

QString numbered(int k) {
    return kProgramTitle + QStringLiteral(" (%1)").arg(k);
}

InstanceChoice choiceFor(int c) {
    return InstanceChoice{c, c == 0 ? kProgramTitle : numbered(c - 1)};
}

// Number c is offered with the candidate "Quillon" (c = 0) or "Quillon (c-1)".
// A running copy shows "Quillon (c)" though, so a candidate test alone gives
// the third copy the second one's number. A number is therefore free when no
// window shows it; the candidate test stays for 0 and 1, so the first two
// copies still take 0 and 2, and 1 is tried once more last so that nine
// copies can run. The numbers come in the order they are preferred.
QList<int> numbersFreeByTitle(const TopLevelWindowList& windows) {
    const QStringList titles = windows.titles();
    auto shown = [&](const QString& t) { return FindWindowByTitle(titles, t) >= 0; };
    QList<int> order;
    if (!shown(kProgramTitle)) order << 0;
    if (!shown(numbered(0)) && !shown(numbered(1))) order << 1;
    for (int c = 2; c < kInstanceCount; ++c)
        if (!shown(numbered(c))) order << c;
    if (!order.contains(1) && !shown(numbered(1))) order << 1;
    return order;
}
} // namespace

int FindWindowByTitle(const QStringList& titles, const QString& text) {
    const QString needle = upperAsciiLetters(text);
    for (int i = 0; i < titles.size(); ++i)
        if (upperAsciiLetters(titles[i].left(254)).contains(needle)) return i;
    return -1;
}

std::optional<InstanceChoice> ChooseInstanceTitle(const TopLevelWindowList& windows) {
    const QList<int> order = numbersFreeByTitle(windows);
    if (order.isEmpty()) return std::nullopt;
    return choiceFor(order.first());
}

InstanceClaim::InstanceClaim(const QString& dataFolder) : m_folder(dataFolder) {}

InstanceClaim::~InstanceClaim() = default;

bool InstanceClaim::tryClaim(int n) {
    m_lock.reset();
    m_number = -1;
    auto lock = std::make_unique<QLockFile>(
        QDir(m_folder).filePath(QStringLiteral("instance-%1.lock").arg(n)));
    // Held for as long as the copy runs: only a dead holder makes it stale.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
    } else if (lock->error() == QLockFile::LockFailedError) {
        return false;
    }
    m_number = n;
    return true;
}

std::optional<InstanceChoice> ChooseInstance(const TopLevelWindowList& windows,
                                             InstanceClaim& claim) {
    for (const int c : numbersFreeByTitle(windows))
        if (claim.tryClaim(c)) return choiceFor(c);
    return std::nullopt;
}

QString MainCaption(int instanceNumber, const QString& logBase) {
    QString caption = numbered(instanceNumber);
    if (!logBase.isEmpty()) caption += QStringLiteral(": ") + logBase;
    return caption;
}
