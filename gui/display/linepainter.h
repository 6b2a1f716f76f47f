#pragma once
// Draws stored lines in their colours: the time teal, system lines blue (red
// for errors), received and sent text by their marker. The main list, the hex
// strip and the filter window's collect list all draw through it.
#include "gui/display/scrolllist.h"

// An onDrawLine handler that draws in the font, font colour and text encoding
// of `fontFrom` (the main list, which the other lists follow).
DrawLineHandler StoredLinePainter(const ScrollList* fontFrom);
