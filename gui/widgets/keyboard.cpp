/*
 * Gives a window its Escape key through a shortcut the window owns, and chains widgets for Tab by
 * linking each neighbouring pair in the list.
 */
#include "gui/widgets/keyboard.h"

#include <QShortcut>

void CloseOnEscape(QWidget* window, std::function<void()> close) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setObjectName(QStringLiteral("escapeShortcut"));
    escape->setContext(Qt::WindowShortcut);
    // The window is also the connection's context object, so the connection ends with it and the
    // captured pointer is not used afterwards.
    QObject::connect(escape, &QShortcut::activated, window, [window, close] {
        if (close)
            close();
        else
            window->close();
        // Back to the window it was opened from, as a dialog goes back.
        if (!window->isVisible() && window->parentWidget())
            window->parentWidget()->window()->activateWindow();
    });
}

void SetTabOrder(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}
