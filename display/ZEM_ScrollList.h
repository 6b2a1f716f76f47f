#pragma once
// The custom-drawn list of text lines. It paints its TZEM_ScrollListStore
// into an off-screen image and turns keys, wheel and mouse into store
// operations. Adding only requests a repaint, so a flood of lines costs one
// paint per screen refresh; the paint trims to maxLineCount.
//
// The view follows the newest line while its current line is the newest one.
// Once the user moves the current line up (keys, wheel, click, thumb), new
// lines are added below without moving the view, and a tag at the bottom
// says how many lines are below it; End, Ctrl+End or any move back onto the
// newest line follows again.
#include "display/ZEM_ScrollListStore.h"
#include "display/displaytext.h"
#include "widgets/ZEM_colors.h"

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <functional>

class QPainter;

using TOnDrawLineEvent = std::function<void(QObject* sender, QPainter& aCanvas, int X1, int Y1,
                                            int X2, int Y2, const QByteArray& aString)>;
// Key code as Qt::Key; a handler may change it or set it to 0 to swallow the key.
using TKeyEvent = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;
// One byte of a typed character, in the list's text encoding.
using TKeyPressEvent = std::function<void(QObject* sender, char& key)>;

class TZEM_ScrollList : public QWidget {
    Q_OBJECT
public:
    explicit TZEM_ScrollList(QWidget* parent = nullptr);
    ~TZEM_ScrollList() override;

    void add(const QByteArray& text);
    // Add for each line, in order.
    void addLines(const QList<QByteArray>& lines);
    void clear();
    int count() const { return m_store.count(); }
    const QList<QByteArray>& Lines() const { return m_store.Lines(); }
    QList<QByteArray>& Lines() { return m_store.Lines(); }

    int maxLineCount() const { return m_store.maxLineCount(); }
    void setMaxLineCount(int v) { m_store.setMaxLineCount(v); }
    TFillDirection fillDirection() const { return m_store.fillDirection(); }
    void setFillDirection(TFillDirection v);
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

    TColor selectedColor() const { return m_selectedColor; }
    void setSelectedColor(TColor v);
    TColor selectedBackground() const { return m_selectedBackground; }
    void setSelectedBackground(TColor v);
    bool borderVisible() const { return m_borderVisible; }
    void setBorderVisible(bool v);
    bool wrapText() const { return m_store.wrapText(); }
    void setWrapText(bool v) { m_store.setWrapText(v); }
    // Background colour of the control.
    TColor color() const { return m_color; }
    void setColor(TColor v);
    // Colour of the text drawn without an onDrawLine handler.
    TColor fontColor() const { return m_fontColor; }
    void setFontColor(TColor v);

    // How lines are drawn and typed keys become bytes.
    TextEncoding Encoding() const { return m_encoding; }
    void setEncoding(TextEncoding v);
    QString displayText(const QByteArray& bytes) const { return ::displayText(bytes, m_encoding); }

    // Whether added lines move the view to the newest one.
    bool followingNewest() const { return m_following; }
    // Lines below the drawn window while the view does not follow.
    int linesBelow() const;

    void scrollUp(int n);
    void scrollDown(int n);
    void doDebug(const QString& text) { m_store.doDebug(text); }

    const TZEM_ScrollListStore& store() const { return m_store; }

    TOnAddLineEvent onAddLine;
    TOnDrawLineEvent onDrawLine;
    TOnDebugEvent onDebug;
    TNotifyEvent onSelectionChange;
    TNotifyEvent onScrollAboveTop;
    TNotifyEvent onScrollBelowBottom;
    TNotifyEvent onDblClick;
    TKeyEvent onKeyDown;
    TKeyPressEvent onKeyPress;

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

private:
    void paintBuffer();
    void paintFollowTag(QPainter& p, int textRight, int h);
    void pressLeft(QMouseEvent* e);
    // After the user moved the current line: following again only on the newest.
    void updateFollowing();

    TZEM_ScrollListStore m_store;
    QImage m_buffer;
    TColor m_selectedColor;
    TColor m_selectedBackground = clHighlight;
    TColor m_color = clWindow;
    TColor m_fontColor = clWindowText;
    bool m_borderVisible = true;
    bool m_repaintPending = false;
    bool m_following = true;
    TextEncoding m_encoding = TextEncoding::Windows1252;
    QElapsedTimer m_sinceLastPaint;
    static constexpr qint64 kFrameMs = 16;
};
