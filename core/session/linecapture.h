#pragma once
// Shown lines as a pcapng capture, for handing a colleague just the part of a
// session that matters: each line one packet with the bytes it shows ({#hh}
// as that byte; the line end that cut it is not part of a line), stamped with
// the time its stamp gives, received lines inbound on their port's interface,
// sent lines outbound on the first port's, system lines as comments. The
// interfaces are those of the hourly capture, so a saved selection reads and
// replays like one.
#include <QByteArray>
#include <QList>
#include <QString>

struct LineCaptureContext {
    QString port1; // device names, for the interfaces
    QString port2;
    qint64 startMs = 0; // when monitoring started, for stamps that count from it
    qint64 nowMs = 0;   // a time of day after this is taken as of the day before
};

// The time a stored line's stamp gives, in ms since the epoch; previousMs for
// a stamp that counts from the line before; -1 when the line has no stamp.
qint64 StampTimeMs(const QByteArray& storedLine, const LineCaptureContext& context,
                   qint64 previousMs);

// A whole pcapng file of the lines, oldest first.
QByteArray LinesAsPcapng(const QList<QByteArray>& storedLines, const LineCaptureContext& context);
