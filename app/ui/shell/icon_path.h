#pragma once
// Outlines of the painted icons written as steps, as in SVG.

#include <QPainterPath>

namespace quorvel {

// A path in the 24 × 24 design space from steps with every word apart: "M x y" moves,
// "L x y" draws a line, "Q cx cy x y" a quadratic curve, "C c1x c1y c2x c2y x y" a
// cubic one, "Z" closes the figure.
QPainterPath iconPath(const char* steps);

}  // namespace quorvel
