#pragma once
// What the graph plots, with the time each line came in, kept to be saved as
// CSV: a row per fed line that gave at least one series a value, one column
// per series (no value: an empty cell), the newest `capacity` rows.
#include <QByteArray>
#include <QStringList>
#include <QtGlobal>
#include <limits>
#include <vector>

class QIODevice;

class SeriesRecord {
public:
    // Drops every row; rows from now on have seriesCount values.
    void reset(int seriesCount, int capacity);
    // Drops every row, keeping the columns.
    void clear() {
        m_rows = 0;
        m_first = 0;
    }
    int seriesCount() const { return m_series; }
    int capacity() const { return m_capacity; }
    int rows() const { return m_rows; }
    // values: seriesCount of them, NaN for a series without a value.
    void add(qint64 msSinceEpoch, const double* values);
    // Row 0 is the oldest kept.
    qint64 time(int row) const { return m_times[slot(row)]; }
    double value(int row, int series) const { return m_values[slot(row) * size_t(m_series) + size_t(series)]; }

private:
    size_t slot(int row) const { return (size_t(m_first) + size_t(row)) % size_t(m_capacity); }

    int m_series = 0;
    int m_capacity = 0;
    int m_rows = 0;
    int m_first = 0; // slot of row 0
    std::vector<qint64> m_times;
    std::vector<double> m_values;
};

// One field of RFC 4180: quoted (quotes doubled) when it holds a comma, a
// quote, CR or LF.
QByteArray CsvField(const QByteArray& text);

// "Time" and the series names as a CSV line, CR LF at its end.
QByteArray CsvHeader(const QStringList& names);

// Rows of CSV: the time as local ISO 8601 "yyyy-MM-ddTHH:mm:ss.zzz" (with the
// T, which spreadsheets read as a date and time without asking; with a space
// LibreOffice keeps it as text), then each value with a dot and as many
// digits as it needs (an empty field for NaN), CR LF.
// The date and time text is made once per second.
class CsvRows {
public:
    void append(QByteArray& out, qint64 msSinceEpoch, const double* values, int count);

private:
    qint64 m_second = std::numeric_limits<qint64>::min();
    QByteArray m_secondText;
};

// The record as RFC 4180 CSV, UTF-8, lines ending in CR LF: a header
// "Time" + the series names, then a row per point, the time as local
// "yyyy-MM-ddTHH:mm:ss.zzz" and the values with a dot, as many digits as
// they need. False when writing fails.
bool WriteSeriesCsv(QIODevice& out, const SeriesRecord& record, const QStringList& names);
