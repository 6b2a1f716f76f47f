/*
 * Presents a painted check box to assistive tools through an interface that holds no state and
 * asks the box each time. The box's constructor installs the factory, Qt calls it to build the
 * interface for a box, and changes are announced through NotifyPaintedCheckBoxChecked().
 */
#include "gui/widgets/paintedcheckboxaccessible.h"

#include "gui/widgets/paintedcheckbox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTimer>

namespace {
class PaintedCheckBoxAccessible : public QAccessibleWidget {
public:
    explicit PaintedCheckBoxAccessible(PaintedCheckBox* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    PaintedCheckBox* box() const { return static_cast<PaintedCheckBox*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? box()->caption() : name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = box()->checked();
        s.readOnly = box()->readOnly();
        return s;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // Offered only while enabled; doAction() tests again, as a reader may act on an older
        // list. It also accepts the press action, which is not added here.
        if (widget()->isEnabled()) names.prepend(toggleAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (name != toggleAction() && name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (!widget()->isEnabled()) return;
        // Later, as a button's animated click: a handler that opens a dialog
        // must not hold the reader's call.
        QPointer<PaintedCheckBox> b = box();
        // With the box as context, the call is dropped if the box is destroyed first. click() then
        // applies the read-only rule.
        QTimer::singleShot(0, b, [b] {
            if (b) b->click();
        });
    }
};

QAccessibleInterface* paintedCheckBoxAccessible(const QString&, QObject* object) {
    // The box has no meta-object of its own: it is found by its C++ type.
    if (!object || !object->isWidgetType()) return nullptr;
    if (auto* box = dynamic_cast<PaintedCheckBox*>(static_cast<QWidget*>(object)))
        return new PaintedCheckBoxAccessible(box);
    // Null lets Qt go on to its other factories.
    return nullptr;
}
} // namespace

void InstallPaintedCheckBoxAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(paintedCheckBoxAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

void NotifyPaintedCheckBoxChecked(PaintedCheckBox* box) {
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    // Marks which flag changed, not its new value: unchecking sends the same, and the reader gets
    // the value from state().
    changed.checked = true;
    QAccessibleStateChangeEvent event(box, changed);
    QAccessible::updateAccessibility(&event);
}
