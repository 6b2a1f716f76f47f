#pragma once
// The pack's gradient routine and colour helpers.
#include "widgets/ZEM_colors.h"

#include <QPainter>
#include <QRect>

enum class TGradientStyle { gsHorizontal, gsVertical, gsEllipse, gsHorCenter, gsVerCenter };

// Fills rect on the painter from startColor to endColor in the given style.
void DrawGradient(QPainter& canvas, const QRect& rect, TColor startColor, TColor endColor,
                  TGradientStyle style, const QPalette& pal = QPalette());
