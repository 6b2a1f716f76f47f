#pragma once
// A fake port for tests of line errors: the test sets the driver's counts,
// pushes received bytes in and counts how often the counts were asked for.
#include "core/platform/serialbackend.h"

class LineErrorDevice : public SerialBackend {
public:
    LineErrorCounts counts;
    int asked = 0;
    QByteArray rx;

    void push(const QByteArray& data) {
        rx += data;
        if (onReadyRead) onReadyRead();
    }

    bool open(const QString&) override { return m_open = true; }
    bool configure(const SerialLineSettings&) override { return true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    qint64 bytesAvailable() override { return rx.size(); }
    QByteArray read(qint64 maxBytes) override {
        const QByteArray out = rx.left(maxBytes);
        rx.remove(0, out.size());
        return out;
    }
    bool waitForMore(int) override { return false; }
    bool write(const QByteArray&) override { return true; }
    bool setRts(bool) override { return true; }
    bool setDtr(bool) override { return true; }
    bool cts(bool& on) override { return on = false, true; }
    bool dsr(bool& on) override { return on = false, true; }
    PortError error() const override { return {}; }
    bool countsLineErrors() const override { return true; }
    bool lineErrorCounts(LineErrorCounts& c) override {
        ++asked;
        c = counts;
        return true;
    }

private:
    bool m_open = false;
};

