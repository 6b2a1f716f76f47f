#include "gui/mainwindow/quicksendpanel.h"

#include <QApplication>
#include <QPointer>

#include <utility>

#include "core/session/terminalinput.h"
#include "core/settings/settingsstore.h"
#include "gui/sending/sendstringdialog.h"
#include "gui/widgets/colors.h"
#include "gui/widgets/gradientbutton.h"
#include "gui/widgets/paintedcheckbox.h"
#include "gui/widgets/stateedit.h"

namespace {
constexpr int kPitch = 24;
const QString kSection = QStringLiteral("f_main");

QString keyOf(int slot, char kind) {
    return QStringLiteral("qs") + QString::number(slot) + QLatin1Char(kind);
}
} // namespace

QuickSendPanel::QuickSendPanel(QWidget* parent) : QWidget(parent) {
    for (int k = 0; k < kButtons; ++k) {
        auto* b = new GradientButton(this);
        b->setGeometry(0, kPitch * k, 72, 22);
        b->setGradientEnd(clMoneyGreen);
        b->onMouseDown = [this, k](QObject*, Qt::MouseButton button, Qt::KeyboardModifiers, int,
                                   int) {
            if (button == Qt::LeftButton) m_mouseDown[k] = true;
            press(k, button);
        };
        // A click that no mouse press began (a screen reader's press action)
        // is a press of its own; the mouse's click was handled at the press.
        b->onClick = [this, k](QObject*) {
            if (!std::exchange(m_mouseDown[k], false)) press(k, Qt::LeftButton);
        };
        b->onMouseUp = [this, k](QObject*, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
            if (button == Qt::LeftButton) m_mouseDown[k] = false;
        };
        // The keyboard's click and right click: Enter or Space sends, the
        // Menu key or Shift+F10 edits.
        b->onKeyDown = [this, k](QObject*, int& key, Qt::KeyboardModifiers mods) {
            const bool menu = key == Qt::Key_Menu || (key == Qt::Key_F10 && mods == Qt::ShiftModifier);
            const bool click = (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
                               !(mods & ~Qt::KeypadModifier);
            if (!menu && !click) return;
            key = 0;
            press(k, menu ? Qt::RightButton : Qt::LeftButton);
        };
        m_buttons[k] = b;
    }
}

void QuickSendPanel::load(const SettingsSnapshot& ini) {
    for (int i = 0; i < kSlots; ++i) {
        m_items[i].text = ini.readString(kSection, keyOf(i, 's'), QString());
        // A missing key reads as true, so CR is appended unless the settings say otherwise.
        m_items[i].appendCR = ini.readBool(kSection, keyOf(i, 'c'), true);
    }
    for (int k = 0; k < kButtons; ++k)
        showItem(k);
}

bool QuickSendPanel::save(SettingsStore& store) const {
    QList<QPair<QString, QString>> keys;
    for (int i = 0; i < kSlots; ++i)
        keys << qMakePair(keyOf(i, 's'), m_items[i].text)
             << qMakePair(keyOf(i, 'c'), SettingsStore::boolText(m_items[i].appendCR));
    return store.write(kSection, keys);
}

void QuickSendPanel::setItem(int k, const Item& item) {
    m_items[k] = item;
    // Slots 19 and 20 have no entry in m_buttons, so showing them would index past its end.
    if (k < kButtons) showItem(k);
}

void QuickSendPanel::showItem(int k) {
    m_buttons[k]->setCaption(m_items[k].text);
    m_buttons[k]->setToolTip(m_items[k].text);
    // A button says its text; an empty one what a press does.
    if (m_items[k].text.isEmpty())
        m_buttons[k]->setAccessibleName(tr("Quick send %1, empty: edit").arg(k + 1));
}

void QuickSendPanel::press(int k, Qt::MouseButton button) {
    Item& item = m_items[k];
    if (!item.text.isEmpty() && button != Qt::RightButton) {
        if (m_terminal) m_terminal->sendText(item.text, item.appendCR);
        return;
    }
    if (!m_editor) return;
    m_editor->textEdit->setText(item.text);
    m_editor->appendCrBox->setChecked(item.appendCR);
    // The focus goes back where it was, not to the list (where the next Enter
    // would go to the device).
    QPointer<QWidget> before = QApplication::focusWidget();
    m_editor->exec();
    if (before) before->setFocus(Qt::OtherFocusReason);
    if (!m_editor->wasAccepted) return;
    setItem(k, {m_editor->textEdit->text(), m_editor->appendCrBox->checked()});
}

void QuickSendPanel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Only whole buttons.
    for (GradientButton* b : m_buttons)
        b->setVisible(b->y() + b->height() < height());
}
