#include "app/instancetitle.h"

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
} // namespace

int FindWindowByTitle(const QStringList& titles, const QString& text) {
    const QString needle = upperAsciiLetters(text);
    for (int i = 0; i < titles.size(); ++i)
        if (upperAsciiLetters(titles[i].left(254)).contains(needle)) return i;
    return -1;
}

// Number c is offered with the candidate "Quillon" (c = 0) or "Quillon (c-1)".
// A running copy shows "Quillon (c)" though, so a candidate test alone gives
// the third copy the second one's number. A number is therefore free when no
// window shows it; the candidate test stays for 0 and 1, so the first two
// copies still take 0 and 2, and 1 is tried once more last so that nine
// copies can run.
std::optional<InstanceChoice> ChooseInstanceTitle(const TopLevelWindowList& windows) {
    const QStringList titles = windows.titles();
    auto shown = [&](const QString& t) { return FindWindowByTitle(titles, t) >= 0; };
    auto choice = [](int c) { return InstanceChoice{c, c == 0 ? kProgramTitle : numbered(c - 1)}; };
    if (!shown(kProgramTitle)) return choice(0);
    if (!shown(numbered(0)) && !shown(numbered(1))) return choice(1);
    for (int c = 2; c < 9; ++c)
        if (!shown(numbered(c))) return choice(c);
    if (!shown(numbered(1))) return choice(1);
    return std::nullopt;
}

QString MainCaption(int instanceNumber, const QString& logBase) {
    QString caption = numbered(instanceNumber);
    if (!logBase.isEmpty()) caption += QStringLiteral(": ") + logBase;
    return caption;
}
