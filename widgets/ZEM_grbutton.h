#pragma once
// TZEM_grbutton: the push button of every command in the program, painted
// entirely by itself: a gradient face whose colour follows the state
// (disabled, normal, hovered, hovered and pressed), an optional glyph, an
// optional LED beside the caption and a border that takes the focus colour.
//
// Its own Enabled flag only changes the look: a button whose Enabled is false
// still clicks and raises OnClick, so the program can keep a "greyed" command
// answering. The native button below keeps focus and keyboard handling: Space
// and Enter click it.
#include "widgets/ZEM_base.h"
#include "widgets/ZEM_graphics.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <functional>

enum class TLedStyle { lsSquare, lsEllipse, lsBox, lsCheck, lsCheckBox, lsCross };
enum class tledposition { lpLeft, lpRight };

class TZEM_grbutton : public QPushButton {
public:
    using TMouseEvent = std::function<void(QObject* sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, int x, int y)>;
    using TMouseMoveEvent =
        std::function<void(QObject* sender, Qt::KeyboardModifiers shift, int x, int y)>;
    // A handler may set key to 0 to swallow it.
    using TKeyEvent = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;
    using TKeyPressEvent = std::function<void(QObject* sender, QChar& key)>;

    explicit TZEM_grbutton(QWidget* parent = nullptr);
    ~TZEM_grbutton() override;

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& c);
    // The button's own flag: it changes the face, never the native button.
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);

    TColor Color() const { return m_color; }
    void SetColor(TColor c);
    TColor ColorOver = clBtnHighlight;
    TColor ColorDown = clSkyBlue;
    TColor ColorDisabled = clBtnShadow;
    TColor GradientEnd() const { return m_gradientEnd; }
    void SetGradientEnd(TColor c);
    TGradientStyle GradientStyle() const { return m_gradientStyle; }
    void SetGradientStyle(TGradientStyle s);
    bool GradinetFlip = false; // swaps the two gradient colours
    TColor ColorBorder() const { return m_colorBorder; }
    void SetColorBorder(TColor c);
    TColor ColorFocused() const { return m_colorFocused; }
    void SetColorFocused(TColor c);
    int BorderWidth() const { return m_borderWidth; }
    void SetBorderWidth(int w);

    QFont Font() const { return font(); }
    void SetFont(const QFont& f);
    QFont FontMouseOver() const { return m_fontOver; }
    void SetFontMouseOver(const QFont& f);
    // Caption colours of Font and FontMouseOver.
    TColor FontColor() const { return m_fontColor; }
    void SetFontColor(TColor c);
    TColor FontMouseOverColor = clBtnText;

    bool ShowCaption() const { return m_showCaption; }
    void SetShowCaption(bool on);
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool on);
    TAlignment Alignment() const { return m_alignment; }
    // Throws std::invalid_argument("Invalid Alignment property") for a value
    // outside the enumeration.
    void SetAlignment(TAlignment a);
    TVerticalAlignment VerticalAlignment() const { return m_verticalAlignment; }
    // Throws std::invalid_argument("Invalid VerticalAlignment property").
    void SetVerticalAlignment(TVerticalAlignment a);

    QImage Glyph() const { return m_glyph; }
    void SetGlyph(const QImage& picture);

    bool LedExists() const { return m_ledExists; }
    void SetLedExists(bool on);
    bool LedState() const { return m_ledState; }
    void SetLedState(bool on);
    bool LedChangeOnClick = false;
    TLedStyle LedStyle() const { return m_ledStyle; }
    void SetLedStyle(TLedStyle s);
    tledposition LedPosition() const { return m_ledPosition; }
    void SetLedPosition(tledposition p);
    TColor LedColorOn() const { return m_ledColorOn; }
    void SetLedColorOn(TColor c);
    TColor LedColorOff() const { return m_ledColorOff; }
    void SetLedColorOff(TColor c);
    int LedHeight = 8;

    // The button follows the linked control's moves and size changes at the
    // offsets it had when linked (or when it was last resized itself), and
    // takes its enabled state. nullptr unlinks.
    QWidget* LinkedTo() const { return m_linked; }
    void SetLinkedTo(QWidget* control);

    QString Version() const;

    TNotifyEvent OnClick;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TNotifyEvent OnResize;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

    bool Hovered() const { return m_hovered; }
    bool Pressed() const { return m_pressed; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void clicked();
    void drawLed(QPainter& p, int w, int h);
    void drawCaption(QPainter& p, int w, int h, const QFont& f, TColor color);
    void recordLinkOffsets();
    void unlink();

    QString m_caption;
    bool m_captionSet = false;
    bool m_enabled = true;
    TColor m_color = clBtnFace;
    TColor m_gradientEnd = clWindow;
    TGradientStyle m_gradientStyle = TGradientStyle::gsVertical;
    TColor m_colorBorder = clActiveBorder;
    TColor m_colorFocused = clHighlight;
    int m_borderWidth = 1;
    QFont m_fontOver;
    TColor m_fontColor = clBtnText;
    bool m_showCaption = true;
    bool m_wordWrap = false;
    TAlignment m_alignment = TAlignment::taCenter;
    TVerticalAlignment m_verticalAlignment = TVerticalAlignment::taVerticalCenter;
    QImage m_glyph;
    bool m_ledExists = false;
    bool m_ledState = false;
    TLedStyle m_ledStyle = TLedStyle::lsEllipse;
    tledposition m_ledPosition = tledposition::lpRight;
    TColor m_ledColorOn = clGreen;
    TColor m_ledColorOff = clRed;

    bool m_hovered = false;
    bool m_pressed = false;

    QPointer<QWidget> m_linked;
    QMetaObject::Connection m_linkedDestroyed;
    int m_linkDx = 0;
    int m_linkDy = 0;
};
