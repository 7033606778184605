/*
 * Checks widget trees that have no GUI context: geometry, child lists, hit testing, ids,
 * translation and layout invalidation. Each test builds its own small tree; a RefPtr holds the
 * root, and children live through the reference in their parent's list. Hit tests give points in
 * the root's space. Tests that look for a dirty flag first consume the flags left by building the
 * tree, since adding children sets them too.
 */
#include "Gui/Widget.h"

#include <gtest/gtest.h>

#include "tests/Gui/GuiTestWidgets.h"

namespace {

// The size goes in before the position, because a widget of zero size ignores SetPosition. Callers
// pass the result straight to AddChild with Get(): the temporary RefPtr lasts until the end of
// that statement, by which time the parent holds its own reference.
RefPtr<Widget> Sized(i32 x, i32 y, i32 w, i32 h) {
    RefPtr<Widget> widget(new Widget(nullptr));
    widget->SetSize(w, h);
    widget->SetPosition(x, y);
    return widget;
}

}  // namespace

TEST(WidgetTest, ZeroSizedWidgetIgnoresSetPositionUntilItHasASize) {
    RefPtr<Widget> w(new Widget(nullptr));
    w->SetPosition(5, 6);
    EXPECT_EQ(w->GetX(), 0);
    EXPECT_EQ(w->GetY(), 0);
    w->SetSize(1, 1);
    w->SetPosition(5, 6);
    EXPECT_EQ(w->GetX(), 5);
    EXPECT_EQ(w->GetY(), 6);
}

TEST(WidgetTest, AddChildMovesAChildFromItsOldParentAndInsertsBehindTheGivenIndex) {
    RefPtr<Widget> a(new Widget(nullptr));
    RefPtr<Widget> b(new Widget(nullptr));
    Widget* first = a->AddChild(new Widget(nullptr));
    Widget* second = a->AddChild(new Widget(nullptr));
    Widget* third = a->AddChild(new Widget(nullptr), 0, 2.0f);  // behind position 0
    ASSERT_EQ(a->GetChildCount(), 3);
    EXPECT_EQ(a->GetChild(0), first);
    EXPECT_EQ(a->GetChild(1), third);
    EXPECT_EQ(a->GetChild(2), second);
    EXPECT_EQ(third->GetLayoutSize(), 2.0f);
    EXPECT_TRUE(third->HasFlags(Widget::kNewlyAttached));

    // Clears the flags left by the setup, so that kLayoutDirty on a further down can only come
    // from losing the child.
    a->ConsumeLayoutDirty();
    b->ConsumeLayoutDirty();
    RefPtr<Widget> keep(third);
    EXPECT_EQ(b->AddChild(third, -1, 0.0f), third);
    EXPECT_EQ(third->GetParent(), b.Get());
    EXPECT_EQ(a->GetChildCount(), 2);
    EXPECT_EQ(a->IndexOfChild(third), -1);
    EXPECT_TRUE(a->HasFlags(Widget::kLayoutDirty));
    EXPECT_EQ(b->GetChild(0), third);
    // One reference from b's list and ours: the move did not leak or drop one.
    EXPECT_EQ(third->StrongCount(), 2u);

    // third belongs to b by now, so a refuses to remove it.
    EXPECT_FALSE(a->RemoveChild(third));
    EXPECT_EQ(a->AddChild(nullptr), nullptr);
    // a holds first and second again, so true looks forward to second, and false looks back past
    // the start of the list and finds nothing.
    EXPECT_EQ(a->GetNeighbour(first, true), second);
    EXPECT_EQ(a->GetNeighbour(first, false), nullptr);
    EXPECT_TRUE(second->IsLastChild());
}

TEST(WidgetTest, FindAtReturnsTheDeepestVisibleNonContainer) {
    RefPtr<Widget> root = Sized(0, 0, 100, 100);
    Widget* panel = root->AddChild(Sized(10, 10, 50, 50).Get());
    Widget* inner = panel->AddChild(Sized(5, 5, 10, 10).Get());
    Widget* hollow = root->AddChild(Sized(60, 60, 30, 30).Get());
    hollow->AddFlags(Widget::kContainer);
    Widget* inHollow = hollow->AddChild(Sized(0, 0, 5, 5).Get());

    // The root's point 16,16 is 6,6 inside panel and 1,1 inside inner. The next point, 30,30, is
    // 20,20 inside panel, beyond inner's end at 15, so panel itself is hit.
    EXPECT_EQ(root->FindAt(16, 16, 0), inner);
    EXPECT_EQ(root->FindAt(30, 30, 0), panel);
    EXPECT_EQ(root->FindAt(62, 62, 0), inHollow);
    EXPECT_EQ(root->FindAt(80, 80, 0), root.Get());  // the container itself is never hit
    // No widget carries kNoWheel yet, so the mask excludes nothing and the result is the same as
    // with 0.
    EXPECT_EQ(root->FindAt(16, 16, Widget::kNoWheel), inner);
    panel->AddFlags(Widget::kNoWheel);
    // Excluded: its children are not searched, and it stands for them.
    EXPECT_EQ(root->FindAt(16, 16, Widget::kNoWheel), panel);

    // Visible only through children: none is visible, so it is skipped with its subtree.
    panel->RemoveFlags(Widget::kNoWheel);
    panel->AddFlags(Widget::kVisibleByChildren);
    inner->SetVisible(false);
    EXPECT_FALSE(panel->IsVisible());
    EXPECT_EQ(root->FindAt(30, 30, 0), root.Get());
    inner->SetVisible(true);
    EXPECT_TRUE(panel->IsVisible());

    // A child offset moves the widget and everything inside it.
    panel->SetChildOffset(20, 0);
    // The offset moves panel from 10 to 30, so x = 36 is 6 inside panel and 1 inside inner, the
    // same spot that 16 hit before.
    EXPECT_EQ(root->FindAt(36, 16, 0), inner);
    EXPECT_EQ(inner->GetScreenRect().x, 10 + 20 + 5);
    EXPECT_EQ(panel->GetOffsetRect().x, 30);
}

TEST(WidgetTest, IdsAreNeverReused) {
    // Starting at 0 also requires the first id to be above 0, which keeps 0 free as an id that
    // FindById never finds.
    u64 last = 0;
    for (i32 i = 0; i < 3; ++i) {
        RefPtr<Widget> w(new Widget(nullptr));
        // The previous widget was released at the end of its round, so an id handed out again
        // would fail here.
        EXPECT_GT(w->GetId(), last);
        last = w->GetId();
    }
    RefPtr<Widget> root(new Widget(nullptr));
    Widget* child = root->AddChild(new Widget(nullptr));
    EXPECT_EQ(root->FindById(child->GetId()), child);
    EXPECT_EQ(root->FindById(0), nullptr);
    EXPECT_TRUE(child->IsDescendantOfId(root->GetId()));
}

TEST(WidgetTest, TranslateUsesTheWidgetsOwnMapAndPrefix) {
    RefPtr<Widget> w(new Widget(nullptr));
    String out;
    w->Translate(&out, String("ok"));
    EXPECT_EQ(out, "ok");
    w->SetTranslation(String("ok"), String("Fine"));
    w->SetTextPrefix(String("> "));
    w->Translate(&out, String("ok"));
    EXPECT_EQ(out, "> Fine");
    // The prefix goes in front even when the map has no entry for the text.
    w->Translate(&out, String("other"));
    EXPECT_EQ(out, "> other");
}

TEST(WidgetTest, OperationsThatNeedAContextDoNothingWithoutOne) {
    RefPtr<Widget> w(new Widget(nullptr));
    w->SetFocus();
    w->SetCapture(true);
    EXPECT_FALSE(w->HasFocus());
    EXPECT_FALSE(w->HasCapture());
    EXPECT_FALSE(w->IsKeyDown(Input::kKeyA));
    EXPECT_FALSE(w->PlayStyleSound(GuiStyle::kButtonClick));
    EXPECT_FALSE(w->EndModal());
    EXPECT_EQ(w->GetLanguageTable(), nullptr);
}

// Layout-dirty bits are set on the whole chain up and consumed once; a change of what a
// widget draws (a tooltip) sets none.
TEST(WidgetTest, InvalidateLayoutMarksAncestorsAndConsumeClearsTheSubtree) {
    RefPtr<Widget> root(new Widget(nullptr));
    Widget* mid = root->AddChild(new Widget(nullptr));
    Widget* leaf = mid->AddChild(new Widget(nullptr));
    // Building the tree left it dirty. The first call reports that and clears it, so the second
    // has nothing to report.
    EXPECT_TRUE(root->ConsumeLayoutDirty());
    EXPECT_FALSE(root->ConsumeLayoutDirty());
    leaf->SetSize(5, 5);
    EXPECT_TRUE(root->HasFlags(Widget::kLayoutDirty));
    EXPECT_TRUE(mid->HasFlags(Widget::kLayoutDirty));
    leaf->SetSize(5, 5);  // unchanged: no invalidation
    // Clears the marks of the first resize, so that setting the same size once more can be seen to
    // add none.
    root->ConsumeLayoutDirty();
    leaf->SetSize(5, 5);
    EXPECT_FALSE(root->HasFlags(Widget::kLayoutDirty));
    leaf->SetTooltip("tip");
    EXPECT_FALSE(root->ConsumeLayoutDirty());
}
