/*
 * Exercises the object tree of a package: unique names, moves between parents, the order of
 * destruction, walks and marks. The fixture gives each test a new package and holds one reference
 * to it, so name counters start at 0 and the release in TearDown lets the tree go. CreateObject
 * puts the new object under the package when its second argument is false; with true the object
 * has no parent until AddChild gives it one.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ReflectionTestTypes.h"

using namespace ReflectionTest;
using Core::Object;
using Core::Package;

namespace {

class ObjectTest : public testing::Test {
protected:
    void SetUp() override {
        package = static_cast<Package*>(ClassRegistry::CreateInstance(N("Core::Package")));
        ASSERT_NE(package, nullptr);
        package->AddRef();
    }
    void TearDown() override { package->Release(); }

    // Returns a copy, because the String made by ToString lives only until the end of the
    // statement.
    std::string Unique(const char* base) { return package->MakeUniqueName(N(base)).ToString().CStr(); }

    Package* package = nullptr;
};

TEST_F(ObjectTest, UniqueNamesCountUpAndReuseReleasedOnes) {
    EXPECT_EQ(Unique("Foo"), "Foo0");
    EXPECT_EQ(Unique("Foo"), "Foo1");
    EXPECT_EQ(Unique("Foo"), "Foo2");
    // Three names were handed out, so the counter stands at 3. Foo2 is the last one and lowers it
    // to 2, whereas Foo1 below is not the last at its release and goes to a list of names to
    // reuse.
    EXPECT_TRUE(package->ReleaseName(N("Foo2")));
    EXPECT_EQ(Unique("Foo"), "Foo2") << "the last number handed out is taken back";
    EXPECT_TRUE(package->ReleaseName(N("Foo1")));
    EXPECT_EQ(Unique("Foo"), "Foo1") << "a released name in the middle is reused";
    EXPECT_EQ(Unique("Foo"), "Foo3");
    EXPECT_FALSE(package->ReleaseName(N("Foo"))) << "a name without a number";
    EXPECT_FALSE(package->ReleaseName(N("Bar4"))) << "a base without a record";
    EXPECT_TRUE(package->ReleaseName(N("Foo0")));
    package->ClaimName(N("Foo0"));
    // Foo0 was released and then claimed, which takes it off the released list; the counter goes
    // on from 3 to 4.
    EXPECT_EQ(Unique("Foo"), "Foo4") << "a claimed name is not handed out again";
}

// A base whose text ends in a digit would run its numbers into its own digits ("Item1"
// and 0 would be "Item10", which the base "Item" also hands out).
TEST_F(ObjectTest, UniqueNamesOfBasesEndingInDigitsNeverCollide) {
    // One set serves all the bases, so a clash between two different bases fails as well. Bases
    // that come twice must go on with their earlier numbers.
    std::set<std::string> seen;
    std::vector<std::string> order;
    for (const char* base : {"Item", "Item1", "Item1_", "Item", "Item1", "Item01", "Item1_"}) {
        for (i32 i = 0; i < 12; ++i) {
            std::string n = Unique(base);
            EXPECT_TRUE(seen.insert(n).second) << n << " handed out twice";
            order.push_back(n);
        }
    }
    EXPECT_EQ(order[0], "Item0") << "bases without digits keep the plain form";
    // Each base takes 12 names, so index 12 is the first name of the second base. Its underscore
    // keeps the number apart from the digit of the base.
    EXPECT_EQ(order[12], "Item1_0");
    EXPECT_TRUE(package->ReleaseName(N("Item1_3")));
    EXPECT_EQ(Unique("Item1"), "Item1_3");
}

TEST_F(ObjectTest, ChildrenHoldReferencesAndMoveBetweenParents) {
    Object* a = package->CreateObject(N("Core::Object"), false);
    Object* b = package->CreateObject(N("Core::Object"), false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetName(), N("Core::Object0"));
    EXPECT_EQ(b->GetName(), N("Core::Object1"));
    EXPECT_EQ(a->GetPackage(), package);
    // The one reference is the parent's. The move to b below must leave the count at 1, with the
    // package's reference gone and b's in its place.
    EXPECT_EQ(a->StrongCount(), 1u);
    EXPECT_TRUE(b->AddChild(a));
    EXPECT_EQ(package->GetChildren().Count(), 1);
    EXPECT_EQ(a->GetParent(), b);
    EXPECT_EQ(a->StrongCount(), 1u);
    EXPECT_TRUE(b->AddChild(a)) << "already its parent";
    EXPECT_FALSE(package->RemoveChild(a)) << "not its parent";
    EXPECT_EQ(a->GetParent(), b);
    // The object is now a grandchild of the package, and its name still counts as taken. An empty
    // name is never free.
    EXPECT_FALSE(package->IsNameFreeInSubtree(N("Core::Object0")));
    EXPECT_TRUE(package->IsNameFreeInSubtree(N("Core::Object7")));
    EXPECT_FALSE(package->IsNameFreeInSubtree(Name()));
}

// Records the order of before-destroy calls through the instance hook of a class.
std::vector<Name> g_finalised;
// Reads the name first, since the object is gone after DestroyInstance.
void RecordingHook(Object* o) {
    g_finalised.push_back(o->GetName());
    o->GetClass()->DestroyInstance(o, true);
}

TEST_F(ObjectTest, DestroyTakesChildrenDownLastFirstAndReleasesNames) {
    // Instances are plain Objects under another class name, so size, constructor and destructor of
    // Object fit.
    ClassDescriptor* cls = new ClassDescriptor("Test::Node", "Core::Object", sizeof(Object), alignof(Object), 0);
    cls->constructor = Object::StaticClass()->constructor;
    cls->destructor = Object::StaticClass()->destructor;
    cls->SetInstanceHook(&RecordingHook);
    ASSERT_TRUE(ClassRegistry::AddClass(cls));
    g_finalised.clear();
    // The names run in order of creation: root is Test::Node0, c1 is 1, c2 is 2 and g is 3.
    Object* root = package->CreateObject(N("Test::Node"), false);
    Object* c1 = package->CreateObject(N("Test::Node"), true);
    Object* c2 = package->CreateObject(N("Test::Node"), true);
    Object* g = package->CreateObject(N("Test::Node"), true);
    root->AddChild(c1);
    root->AddChild(c2);
    c1->AddChild(g);
    // The test holds no strong reference to c1. This weak one keeps its memory, so that IsAlive
    // and IsDead can still be asked after the destruction.
    Core::WeakObjectRef weak;
    weak.Set(c1);
    EXPECT_TRUE(c1->IsAlive());
    EXPECT_FALSE(c1->IsDead());
    root->Destroy();
    EXPECT_FALSE(c1->IsAlive()) << "the weak reference keeps the memory, not the object";
    EXPECT_TRUE(c1->IsDead());
    EXPECT_EQ(package->GetChildren().Count(), 0);
    // Children go before their parent and the last child first: c2, then g below c1, then c1, then
    // root.
    ASSERT_EQ(g_finalised.size(), 4u);
    EXPECT_EQ(g_finalised[0], N("Test::Node2")) << "the last child goes first";
    EXPECT_EQ(g_finalised[1], N("Test::Node3"));
    EXPECT_EQ(g_finalised[2], N("Test::Node1"));
    EXPECT_EQ(g_finalised[3], N("Test::Node0"));
    EXPECT_EQ(weak.Get(), nullptr) << "a weak holder sees the object die";
    weak.Set(c1);
    EXPECT_EQ(weak.Get(), nullptr) << "a dead object is not stored";
    // Released in the order root, c2, g, c1: g's number was the last handed out and lowers
    // the counter; the others wait in the released list, the last one first.
    EXPECT_EQ(Unique("Test::Node"), "Test::Node1");
    EXPECT_EQ(Unique("Test::Node"), "Test::Node2");
    EXPECT_EQ(Unique("Test::Node"), "Test::Node0");
    EXPECT_EQ(Unique("Test::Node"), "Test::Node3");
    delete cls;
}

TEST_F(ObjectTest, WalkMarksAndCompact) {
    Object* a = package->CreateObject(N("Core::Object"), false);
    Object* b = package->CreateObject(N("Core::Object"), false);
    Object* c = package->CreateObject(N("Core::Object"), true);
    a->AddChild(c);
    Core::ObjectWalk walk(package);
    std::vector<Object*> seen;
    while (Object* o = walk.Next())
        seen.push_back(o);
    // c is a child of a, yet it comes after b, because a whole level is visited before the next
    // one.
    EXPECT_EQ(seen, (std::vector<Object*>{package, a, b, c})) << "breadth first";
    b->SetFlags(b->GetFlags() | Object::kMarked);
    c->SetFlags(c->GetFlags() | Object::kMarked);
    Array<Object*> marked;
    package->CollectMarked(marked);
    ASSERT_EQ(marked.Count(), 2);
    EXPECT_EQ(marked[0], c) << "a subtree before the next sibling";
    EXPECT_EQ(marked[1], b);
    // CollectMarked hands out a reference with each entry, which the loop gives back.
    for (Object* o : marked)
        o->Release();
    package->ClearMarks();
    EXPECT_EQ(c->GetFlags() & Object::kMarked, 0u);
    // The count is shared by all objects, so only its change can be checked.
    u32 before = Object::ModificationCount();
    a->MarkModified();
    EXPECT_NE(a->GetFlags() & Object::kModified, 0u);
    EXPECT_EQ(Object::ModificationCount(), before + 1);
}

}  // namespace
