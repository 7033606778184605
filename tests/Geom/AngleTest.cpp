/*
 * Checks that angles in degrees wrap into [0, 360) and [-180, 180), with NaN staying NaN; 900, for
 * instance, is 2 * 360 + 180 and gives 180 and -180.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "Geom/Angle.h"

using Geom::Angle;

TEST(AngleTest, WrapsIntoCanonicalRanges) {
    struct Case {
        float in, wrap360, wrap180;
    } cases[] = {
        {-30, 330, -30}, {360, 0, 0},    {725, 5, 5},     {-725, 355, -5},  {180, 180, -180},
        {190, 190, -170}, {900, 180, -180}, {700, 340, -20}, {-180, 180, -180}, {0, 0, 0},
        {-1e-6f, 0, -1e-6f}, {-1e9f, 104, 104},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Angle::Wrap360(c.in), c.wrap360, 1e-3f) << c.in;
        EXPECT_NEAR(Angle::Wrap180(c.in), c.wrap180, 1e-3f) << c.in;
        // The tolerance above would accept -0.0005 for 0, so the bounds are checked exactly. The
        // input -1e-6f is the hard case: adding 360 to it in float rounds to 360 itself, which is
        // out of range.
        float w = Angle::Wrap360(c.in);
        EXPECT_TRUE(w >= 0 && w < 360) << c.in;
        w = Angle::Wrap180(c.in);
        EXPECT_TRUE(w >= -180 && w < 180) << c.in;
    }
    EXPECT_TRUE(isnan(Angle::Wrap360(NAN)));
    EXPECT_TRUE(isnan(Angle::Wrap180(NAN)));
}
