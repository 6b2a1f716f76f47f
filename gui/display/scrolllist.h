#pragma once
// The custom-drawn list of text lines. It paints its ScrollListStore
// into an off-screen image and turns keys, wheel and mouse into store
// operations. Adding only requests a repaint, so a flood of lines costs one
// paint per screen refresh; the paint trims to maxLineCount.
//
// The view follows the newest line while its current line is the newest one.
// Once the user moves the current line up (keys, wheel, click, thumb), new
// lines are added below without moving the view, and a tag at the bottom
// says how many lines are below it; End, Ctrl+End or any move back onto the
// newest line follows again. While it does not follow, the store keeps
// the lines in view (see ScrollListStore); when it could not, a tag at the
// top says how many of them went.
#include "core/display/scrollliststore.h"
#include "core/display/displaytext.h"
#include "gui/widgets/colors.h"

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QWidget>
#include <functional>

class QPainter;

using DrawLineHandler = std::function<void(QObject* sender, QPainter& aCanvas, int X1, int Y1,
                                            int X2, int Y2, const QByteArray& aString)>;
// The colour (0x00BBGGRR) of the scroll-bar mark of a line; false: no mark.
using LineMarkHandler = std::function<bool(const QByteArray& line, quint32& color)>;
// Key code as Qt::Key; a handler may change it or set it to 0 to swallow the key.
using KeyHandler = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;

class ScrollList : public QWidget {
    Q_OBJECT
public:
    explicit ScrollList(QWidget* parent = nullptr);
    ~ScrollList() override;

    void add(const QByteArray& text);
    // Add for each line, in order.
    // A batch of lines; with replacesLast the first one takes the place of
    // the last line shown (a repeat folded into it).
    void addLines(const QList<QByteArray>& lines, bool replacesLast = false);
    void clear();
    int count() const { return m_store.count(); }
    // Every line, copied: for small lists and tests; line(i) for one.
    QList<QByteArray> lines() const { return m_store.lines(); }
    QByteArray line(int i) const { return m_store.line(i); }
    // Shows an opened log's lines in place of its own (nullptr: back to its
    // own); the list does not own the source.
    void setSource(LineSource* source);

    int maxLineCount() const { return m_store.maxLineCount(); }
    void setMaxLineCount(int v) { m_store.setMaxLineCount(v); }
    // Lines over maxLineCount kept while the view is held (0: the store's default).
    void setHoldReserve(int v) { m_store.setHoldReserve(v); }
    FillDirection fillDirection() const { return m_store.fillDirection(); }
    void setFillDirection(FillDirection v);
    int itemIndex() const { return m_store.itemIndex(); }
    void setItemIndex(int v) {
        m_store.setItemIndex(v);
        updateFollowing();
    }
    int selectionStart() const { return m_store.selectionStart(); }
    void setSelectionStart(int v) { m_store.setSelectionStart(v); }
    int selectionEnd() const { return m_store.selectionEnd(); }
    void setSelectionEnd(int v) { m_store.setSelectionEnd(v); }
    int visibleLines() const { return m_store.visibleLines(); }
    int visibleFirst() const { return m_store.visibleFirst(); }
    int visibleLast() const { return m_store.visibleLast(); }
    int lineHeight() const { return m_store.lineHeight(); }

    Color selectedColor() const { return m_selectedColor; }
    void setSelectedColor(Color v);
    Color selectedBackground() const { return m_selectedBackground; }
    void setSelectedBackground(Color v);
    bool borderVisible() const { return m_borderVisible; }
    void setBorderVisible(bool v);
    bool wrapText() const { return m_store.wrapText(); }
    void setWrapText(bool v) { m_store.setWrapText(v); }
    // Background colour of the control.
    Color color() const { return m_color; }
    void setColor(Color v);
    // Colour of the text drawn without an onDrawLine handler.
    Color fontColor() const { return m_fontColor; }
    void setFontColor(Color v);

    // How lines are drawn and typed keys become bytes.
    TextEncoding encoding() const { return m_encoding; }
    void setEncoding(TextEncoding v);
    QString displayText(const QByteArray& bytes) const { return ::displayText(bytes, m_encoding); }

    // Whether Tab is a typed key (the default) or moves the focus on.
    bool tabTyped() const { return m_tabTyped; }
    void setTabTyped(bool on) { m_tabTyped = on; }

    // Whether added lines move the view to the newest one.
    bool followingNewest() const { return m_following; }
    // Makes the newest line current and follows again (End).
    void followNewest();
    // Lines below the drawn window while the view does not follow.
    int linesBelow() const;

    // Selects line i and shows it amid its neighbours; the view stops
    // following the newest line, also when i is the newest, until End.
    void showInContext(int i);

    // Marks on the scroll bar where lines the handler names are; a click on a
    // mark shows its line as showInContext does. The marks are found again at
    // most every kMarkMs while lines come, and at once after this call.
    void setLineMark(LineMarkHandler handler);
    // Line and colour of each mark, oldest line first, as last drawn.
    const QList<QPair<int, quint32>>& marks() const { return m_marks; }
    // The y of line i's mark in a list of height h.
    int markY(int i, int h) const;

    void scrollUp(int n);
    void scrollDown(int n);
    void doDebug(const QString& text) { m_store.doDebug(text); }

    const ScrollListStore& store() const { return m_store; }
    // Lines added since the list was made: changes whenever a line comes.
    quint64 addedTotal() const { return m_added; }
    // Where the current line is drawn; the whole list when it is out of view.
    QRect currentLineRect() const;
    // The current line as shown, for assistive technology.
    QString currentLineText() const;

    DrawLineHandler onDrawLine;
    DebugHandler onDebug;
    NotifyHandler onSelectionChange;
    NotifyHandler onScrollAboveTop;
    NotifyHandler onScrollBelowBottom;
    NotifyHandler onDblClick;
    KeyHandler onKeyDown;

Q_SIGNALS:
    // The text of a key typed into the list (a character, Enter as CR, Tab,
    // a control key's byte), as the keyboard gave it.
    void textTyped(const QString& text);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    void paintBuffer();
    void paintFollowTag(QPainter& p, int textRight, int h);
    void findMarks();
    // A press on a mark of the scroll bar: its line, or -1.
    int markAt(int y) const;
    void pressLeft(QMouseEvent* e);
    // After the user moved the current line: following again only on the newest.
    void updateFollowing();
    void setFollowing(bool on);
    void paintHeldLostTag(QPainter& p, int textRight);
    void announceCurrentLine();

    ScrollListStore m_store;
    QImage m_buffer;
    Color m_selectedColor;
    Color m_selectedBackground = clHighlight;
    Color m_color = clWindow;
    Color m_fontColor = clWindowText;
    bool m_borderVisible = true;
    bool m_repaintPending = false;
    bool m_following = true;
    bool m_tabTyped = true;
    QString m_announcedLine;
    TextEncoding m_encoding = TextEncoding::Windows1252;
    QElapsedTimer m_sinceLastPaint;
    static constexpr qint64 kFrameMs = 16;
    LineMarkHandler m_lineMark;
    QList<QPair<int, quint32>> m_marks;
    // The same by trimmedTotal() + line: only lines new since are looked at.
    QList<QPair<qint64, quint32>> m_keptMarks;
    qint64 m_marksScannedTo = -1; // -1: look at every line
    QElapsedTimer m_marksAge; // invalid: find them at the next paint
    quint64 m_added = 0;       // lines added so far
    quint64 m_marksAdded = 0;  // m_added when they were found
    qint64 m_marksCount = -1;  // count() when they were found
    bool m_marksPaintPending = false;
    QMetaObject::Connection m_sourceGrown;
    static constexpr qint64 kMarkMs = 200;
};

// The list's font unless the user chose one: a fixed-pitch face at 13 px,
// whatever the platform theme offers.
QFont DefaultListFont();
