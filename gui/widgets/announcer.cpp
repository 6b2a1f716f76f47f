/*
 * Gives its widgets the notification role through an accessibility factory, and announces a
 * message by hiding, renaming and showing the widget again.
 */
#include "gui/widgets/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {
QAccessibleInterface* announcerAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("Announcer") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    // Null leaves the object to the other factories.
    return nullptr;
}
} // namespace

Announcer::Announcer(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(announcerAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    hide();
}

void Announcer::say(const QString& message) {
    // Hidden first: the same message twice is still said twice.
    hide();
    setAccessibleName(message);
    // An empty message clears the name and leaves the widget hidden.
    if (!message.isEmpty()) show();
}
