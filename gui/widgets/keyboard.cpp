/*
 * Gives windows and widgets their shared keyboard handling through Qt objects parented to them, so
 * a shortcut or key filter goes away with its window or widget. Nothing is kept here between
 * calls.
 */
#include "gui/widgets/keyboard.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QShortcut>

namespace {
class MenuKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(e);
        const bool menuKey = key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier;
        const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
        if (!menuKey && !shiftF10) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // Emitted whatever the context menu policy is, so a slot must be connected for a menu to
        // appear; returning true then keeps the key from the widget.
        Q_EMIT widget->customContextMenuRequested(QPoint(4, 4));
        return true;
    }
};
} // namespace

void CloseOnEscape(QWidget* window, std::function<void()> close) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setObjectName(QStringLiteral("escapeShortcut"));
    escape->setContext(Qt::WindowShortcut);
    // The handler reads `window` after `close`, so `close` must not delete it on the spot. A
    // refused close leaves it visible, and the parent is then not activated.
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
    // Left to right: {a, b, c} links a to b, then b to c.
    for (QWidget* w : widgets) {
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void MenuFromKeyboard(QWidget* widget) {
    if (widget->focusPolicy() == Qt::NoFocus) widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(new MenuKeys(widget));
}
