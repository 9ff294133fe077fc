/*
 * Pins down the colour arithmetic with fixed values: palette indexes to RGB, RGB to HSLuv, and
 * indexes to the terminal parameters of each profile. The conversions are checked on their own
 * first; the later tests go through ForegroundParameters and NearestBasicColor, where the
 * reduction to sixteen colours shows.
 */
#include "styles/color.h"

#include <gtest/gtest.h>

#include "styles/style.h"

namespace korvane::styles {
namespace {

TEST(PaletteRGB, CubeAndGreys) {
  // Indexes 16 to 231 form a cube, 16 + 36r + 6g + b, with the levels 0, 95, 135, 175, 215 and
  // 255: 212 is r 5, g 2, b 4, so 255, 135, 215. From 232 on the greys are 8 + 10 * (index - 232),
  // so 242 gives 108.
  struct Case {
    int index;
    int r, g, b;
  } cases[] = {
      {9, 0xff, 0, 0},  {16, 0, 0, 0},        {39, 0, 175, 255},    {86, 95, 255, 215},
      {196, 255, 0, 0}, {212, 255, 135, 215}, {214, 255, 175, 0},   {231, 255, 255, 255},
      {232, 8, 8, 8},   {240, 88, 88, 88},    {242, 108, 108, 108}, {255, 238, 238, 238},
  };
  for (const Case& c : cases) {
    RGB got = PaletteRGB(c.index);
    EXPECT_EQ(got.r, c.r) << c.index;
    EXPECT_EQ(got.g, c.g) << c.index;
    EXPECT_EQ(got.b, c.b) << c.index;
  }
}

TEST(HSLuv, KnownValues) {
  // Reference values of the HSLuv colour space.
  HSLuv red = ToHSLuv({255, 0, 0});
  EXPECT_NEAR(red.h, 12.177, 1e-3);
  EXPECT_NEAR(red.s, 1.0, 1e-6);
  EXPECT_NEAR(red.l, 0.53237, 1e-4);
  HSLuv blue = ToHSLuv({0, 0, 255});
  EXPECT_NEAR(blue.h, 265.874, 1e-3);
  EXPECT_NEAR(blue.l, 0.32301, 1e-4);
  HSLuv grey = ToHSLuv({128, 128, 128});
  EXPECT_EQ(grey.h, 0);
  EXPECT_NEAR(grey.s, 0, 1e-9);
  HSLuv white = ToHSLuv({255, 255, 255});
  EXPECT_EQ(white.l, 1.0);
  EXPECT_EQ(white.s, 0);
  EXPECT_EQ(ToHSLuv({0, 0, 0}).l, 0);
  // Hue is in degrees while s and l run up to 1, so the hue difference is scaled: 100 degrees
  // apart with the rest equal is a distance of 1.0.
  EXPECT_DOUBLE_EQ(HSLuvDistance({100, 0.5, 0.5}, {0, 0.5, 0.5}), 1.0);
}

// The program's colours and the sixteen-colour parameters they are reduced to.
TEST(NearestBasicColor, ProgramColours) {
  struct Case {
    int index;
    const char* full;
    const char* basic;
  } cases[] = {
      {10, "92", "92"},        {214, "38;5;214", "93"}, {39, "38;5;39", "94"},
      {196, "38;5;196", "91"}, {242, "38;5;242", "90"}, {212, "38;5;212", "95"},
      {240, "38;5;240", "90"}, {86, "38;5;86", "96"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ForegroundParameters(c.index, Profile::FullColor), c.full) << c.index;
    EXPECT_EQ(ForegroundParameters(c.index, Profile::Color256), c.full) << c.index;
    EXPECT_EQ(ForegroundParameters(c.index, Profile::Color16), c.basic) << c.index;
    EXPECT_EQ(ForegroundParameters(c.index, Profile::Plain), "") << c.index;
  }
}

TEST(NearestBasicColor, BasicAndExactColours) {
  // The sixteen basic colours map to themselves. Their parameters are 30 + index up to 7 and 90 +
  // (index - 8) from 8 on, so 7 gives 37 and 15 gives 97, even under profiles with more colours.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(NearestBasicColor(i), i);
  EXPECT_EQ(ForegroundParameters(0, Profile::Color256), "30");
  EXPECT_EQ(ForegroundParameters(7, Profile::Color16), "37");
  EXPECT_EQ(ForegroundParameters(8, Profile::Color16), "90");
  EXPECT_EQ(ForegroundParameters(15, Profile::FullColor), "97");
  // Cube corners that equal a basic colour exactly.
  EXPECT_EQ(NearestBasicColor(16), 0);    // #000000
  EXPECT_EQ(NearestBasicColor(196), 9);   // #ff0000
  EXPECT_EQ(NearestBasicColor(46), 10);   // #00ff00
  EXPECT_EQ(NearestBasicColor(21), 12);   // #0000ff
  EXPECT_EQ(NearestBasicColor(231), 15);  // #ffffff
  EXPECT_EQ(NearestBasicColor(232), 0);   // the darkest grey
  EXPECT_EQ(NearestBasicColor(255), 15);  // the lightest grey, #eeeeee
}

}  // namespace
}  // namespace korvane::styles
