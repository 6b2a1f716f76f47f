#pragma once
// Lines a view reads from somewhere other than its own store: an opened log.
// Read-only; it may grow while its files are indexed.
#include <QByteArray>
#include <QObject>

class LineSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Lines known so far; grows until complete().
    virtual qint64 lineCount() const = 0;
    // Line i (0 = oldest) in the stored form the view's store holds
    // ("stamp" "> " marker text, see core/display/storedline.h).
    virtual QByteArray line(qint64 i) const = 0;
    virtual bool complete() const = 0;
Q_SIGNALS:
    void grown();
};
