#pragma once
// Palette colours: their RGB values, their HSLuv coordinates, and how a palette index is reduced
// to one of the sixteen basic terminal colours.

#include <cstdint>

namespace korvane::styles {

struct RGB {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

/// HSLuv coordinates: hue in degrees [0, 360), saturation and lightness in [0, 1].
struct HSLuv {
  double h = 0;
  double s = 0;
  double l = 0;
};

/// The common RGB value of a 256-colour palette index (the sixteen basic colours, the 6x6x6 cube
/// from 16 to 231 and the 24 greys from 232 to 255). Indices outside 0..255 give black.
RGB PaletteRGB(int index);

/// The HSLuv coordinates of an sRGB colour.
HSLuv ToHSLuv(RGB c);

/// The distance used to compare colours: Euclidean in HSLuv, with the hue difference in degrees
/// divided by 100.
double HSLuvDistance(const HSLuv& a, const HSLuv& b);

/// The basic colour (0..15) nearest to a palette index; basic indices map to themselves.
/// Of equally near colours the lower index wins.
int NearestBasicColor(int index);

}  // namespace korvane::styles
