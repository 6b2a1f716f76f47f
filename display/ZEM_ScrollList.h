#pragma once
// The custom-drawn list of text lines. It paints its TZEM_ScrollListStore
// into an off-screen image and turns keys, wheel and mouse into store
// operations. Adding only requests a repaint, so a flood of lines costs one
// paint per screen refresh; the paint trims to MaxLineCount.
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

    void Add(const QByteArray& text);
    // Add for each line, in order.
    void AddLines(const QList<QByteArray>& lines);
    void Clear();
    int Count() const { return store_.Count(); }
    const QList<QByteArray>& Lines() const { return store_.Lines(); }
    QList<QByteArray>& Lines() { return store_.Lines(); }

    int MaxLineCount() const { return store_.MaxLineCount(); }
    void setMaxLineCount(int v) { store_.setMaxLineCount(v); }
    TFillDirection FillDirection() const { return store_.FillDirection(); }
    void setFillDirection(TFillDirection v);
    int ItemIndex() const { return store_.ItemIndex(); }
    void setItemIndex(int v) {
        store_.setItemIndex(v);
        updateFollowing();
    }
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

    // How lines are drawn and typed keys become bytes.
    TextEncoding Encoding() const { return encoding_; }
    void setEncoding(TextEncoding v);
    QString DisplayText(const QByteArray& bytes) const { return ::DisplayText(bytes, encoding_); }

    // Whether added lines move the view to the newest one.
    bool FollowingNewest() const { return following_; }
    // Lines below the drawn window while the view does not follow.
    int LinesBelow() const;

    void ScrollUp(int n);
    void ScrollDown(int n);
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
    void paintFollowTag(QPainter& p, int textRight, int h);
    void pressLeft(QMouseEvent* e);
    // After the user moved the current line: following again only on the newest.
    void updateFollowing();

    TZEM_ScrollListStore store_;
    QImage buffer_;
    TColor selectedColor_;
    TColor selectedBackground_ = clHighlight;
    TColor color_ = clWindow;
    TColor fontColor_ = clWindowText;
    bool borderVisible_ = true;
    bool repaintPending_ = false;
    bool following_ = true;
    TextEncoding encoding_ = TextEncoding::Windows1252;
    QElapsedTimer sinceLastPaint_;
    static constexpr qint64 kFrameMs = 16;
};
