/*
 * Turns stored display lines back into a pcapng capture, with one packet for each line.
 * LinesAsPcapng walks the lines in order, gets a time for each from StampTimeMs and writes either
 * the bytes after the marker or, for a line without one, a comment. The time of the previous line
 * is carried along, because stamps starting with "+" count from it and lines without a readable
 * stamp reuse it.
 */
#include "core/session/linecapture.h"

#include "core/display/storedline.h"
#include "core/platform/pcapng.h"
#include "core/session/presentation.h"

#include <QDateTime>
#include <QTimeZone>

namespace {
// Seconds with an optional ".mmm", as the counting stamps show them.
bool ParseSpanMs(QByteArrayView text, qint64& ms) {
    // "12" gives 12000 and "12.345" gives 12345. The fraction must have three characters, as it is
    // added as milliseconds unscaled: "1.5" is refused, not read as 1005. ms is written on success
    // alone.
    const qsizetype dot = text.indexOf('.');
    bool ok = false;
    const qint64 seconds = (dot < 0 ? text : text.first(dot)).toByteArray().toLongLong(&ok);
    if (!ok || seconds < 0) return false;
    qint64 fraction = 0;
    if (dot >= 0) {
        const QByteArray digits = text.sliced(dot + 1).toByteArray();
        if (digits.size() != 3) return false;
        fraction = digits.toLongLong(&ok);
        if (!ok) return false;
    }
    ms = seconds * 1000 + fraction;
    return true;
}
} // namespace

// Returns milliseconds since the epoch, or -1 without a readable stamp. The form is told by its
// characters, and the order of the tests matters: a stamp with a date also contains colons, so 'T'
// is looked for before ':'. A plain number counts from context.startMs.
qint64 StampTimeMs(const QByteArray& storedLine, const LineCaptureContext& context,
                   qint64 previousMs) {
    const qsizetype prompt = PromptPosition(storedLine);
    if (prompt <= 0) return -1;
    const QByteArray stamp = storedLine.left(prompt);
    const QString text = QString::fromLatin1(stamp);
    if (stamp.startsWith('+')) {
        qint64 ms = 0;
        return ParseSpanMs(QByteArrayView(stamp).sliced(1), ms) ? previousMs + ms : -1;
    }
    if (stamp.contains('T')) {
        const QString format = stamp.contains('.') ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                                   : QStringLiteral("yyyy-MM-ddTHH:mm:ss");
        const QDateTime t = QDateTime::fromString(text, format);
        return t.isValid() ? t.toMSecsSinceEpoch() : -1;
    }
    if (stamp.contains(':')) {
        const QString format =
            stamp.contains('.') ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss");
        const QTime time = QTime::fromString(text, format);
        if (!time.isValid()) return -1;
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(context.nowMs);
        // The stamp has no date, so today's is tried first. At 00:05 a stamp of 23:58:00 lies
        // ahead and moves back a day; one up to a minute ahead stays today.
        QDateTime t(now.date(), time);
        // A time of day later than now was yesterday's.
        if (t.toMSecsSinceEpoch() > context.nowMs + 60 * 1000) t = t.addDays(-1);
        return t.toMSecsSinceEpoch();
    }
    qint64 ms = 0;
    return ParseSpanMs(stamp, ms) ? context.startMs + ms : -1;
}

QByteArray LinesAsPcapng(const QList<QByteArray>& storedLines, const LineCaptureContext& context) {
    // Packets name their interface by its place in this order, 0 for the first port and 1 for the
    // second, so the descriptions must not be rearranged.
    QByteArray out = PcapngSectionHeader();
    out += PcapngInterfaceDescription({context.port1.isEmpty() ? QStringLiteral("none")
                                                               : context.port1,
                                       QStringLiteral("lines shown by Quillon")});
    out += PcapngInterfaceDescription({context.port2.isEmpty() ? QStringLiteral("none")
                                                               : context.port2,
                                       QStringLiteral("lines shown by Quillon")});
    out += PcapngInterfaceDescription({QStringLiteral("share"),
                                       QStringLiteral("programs sharing the port")});
    qint64 previousMs = context.startMs;
    for (const QByteArray& line : storedLines) {
        const qint64 stampMs = StampTimeMs(line, context, previousMs);
        // Starts from context.startMs, so even a first line without a stamp gets a time.
        const qint64 ms = stampMs >= 0 ? stampMs : previousMs;
        previousMs = ms;
        const qsizetype marker = MarkerPosition(line);
        if (marker < 0) {
            // A system line: its text as the comment of an empty packet.
            const qsizetype prompt = PromptPosition(line);
            const QByteArray text = prompt >= 0 ? line.mid(prompt + 2) : line;
            AppendPcapngPacket(out, 0, ms * 1000, {}, PcapngDirection::Unknown,
                               QString::fromLocal8Bit(text).toUtf8());
            continue;
        }
        const char kind = line.at(marker);
        const QByteArray bytes = BytesOfPrintableForm(QByteArrayView(line).sliced(marker + 1));
        // Milliseconds become microseconds here. Sent lines go to interface 0 as outbound; any
        // marker other than kMarkerSent counts as inbound.
        AppendPcapngPacket(out, kind == kMarkerPort2 ? 1 : 0, ms * 1000, bytes,
                           kind == kMarkerSent ? PcapngDirection::Outbound
                                               : PcapngDirection::Inbound);
    }
    return out;
}
