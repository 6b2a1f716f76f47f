#pragma once
// Draws stored lines in their colours: the time teal, system lines blue (red
// for errors), received and sent text by their marker. The main list, the hex
// strip and the filter window's collect list all draw through it.
#include "gui/display/scrolllist.h"

class ColorRules;

// An onDrawLine handler that draws in the font, font colour and text encoding
// of `fontFrom` (the main list, which the other lists follow). With rules
// (kept alive by the caller), a line's text after its stamp takes the colour
// of the first rule that matches it.
DrawLineHandler StoredLinePainter(const ScrollList* fontFrom, const ColorRules* rules = nullptr);
