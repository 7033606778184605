#include "Gui/ScrollBar.h"

#include <math.h>

#include "tests/Gui/WidgetInput.h"

namespace {

class ScrollBarTest : public WidgetInputTest {
protected:
    ScrollBar* NewBar(i32 x, i32 y, i32 w, i32 h) {
        ScrollBar* bar = Place(new ScrollBar(nullptr), x, y, w, h);
        bar->onChange = [this](Widget*) { ++changes; };
        return bar;
    }
    i32 changes = 0;
};

TEST_F(ScrollBarTest, ValueStaysInItsRangeAndNotifiesOnlyOnChange) {
    ScrollBar* bar = NewBar(0, 0, 10, 200);
    EXPECT_EQ(bar->GetMin(), 0.0);
    EXPECT_EQ(bar->GetMax(), 100.0);
    EXPECT_EQ(bar->GetValue(), 0.0);
    EXPECT_EQ(bar->GetPage(), 1.0);
    EXPECT_EQ(bar->GetMinThumb(), 32.0);

    EXPECT_EQ(bar->SetValue(150.0), 0.0);
    EXPECT_EQ(bar->GetValue(), 100.0);
    EXPECT_EQ(bar->GetTarget(), 100.0);
    EXPECT_EQ(changes, 1);
    bar->SetValue(100.0);
    EXPECT_EQ(changes, 1);

    // A reversed range is ordered; value and target follow without a notification.
    bar->SetRange(50.0, 10.0);
    EXPECT_EQ(bar->GetMin(), 10.0);
    EXPECT_EQ(bar->GetMax(), 50.0);
    EXPECT_EQ(bar->GetValue(), 50.0);
    bar->SetValue(0.0);
    EXPECT_EQ(bar->GetValue(), 10.0);
    changes = 0;
    bar->SetRange(10.0, 50.0);
    EXPECT_EQ(bar->GetValue(), 10.0);
    EXPECT_EQ(changes, 0);

    // Not-a-number never enters the range.
    bar->SetValue(NAN);
    EXPECT_EQ(bar->GetValue(), 10.0);
    bar->SetTargetValue(NAN);
    EXPECT_EQ(bar->GetTarget(), 10.0);
}

TEST_F(ScrollBarTest, OrientationFollowsTheShape) {
    struct Case {
        i32 w, h;
        bool horizontal;
    } cases[] = {{10, 200, false}, {200, 10, true}, {100, 100, false}};
    for (const Case& c : cases) {
        ScrollBar* bar = NewBar(0, 0, c.w, c.h);
        EXPECT_EQ(bar->IsHorizontal(), c.horizontal) << c.w << "x" << c.h;
    }
}

TEST_F(ScrollBarTest, PointerCentresTheThumb) {
    // Track 200, thumb max(32, 200 * 10 / 100) = 32: 168 pixels of travel.
    ScrollBar* bar = NewBar(50, 20, 10, 202);
    bar->SetPage(10.0);
    EXPECT_EQ(bar->GetThumbLength(), 32.0);
    EXPECT_DOUBLE_EQ(bar->ValueFromPosition(5, 1 + 16 + 84), 50.0);
    EXPECT_EQ(bar->ValueFromPosition(5, 0), 0.0);
    EXPECT_EQ(bar->ValueFromPosition(5, 500), 100.0);

    // A press jumps there and a drag follows; the release ends the drag.
    Press(55, 20 + 1 + 16 + 84);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 50.0);
    EXPECT_EQ(changes, 1);
    MoveTo(55, 20 + 1 + 16 + 168);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 100.0);
    Mouse(1, false);
    MoveTo(55, 20);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 100.0);
    EXPECT_EQ(changes, 2);
}

// A thumb that fills (or overfills) the track leaves no room to move: every pointer
// position maps to the minimum, never to a NaN that would then be turned into pixels.
TEST_F(ScrollBarTest, ThumbFillingTheTrackMapsEveryPositionToMin) {
    struct Case {
        const char* what;
        i32 w, h;
        f64 min, max, page, minThumb;
    } cases[] = {
        {"empty range", 10, 100, 0.0, 0.0, 1.0, 32.0},
        {"page equal to the range", 10, 100, 0.0, 100.0, 100.0, 1.0},
        {"page wider than the range", 100, 10, -5.0, 5.0, 50.0, 1.0},
        {"minimum thumb longer than the track", 10, 30, 0.0, 100.0, 1.0, 32.0},
        {"bar too short for a track", 2, 1, -50.0, 50.0, 1.0, 32.0},
    };
    for (const Case& c : cases) {
        ScrollBar* bar = NewBar(0, 0, c.w, c.h);
        bar->SetRange(c.min, c.max);
        bar->SetPage(c.page);
        bar->SetMinThumb(c.minThumb);
        for (i32 p : {-10, 0, 1, 5, 50, 99, 1000}) {
            f64 v = bar->ValueFromPosition(p, p);
            EXPECT_EQ(v, c.min) << c.what << " at " << p;
        }
        // Dragged through the GUI, the value stays at the minimum.
        bar->SetValue(c.max);
        Press(0, 0);
        MoveTo(c.w - 1, c.h - 1);
        Mouse(1, false);
        EXPECT_EQ(bar->GetValue(), c.min) << c.what;
        gui->GetRoot()->RemoveChild(bar);
    }
}

TEST_F(ScrollBarTest, GlidesToTheTargetAndEndsExactlyOnIt) {
    ScrollBar* bar = NewBar(0, 0, 10, 200);
    EXPECT_EQ(bar->SetTargetValue(80.0), 0.0);
    EXPECT_EQ(bar->GetValue(), 0.0);
    bar->Update(1.0f / 60.0f);
    EXPECT_NEAR(bar->GetValue(), 32.0, 1e-4);  // 40 % of the way at 60 frames per second
    f64 last = bar->GetValue();
    i32 frames = 1;
    while (bar->GetValue() != 80.0 && frames < 200) {
        bar->Update(1.0f / 60.0f);
        EXPECT_GT(bar->GetValue(), last);
        EXPECT_LE(bar->GetValue(), 80.0);
        last = bar->GetValue();
        ++frames;
    }
    EXPECT_EQ(bar->GetValue(), 80.0);
    EXPECT_EQ(changes, frames);
    // A long frame goes all the way at once; no frame, no notification.
    bar->SetTargetValue(10.0);
    bar->Update(1.0f);
    EXPECT_EQ(bar->GetValue(), 10.0);
    bar->Update(1.0f);
    EXPECT_EQ(changes, frames + 1);
}

}  // namespace
