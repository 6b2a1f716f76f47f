#include "core/fleet/sequencelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {
// Lines of a file from offset to its end.
qint64 CountLinesFrom(const QString& path, qint64 offset) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) return 0;
    qint64 lines = 0;
    QByteArray piece;
    bool partial = false;
    while (!(piece = f.read(1 << 20)).isEmpty()) {
        lines += piece.count('\n');
        partial = !piece.endsWith('\n');
    }
    // A last line cut short (a kill during a write) still took a number.
    return lines + (partial ? 1 : 0);
}
} // namespace

QList<SequenceLog::Record> SequenceLog::records() const {
    QList<Record> out;
    if (m_folder.isEmpty()) return out;
    const QDir dir(m_folder);
    // log_yyyymmdd_hh sorts in time order by name.
    const QStringList names =
        dir.entryList({QStringLiteral("log_*.seq")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString textLog = dir.filePath(name.left(name.size() - 4) + QStringLiteral(".txt"));
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> parts = line.trimmed().split(' ');
            if (parts.size() != 2) continue;
            bool ok1 = false, ok2 = false;
            const qint64 seq = parts[0].toLongLong(&ok1);
            const qint64 offset = parts[1].toLongLong(&ok2);
            if (ok1 && ok2 && seq > 0 && offset >= 0) out.append({textLog, seq, offset});
        }
    }
    return out;
}

qint64 SequenceLog::resume() const {
    const QList<Record> all = records();
    if (all.isEmpty()) return 1;
    const Record& last = all.last();
    return last.seq + CountLinesFrom(last.textLog, last.offset);
}

bool SequenceLog::note(const QString& textLogPath, qint64 seq, qint64 offset) {
    QString path = textLogPath;
    if (path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)) path.chop(4);
    QFile f(path + QStringLiteral(".seq"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    const QByteArray record = QByteArray::number(seq) + ' ' + QByteArray::number(offset) + '\n';
    return f.write(record) == record.size();
}

QList<SequenceLog::Line> SequenceLog::read(qint64 seq, int maxLines, qint64 maxBytes) const {
    QList<Line> out;
    const QList<Record> all = records();
    // The last record at or before seq; the lines after it count on.
    qsizetype at = -1;
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all[i].seq <= seq) at = i;
    if (at < 0) return out;
    qint64 bytes = 0;
    for (; at < all.size() && out.size() < maxLines && bytes < maxBytes; ++at) {
        const Record& r = all[at];
        const qint64 nextSeq = at + 1 < all.size() && all[at + 1].textLog == r.textLog
                                   ? all[at + 1].seq
                                   : -1;
        // A backfill reads on where the last read ended: no pass from the
        // record's start for every piece.
        qint64 n = r.seq;
        qint64 offset = r.offset;
        if (m_cursorFile == r.textLog && m_cursorSeq >= r.seq && m_cursorSeq <= seq &&
            (nextSeq < 0 || m_cursorSeq < nextSeq)) {
            n = m_cursorSeq;
            offset = m_cursorOffset;
        }
        QFile f(r.textLog);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) continue;
        while (out.size() < maxLines && bytes < maxBytes) {
            if (nextSeq > 0 && n >= nextSeq) break;
            QByteArray line = f.readLine();
            if (line.isEmpty()) break;
            if (n >= seq) {
                while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
                bytes += line.size();
                out.append({n, std::move(line), r.textLog});
            }
            ++n;
        }
        m_cursorFile = r.textLog;
        m_cursorSeq = n;
        m_cursorOffset = f.pos();
        // Lines past the end of this file follow in the next record's file.
        seq = std::max(seq, n);
    }
    return out;
}
