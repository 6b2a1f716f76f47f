#pragma once
// GradientButton: the push button of every command in the program, painted
// entirely by itself: a gradient face whose colour follows the state
// (disabled, normal, hovered, hovered and pressed), an optional glyph, an
// optional LED beside the caption and a border that takes the focus colour.
//
// Its own Enabled flag only changes the look: a button whose Enabled is false
// still clicks and raises onClick, so the program can keep a "greyed" command
// answering. The native button below keeps focus and keyboard handling: Space
// and Enter click it.
#include "gui/widgets/hookedwidget.h"
#include "gui/widgets/graphics.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <functional>

enum class LedStyle { Square, Ellipse, Box, Check, CheckBox, Cross };
enum class LedPosition { Left, Right };

class GradientButton : public QPushButton {
public:
    using MouseHandler = std::function<void(QObject* sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, int x, int y)>;
    using MouseMoveHandler =
        std::function<void(QObject* sender, Qt::KeyboardModifiers shift, int x, int y)>;
    // A handler may set key to 0 to swallow it.
    using KeyHandler = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;
    using KeyPressHandler = std::function<void(QObject* sender, QChar& key)>;

    explicit GradientButton(QWidget* parent = nullptr);
    ~GradientButton() override;

    QString caption() const { return m_caption; }
    void setCaption(const QString& c);
    // The button's own flag: it changes the face, never the native button.
    bool buttonEnabled() const { return m_enabled; }
    void setButtonEnabled(bool on);

    Color color() const { return m_color; }
    void setColor(Color c);
    Color colorOver = PaletteColor(QPalette::Light);
    Color colorDown = clSkyBlue;
    Color colorDisabled = PaletteColor(QPalette::Dark);
    Color gradientEnd() const { return m_gradientEnd; }
    void setGradientEnd(Color c);
    GradientStyle gradientStyle() const { return m_gradientStyle; }
    void setGradientStyle(GradientStyle s);
    bool gradinetFlip = false; // swaps the two gradient colours
    Color colorBorder() const { return m_colorBorder; }
    void setColorBorder(Color c);
    Color colorFocused() const { return m_colorFocused; }
    void setColorFocused(Color c);
    int borderWidth() const { return m_borderWidth; }
    void setBorderWidth(int w);

    QFont textFont() const { return font(); }
    void setTextFont(const QFont& f);
    QFont fontMouseOver() const { return m_fontOver; }
    void setFontMouseOver(const QFont& f);
    // Caption colours of Font and fontMouseOver.
    Color fontColor() const { return m_fontColor; }
    void setFontColor(Color c);
    Color fontMouseOverColor = PaletteColor(QPalette::ButtonText);

    bool showCaption() const { return m_showCaption; }
    void setShowCaption(bool on);
    bool wordWrap() const { return m_wordWrap; }
    void setWordWrap(bool on);
    Qt::Alignment alignment() const { return m_alignment; }
    // Throws std::invalid_argument("Invalid Alignment property") for a value
    // outside the enumeration.
    void setAlignment(Qt::Alignment a);
    Qt::Alignment verticalAlignment() const { return m_verticalAlignment; }
    // Throws std::invalid_argument("Invalid verticalAlignment property").
    void setVerticalAlignment(Qt::Alignment a);

    QImage glyph() const { return m_glyph; }
    void setGlyph(const QImage& picture);

    bool ledExists() const { return m_ledExists; }
    void setLedExists(bool on);
    bool ledState() const { return m_ledState; }
    void setLedState(bool on);
    bool ledChangeOnClick = false;
    LedStyle ledStyle() const { return m_ledStyle; }
    void setLedStyle(LedStyle s);
    LedPosition ledPosition() const { return m_ledPosition; }
    void setLedPosition(LedPosition p);
    Color ledColorOn() const { return m_ledColorOn; }
    void setLedColorOn(Color c);
    Color ledColorOff() const { return m_ledColorOff; }
    void setLedColorOff(Color c);
    int ledHeight = 8;

    // The button follows the linked control's moves and size changes at the
    // offsets it had when linked (or when it was last resized itself), and
    // takes its enabled state. nullptr unlinks.
    QWidget* linkedTo() const { return m_linked; }
    void setLinkedTo(QWidget* control);

    QString version() const;

    NotifyHandler onClick;
    NotifyHandler onMouseEnter;
    NotifyHandler onMouseLeave;
    NotifyHandler onEnter;
    NotifyHandler onExit;
    NotifyHandler onResize;
    MouseHandler onMouseDown;
    MouseHandler onMouseUp;
    MouseMoveHandler onMouseMove;
    KeyHandler onKeyDown;
    KeyHandler onKeyUp;
    KeyPressHandler onKeyPress;

    bool hovered() const { return m_hovered; }
    bool isPressed() const { return m_pressed; }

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
    void drawCaption(QPainter& p, int w, int h, const QFont& f, Color color);
    void recordLinkOffsets();
    void unlink();

    QString m_caption;
    bool m_captionSet = false;
    bool m_enabled = true;
    Color m_color = PaletteColor(QPalette::Button);
    Color m_gradientEnd = PaletteColor(QPalette::Base);
    GradientStyle m_gradientStyle = GradientStyle::gsVertical;
    Color m_colorBorder = PaletteColor(QPalette::Mid);
    Color m_colorFocused = PaletteColor(QPalette::Highlight);
    int m_borderWidth = 1;
    QFont m_fontOver;
    Color m_fontColor = PaletteColor(QPalette::ButtonText);
    bool m_showCaption = true;
    bool m_wordWrap = false;
    Qt::Alignment m_alignment = Qt::AlignHCenter;
    Qt::Alignment m_verticalAlignment = Qt::AlignVCenter;
    QImage m_glyph;
    bool m_ledExists = false;
    bool m_ledState = false;
    LedStyle m_ledStyle = LedStyle::Ellipse;
    LedPosition m_ledPosition = LedPosition::Right;
    Color m_ledColorOn = clGreen;
    Color m_ledColorOff = clRed;

    bool m_hovered = false;
    bool m_pressed = false;

    QPointer<QWidget> m_linked;
    QMetaObject::Connection m_linkedDestroyed;
    int m_linkDx = 0;
    int m_linkDy = 0;
};
