/*
 * Holds timed rows of series values in a ring and writes them out as CSV. reset sizes the storage
 * and must come before add, which does nothing without a capacity. WriteSeriesCsv walks the rows
 * from the oldest on, lets CsvRows format each into a buffer and hands that to the device in
 * chunks.
 */
#include "core/graph/seriesrecord.h"

#include <QDateTime>
#include <QIODevice>
#include <algorithm>
#include <charconv>
#include <limits>
#include <cmath>

void SeriesRecord::reset(int seriesCount, int capacity) {
    m_series = std::max(seriesCount, 0);
    // At least 1, because slot() takes the remainder by it.
    m_capacity = std::max(capacity, 1);
    m_rows = 0;
    m_first = 0;
    m_times.assign(size_t(m_capacity), 0);
    m_values.assign(size_t(m_capacity) * size_t(m_series), 0.0);
}

void SeriesRecord::add(qint64 msSinceEpoch, const double* values) {
    if (m_capacity <= 0) return;
    size_t at;
    if (m_rows < m_capacity) {
        at = slot(m_rows);
        ++m_rows;
    } else {
        // Full: the oldest row's slot takes the new one.
        at = size_t(m_first);
        // With capacity 3 and m_first 2, slot 2 is overwritten and m_first becomes 0, so row 2,
        // the newest, is slot 2.
        m_first = (m_first + 1) % m_capacity;
    }
    m_times[at] = msSinceEpoch;
    std::copy(values, values + m_series, m_values.begin() + std::ptrdiff_t(at * size_t(m_series)));
}

QByteArray CsvField(const QByteArray& text) {
    bool quote = false;
    for (const char c : text)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
    if (!quote) return text;
    QByteArray out = text;
    out.replace("\"", "\"\"");
    return '"' + out + '"';
}

QByteArray CsvHeader(const QStringList& names) {
    QByteArray header = "Time";
    for (const QString& name : names)
        header += ',' + CsvField(name.toUtf8());
    return header + "\r\n";
}

void CsvRows::append(QByteArray& out, qint64 ms, const double* values, int count) {
    // Rounds down before 1970 too: -1 ms gives second -1 and 999 ms, where plain division would
    // give 0 and -1.
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != m_second) {
        m_second = second;
        m_secondText = QDateTime::fromSecsSinceEpoch(second)
                           .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                           .toLatin1();
    }
    const int milli = int(ms - second * 1000);
    out += m_secondText;
    const char digits[4] = {'.', char('0' + milli / 100), char('0' + milli / 10 % 10),
                            char('0' + milli % 10)};
    out.append(digits, 4);
    for (int s = 0; s < count; ++s) {
        out += ',';
        const double v = values[s];
        if (!std::isfinite(v)) continue;
        // Shortest text that reads back as the same double; never the locale's comma.
        char text[32];
        // The shortest form of a double takes at most 24 characters, so it fits. No terminator is
        // written, hence the length from res.ptr.
        const auto res = std::to_chars(text, text + sizeof text, v);
        out.append(text, res.ptr - text);
    }
    out += "\r\n";
}

bool WriteSeriesCsv(QIODevice& out, const SeriesRecord& record, const QStringList& names) {
    // Extra names are cut and absent ones left empty, so the header has as many columns as the
    // rows.
    QStringList columns = names.mid(0, record.seriesCount());
    while (columns.size() < record.seriesCount())
        columns << QString();
    QByteArray buffer = CsvHeader(columns);
    CsvRows rows;
    std::vector<double> values(size_t(record.seriesCount()));
    constexpr qsizetype kChunk = 1 << 20;
    for (int r = 0; r < record.rows(); ++r) {
        for (int s = 0; s < record.seriesCount(); ++s)
            values[size_t(s)] = record.value(r, s);
        rows.append(buffer, record.time(r), values.data(), record.seriesCount());
        if (buffer.size() >= kChunk) {
            // A short write counts as a failure, and what went out before it stays in the device.
            if (out.write(buffer) != buffer.size()) return false;
            buffer.resize(0);
        }
    }
    return out.write(buffer) == buffer.size();
}
