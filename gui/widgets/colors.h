#pragma once
// Colours as the program stores them: 0x00BBGGRR, red in the low byte. Values
// with the top bit set name system colours, resolved through the palette
// before any channel arithmetic.
#include <QColor>
#include <QPalette>
#include <QtGlobal>

using Color = quint32;

constexpr Color clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000,
                 clOlive = 0x008080, clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000,
                 clGray = 0x808080, clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00,
                 clYellow = 0x00FFFF, clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00,
                 clWhite = 0xFFFFFF, clSkyBlue = 0xF0CAA6, clMoneyGreen = 0xC0DCC0,
                 clCream = 0xF0FBFF, clMedGray = 0xA4A0A0;

constexpr Color clSystemFlag = 0x80000000u;
constexpr Color clScrollBar = clSystemFlag | 0, clBackground = clSystemFlag | 1,
                 clActiveCaption = clSystemFlag | 2, clInactiveCaption = clSystemFlag | 3,
                 clMenu = clSystemFlag | 4, clWindow = clSystemFlag | 5,
                 clWindowFrame = clSystemFlag | 6, clMenuText = clSystemFlag | 7,
                 clWindowText = clSystemFlag | 8, clCaptionText = clSystemFlag | 9,
                 clActiveBorder = clSystemFlag | 10, clInactiveBorder = clSystemFlag | 11,
                 clAppWorkspace = clSystemFlag | 12, clHighlight = clSystemFlag | 13,
                 clHighlightText = clSystemFlag | 14, clBtnFace = clSystemFlag | 15,
                 clBtnShadow = clSystemFlag | 16, clGrayText = clSystemFlag | 17,
                 clBtnText = clSystemFlag | 18, clInactiveCaptionText = clSystemFlag | 19,
                 clBtnHighlight = clSystemFlag | 20, cl3DDkShadow = clSystemFlag | 21,
                 cl3DLight = clSystemFlag | 22, clInfoText = clSystemFlag | 23,
                 clInfoBk = clSystemFlag | 24, clNone = 0x1FFFFFFF, clDefault = 0x20000000;

inline bool IsSystemColor(Color c) { return (c & clSystemFlag) != 0; }

// The stored system colour that draws in a palette role: the widgets name
// their defaults by role, PaletteColor(QPalette::Button) for a button face.
constexpr Color PaletteColor(QPalette::ColorRole role) {
    switch (role) {
    case QPalette::Button: return clBtnFace;
    case QPalette::ButtonText: return clBtnText;
    case QPalette::Base: return clWindow;
    case QPalette::Text: return clWindowText;
    case QPalette::Window: return clMenu;
    case QPalette::WindowText: return clMenuText;
    case QPalette::Highlight: return clHighlight;
    case QPalette::HighlightedText: return clHighlightText;
    case QPalette::Light: return clBtnHighlight;
    case QPalette::Midlight: return cl3DLight;
    case QPalette::Mid: return clActiveBorder;
    case QPalette::Dark: return clBtnShadow;
    case QPalette::Shadow: return cl3DDkShadow;
    case QPalette::ToolTipBase: return clInfoBk;
    case QPalette::ToolTipText: return clInfoText;
    default: return clWindow;
    }
}

// A system colour as RGB through the palette; plain colours unchanged.
Color ResolveColor(Color c, const QPalette& pal);
QColor ToQColor(Color c, const QPalette& pal);
Color FromQColor(const QColor& c);
// Each of red, green and blue replaced by 255 minus itself (after resolving).
Color InvertColor(Color c, const QPalette& pal);

// Contrast as the web content guidelines measure it: relative luminance of
// sRGB, ratio (lighter + 0.05) / (darker + 0.05), from 1 to 21.
double RelativeLuminance(const QColor& c);
double ContrastRatio(const QColor& a, const QColor& b);
// A background on which light text reads better than dark text.
bool IsDarkBackground(const QColor& c);
constexpr double kReadableContrast = 4.5;

// The designed colours are drawn as they are on a light background. On a
// dark one, a designed colour that would not reach kReadableContrast keeps
// its hue and saturation and takes a lightness from the readable band: the
// darker it was designed, the lighter it becomes, so two kinds that differ
// only in lightness (navy and blue, maroon and red) stay apart.
QColor ReadableTextColor(const QColor& designed, const QColor& background);
// A designed face behind palette text (a panel or button gradient): on a
// dark palette a face on which `text` would not read is mirrored into the
// dark band the same way, so a lighter designed face becomes a darker one.
QColor ReadableFaceColor(const QColor& designed, const QColor& text);
// A face colour as painted under `pal`: resolved, then made readable behind
// the palette's window text.
QColor FaceColor(Color c, const QPalette& pal);
// The gradient end of a shaded button that shows a state (a window open, a
// filter on): the darker of gray and white as painted under `pal` while on,
// the lighter while off, so a dark palette's mirrored faces do not turn the
// shading round.
Color StateShadeEnd(bool on, const QPalette& pal);
