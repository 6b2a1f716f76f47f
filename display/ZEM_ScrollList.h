#pragma once
// The custom-drawn list of text lines. It paints its TZEM_ScrollListStore
// into an off-screen image and turns keys, wheel and mouse into store
// operations. Adding only requests a repaint, so a flood of lines costs one
// paint per screen refresh; the paint trims to MaxLineCount.
#include "display/ZEM_ScrollListStore.h"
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
// One typed character as a single byte (Windows Western).
using TKeyPressEvent = std::function<void(QObject* sender, char& key)>;

class TZEM_ScrollList : public QWidget {
    Q_OBJECT
public:
    explicit TZEM_ScrollList(QWidget* parent = nullptr);
    ~TZEM_ScrollList() override;

    void Add(const QByteArray& text);
    void Clear();
    int Count() const { return store_.Count(); }
    const QList<QByteArray>& Lines() const { return store_.Lines(); }
    QList<QByteArray>& Lines() { return store_.Lines(); }

    int MaxLineCount() const { return store_.MaxLineCount(); }
    void setMaxLineCount(int v) { store_.setMaxLineCount(v); }
    TFillDirection FillDirection() const { return store_.FillDirection(); }
    void setFillDirection(TFillDirection v);
    int ItemIndex() const { return store_.ItemIndex(); }
    void setItemIndex(int v) { store_.setItemIndex(v); }
    int SelectionStart() const { return store_.SelectionStart(); }
    void setSelectionStart(int v) { store_.setSelectionStart(v); }
    int SelectionEnd() const { return store_.SelectionEnd(); }
    void setSelectionEnd(int v) { store_.setSelectionEnd(v); }
    int VisibleLines() const { return store_.VisibleLines(); }
    int VisibleFirst() const { return store_.VisibleFirst(); }
    int VisibleLast() const { return store_.VisibleLast(); }
    int LineHeight() const { return store_.LineHeight(); }

    TColor SelectedColor() const { return selectedColor_; }
    void setSelectedColor(TColor v);
    TColor SelectedBackground() const { return selectedBackground_; }
    void setSelectedBackground(TColor v);
    bool BorderVisible() const { return borderVisible_; }
    void setBorderVisible(bool v);
    bool WrapText() const { return store_.WrapText(); }
    void setWrapText(bool v) { store_.setWrapText(v); }
    // Background colour of the control.
    TColor Color() const { return color_; }
    void setColor(TColor v);
    // Colour of the text drawn without an OnDrawLine handler.
    TColor FontColor() const { return fontColor_; }
    void setFontColor(TColor v);

    void ScrollUp(int n) { store_.ScrollUp(n); }
    void ScrollDown(int n) { store_.ScrollDown(n); }
    void DoDebug(const QString& text) { store_.DoDebug(text); }

    const TZEM_ScrollListStore& Store() const { return store_; }

    TOnAddLineEvent OnAddLine;
    TOnDrawLineEvent OnDrawLine;
    TOnDebugEvent OnDebug;
    TNotifyEvent OnSelectionChange;
    TNotifyEvent OnScrollAboveTop;
    TNotifyEvent OnScrollBelowBottom;
    TNotifyEvent OnDblClick;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;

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
    void pressLeft(QMouseEvent* e);

    TZEM_ScrollListStore store_;
    QImage buffer_;
    TColor selectedColor_;
    TColor selectedBackground_ = clHighlight;
    TColor color_ = clWindow;
    TColor fontColor_ = clWindowText;
    bool borderVisible_ = true;
    bool repaintPending_ = false;
    QElapsedTimer sinceLastPaint_;
    static constexpr qint64 kFrameMs = 16;
};
