#pragma once
// Gradient arithmetic behind every gradient painter of the pack: how many
// steps a style takes over a rectangle, the colour of each step and the pixels
// each step covers. Kept free of any painting so it can be checked on its own.
//
// Rectangles use right and bottom edges that lie just outside the area, as the
// pack's canvas does: (0, 0, 10, 10) covers 10 x 10 pixels. Colours are plain
// 0x00BBGGRR values (system colours resolved by the caller).
#include <QtGlobal>
#include <vector>

enum class GradientStyle { gsHorizontal, gsVertical, gsEllipse, gsHorCenter, gsVerCenter };

struct GradientBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Step count of a style over a box, at least 1; 1 for an unknown style.
int GradientSteps(GradientStyle style, const GradientBox& box);

// Colour of step k when going from startRgb to endRgb in `steps` steps:
// step 0 is the start colour, step `steps` the end colour. Each channel is
// rounded to the nearest integer, halves to even.
quint32 GradientStepColor(quint32 startRgb, quint32 endRgb, int steps, int k);

// One drawing operation: a run of pixels (a line without its end point) or
// the bounding box of a filled ellipse. x, y, w, h are in pixels, w and h > 0.
struct GradientStroke {
    bool ellipse = false;
    int x = 0, y = 0, w = 0, h = 0;
    quint32 color = 0;
};

// The strokes of a gradient in drawing order (later ones paint over earlier
// ones). Empty for an unknown style or when the box covers no pixels.
std::vector<GradientStroke> GradientStrokes(const GradientBox& box, quint32 startRgb,
                                            quint32 endRgb, GradientStyle style);

// Pixels of the line from a to b without b, for horizontal or vertical lines.
// Returns false when the line is empty (a == b) or is neither.
bool LineSpan(int ax, int ay, int bx, int by, int& x, int& y, int& w, int& h);
