#include "Gui/Layout.h"

#include <vector>

#include "tests/Gui/WidgetInput.h"

namespace {

// A child with a natural size.
class Natural : public Widget {
public:
    Natural(i32 w, i32 h) : Widget(nullptr), m_natural{0, 0, w, h} {}
    Rect Measure() override { return m_natural; }

private:
    Rect m_natural;
};

// One child of a case: its layout size and, for natural children, its natural extent.
struct Child {
    f32 layoutSize;
    i32 natural;
};

struct AxisCase {
    const char* what;
    i32 extent;  // the layout's size along its axis
    i32 margin;
    i32 spacing;
    std::vector<Child> children;
    std::vector<i32> sizes;
    std::vector<i32> positions;
    i32 finalExtent;
};

// The same cases for both axes where they agree; the remainder rules differ.
const AxisCase kCommonCases[] = {
    {"weights share what the fixed child leaves", 100, 0, 0, {{-24, 0}, {2.0f, 0}, {1.0f, 0}}, {24, 51, 25}, {0, 24, 75}, 100},
    {"no spacing after the last child", 100, 0, 2, {{-24, 0}, {2.0f, 0}, {1.0f, 0}}, {24, 47, 25}, {0, 26, 75}, 100},
    {"margins at both ends", 100, 5, 0, {{-20, 0}, {1.0f, 0}}, {20, 70}, {5, 25}, 100},
    {"fixed sizes round half away from zero", 100, 0, 0, {{-10.5f, 0}, {-9.4f, 0}, {1.0f, 0}}, {11, 9, 80}, {0, 11, 20}, 100},
    {"overflowing fixed children grow the layout", 50, 2, 3, {{-30, 0}, {-30, 0}}, {30, 30}, {2, 35}, 67},
    // A child left with no size is not moved either.
    {"weights below nothing get nothing", 20, 0, 0, {{-30, 0}, {1.0f, 0}}, {30, 0}, {0, 0}, 30},
    {"remainder to the first of the largest weighted", 100, 0, 0, {{1.0f, 0}, {1.0f, 0}, {1.0f, 0}}, {34, 33, 33}, {0, 34, 67}, 100},
    {"natural children keep their size", 100, 0, 0, {{0, 30}, {1.0f, 0}}, {30, 70}, {0, 30}, 100},
    {"a fixed largest child takes no remainder", 100, 0, 0, {{-60, 0}, {1.0f, 0}, {1.0f, 0}, {1.0f, 0}}, {60, 13, 13, 13}, {0, 60, 73, 86}, 99},
    {"no children: twice the margin", 100, 7, 3, {}, {}, {}, 14},
};

struct RemainderCase {
    bool vertical;
    std::vector<i32> sizes;
    i32 finalExtent;
};

// A natural child is the largest: a vertical layout gives it the remainder, a horizontal
// one gives it to no one.
const RemainderCase kNaturalLargest[] = {
    {true, {61, 13, 13, 13}, 100},
    {false, {60, 13, 13, 13}, 99},
};

class LayoutTest : public WidgetInputTest {
protected:
    Layout* Build(bool vertical, const AxisCase& c, std::vector<Widget*>* out) {
        Layout* layout = vertical ? static_cast<Layout*>(new VertLayout(nullptr, c.spacing, c.margin))
                                  : static_cast<Layout*>(new HorzLayout(nullptr, c.spacing, c.margin));
        gui->GetRoot()->AddChild(layout);
        layout->SetSize(vertical ? 50 : c.extent, vertical ? c.extent : 50);
        for (const Child& child : c.children) {
            Widget* w = vertical ? new Natural(0, child.natural) : new Natural(child.natural, 0);
            layout->AddChild(w, -1, child.layoutSize);
            out->push_back(w);
        }
        // A hidden child takes no share and no spacing.
        Widget* hidden = new Natural(40, 40);
        hidden->SetVisible(false);
        layout->AddChild(hidden, 0, -40.0f);
        layout->Arrange();
        return layout;
    }
};

TEST_F(LayoutTest, ChildrenShareTheAxisByLayoutSize) {
    for (bool vertical : {true, false}) {
        for (const AxisCase& c : kCommonCases) {
            std::vector<Widget*> children;
            Layout* layout = Build(vertical, c, &children);
            SCOPED_TRACE(testing::Message() << (vertical ? "vertical: " : "horizontal: ") << c.what);
            ASSERT_EQ(children.size(), c.sizes.size());
            for (size_t i = 0; i < children.size(); ++i) {
                Widget* w = children[i];
                EXPECT_EQ(vertical ? w->GetHeight() : w->GetWidth(), c.sizes[i]) << "child " << i;
                EXPECT_EQ(vertical ? w->GetY() : w->GetX(), c.positions[i]) << "child " << i;
                // Stretched across the other axis.
                EXPECT_EQ(vertical ? w->GetWidth() : w->GetHeight(), 50) << "child " << i;
                EXPECT_EQ(vertical ? w->GetX() : w->GetY(), 0) << "child " << i;
            }
            EXPECT_EQ(vertical ? layout->GetHeight() : layout->GetWidth(), c.finalExtent);
            gui->GetRoot()->RemoveChild(layout);
        }
    }
}

TEST_F(LayoutTest, RemainderRulesDifferBetweenTheAxes) {
    for (const RemainderCase& r : kNaturalLargest) {
        AxisCase c{"natural largest", 100, 0, 0, {{0, 60}, {1.0f, 0}, {1.0f, 0}, {1.0f, 0}}, {}, {}, 0};
        std::vector<Widget*> children;
        Layout* layout = Build(r.vertical, c, &children);
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(r.vertical ? children[i]->GetHeight() : children[i]->GetWidth(), r.sizes[i])
                << (r.vertical ? "vertical" : "horizontal") << " child " << i;
        EXPECT_EQ(r.vertical ? layout->GetHeight() : layout->GetWidth(), r.finalExtent);
        gui->GetRoot()->RemoveChild(layout);
    }
}

// A toolbar narrower than its buttons wraps the last ones into a second row, becomes two
// rows tall and has the whole tree arranged again, so its parent gives it that height.
TEST_F(LayoutTest, WrappingToolbarGrowsByARowAndRearrangesTheTree) {
    VertLayout* window = Place(new VertLayout(nullptr, 0, 0), 0, 0, 100, 200);
    HorzLayout* toolbar = new HorzLayout(nullptr, 2, 1);
    toolbar->SetWrap(true);
    window->AddChild(toolbar, -1, -20.0f);
    Widget* rest = window->AddChild(new Natural(0, 0), -1, 1.0f);
    Widget* buttons[3];
    for (Widget*& b : buttons)
        b = toolbar->AddChild(new Natural(40, 10), -1, 0.0f);
    window->Arrange();

    EXPECT_EQ(toolbar->GetWidth(), 100);
    EXPECT_EQ(toolbar->GetLayoutSize(), -40.0f);
    EXPECT_EQ(buttons[0]->GetX(), 1);
    EXPECT_EQ(buttons[1]->GetX(), 43);
    EXPECT_EQ(buttons[2]->GetX(), 1);
    EXPECT_EQ(buttons[2]->GetY(), 20);
    for (Widget* b : buttons)
        EXPECT_EQ(b->GetHeight(), 20);
    // The parent placed it one row tall before it wrapped; the next update fixes that.
    EXPECT_EQ(toolbar->GetHeight(), 20);
    gui->Update(0.0f);
    EXPECT_EQ(toolbar->GetHeight(), 40);
    EXPECT_EQ(rest->GetY(), 40);
    EXPECT_EQ(rest->GetHeight(), 160);
    EXPECT_EQ(buttons[2]->GetY(), 20);

    // Wide enough again: one row.
    window->SetSize(200, 200);
    window->Arrange();
    gui->Update(0.0f);
    EXPECT_EQ(toolbar->GetLayoutSize(), -20.0f);
    EXPECT_EQ(toolbar->GetHeight(), 20);
    EXPECT_EQ(buttons[2]->GetX(), 85);
    EXPECT_EQ(buttons[2]->GetY(), 0);
}

class SplitterTest : public WidgetInputTest {
protected:
    // first | splitter | second across a 204-pixel layout: 100 pixels each.
    void Build(bool vertical, f32 firstSize) {
        if (vertical)
            layout = Place(new VertLayout(nullptr, 0, 0), 0, 0, 50, 204);
        else
            layout = Place(new HorzLayout(nullptr, 0, 0), 0, 0, 204, 50);
        first = layout->AddChild(new Natural(30, 30), -1, firstSize);
        splitter = static_cast<Splitter*>(layout->AddChild(new Splitter(nullptr), -1, -4.0f));
        second = layout->AddChild(new Natural(30, 30), -1, 1.0f);
        layout->Arrange();
    }
    // Drags the splitter from its middle by d pixels along the layout's axis.
    void DragBy(bool vertical, i32 d) {
        Rect r = splitter->GetScreenRect();
        i32 x = r.x + r.w / 2;
        i32 y = r.y + r.h / 2;
        Drag(x, y, vertical ? x : x + d, vertical ? y + d : y);
    }
    i32 Extent(bool vertical, Widget* w) const { return vertical ? w->GetHeight() : w->GetWidth(); }

    Layout* layout = nullptr;
    Widget* first = nullptr;
    Splitter* splitter = nullptr;
    Widget* second = nullptr;
};

TEST_F(SplitterTest, DragMovesWeightBetweenTheNeighbours) {
    for (bool vertical : {false, true}) {
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        Build(vertical, 1.0f);
        ASSERT_EQ(Extent(vertical, first), 100);
        DragBy(vertical, 50);
        EXPECT_NEAR(first->GetLayoutSize(), 1.5f, 1e-5);
        EXPECT_NEAR(second->GetLayoutSize(), 0.5f, 1e-5);
        EXPECT_EQ(Extent(vertical, first), 150);
        EXPECT_EQ(Extent(vertical, second), 50);
        EXPECT_EQ(splitter->GetCursor(), vertical ? Splitter::kCursorVertical : Splitter::kCursorHorizontal);
        EXPECT_FALSE(splitter->HasCapture());

        // Far past the end: the vanishing side keeps the smallest weight, the sum stays.
        DragBy(vertical, 1000);
        EXPECT_FLOAT_EQ(second->GetLayoutSize(), Splitter::kMinWeight);
        EXPECT_FLOAT_EQ(first->GetLayoutSize(), 2.0f);
        DragBy(vertical, -1000);
        EXPECT_FLOAT_EQ(first->GetLayoutSize(), Splitter::kMinWeight);
        EXPECT_FLOAT_EQ(second->GetLayoutSize(), 2.0f + Splitter::kMinWeight);  // the sum at the press
        gui->GetRoot()->RemoveChild(layout);
    }
}

TEST_F(SplitterTest, NextToANaturalSizeChildNothingHappens) {
    Build(false, 0.0f);
    i32 before = first->GetWidth();
    DragBy(false, 30);
    EXPECT_EQ(first->GetLayoutSize(), 0.0f);
    EXPECT_EQ(second->GetLayoutSize(), 1.0f);
    EXPECT_EQ(first->GetWidth(), before);
}

}  // namespace
