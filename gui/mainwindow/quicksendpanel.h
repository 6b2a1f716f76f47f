#pragma once
// The quick-send buttons of the side panel: nineteen buttons, each firing its
// stored text (with CR after it unless unchecked) through the terminal input;
// a right click, or a click on an empty one, edits the text in the send-string
// dialog. Twenty-one texts are kept in f_main of settings.ini (qs<n>s, qs<n>c):
// the last two have no button and are kept as they were read. The panel shows
// the buttons that fit whole above its bottom edge.
#include <QWidget>

class GradientButton;
class SendStringDialog;
class SettingsSnapshot;
class SettingsStore;
class TerminalInput;

class QuickSendPanel : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QString text;
        bool appendCR = true;
    };
    static constexpr int kSlots = 21;
    static constexpr int kButtons = 19;

    explicit QuickSendPanel(QWidget* parent);

    void setTerminal(TerminalInput* terminal) { m_terminal = terminal; }
    void setEditor(SendStringDialog* editor) { m_editor = editor; }

    void load(const SettingsSnapshot& ini);
    bool save(SettingsStore& store) const;

    const Item& item(int k) const { return m_items[k]; }
    void setItem(int k, const Item& item);
    GradientButton* button(int k) const { return m_buttons[k]; }
    // A press of button k: sends its text, or edits it.
    void press(int k, Qt::MouseButton button);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void showItem(int k);

    Item m_items[kSlots];
    GradientButton* m_buttons[kButtons] = {};
    bool m_mouseDown[kButtons] = {};
    TerminalInput* m_terminal = nullptr;
    SendStringDialog* m_editor = nullptr;
};
