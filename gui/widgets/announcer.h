#pragma once
// Says a short message to screen readers while the focus stays where it is.
//
// Qt's AT-SPI bridge does not forward QAccessible::Alert; what readers such
// as Orca present is an object of role notification that becomes showing.
// The announcer is such an object: an invisible one-pixel widget whose name
// is the message, shown anew for each message.
#include <QWidget>

class Announcer : public QWidget {
    Q_OBJECT
public:
    explicit Announcer(QWidget* parent);

    void say(const QString& message);
    QString message() const { return accessibleName(); }

protected:
    void paintEvent(QPaintEvent*) override {}
};
