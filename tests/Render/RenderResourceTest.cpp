/*
 * Tests how resources, their children and the registry end their lives, mainly by the order of
 * events. Test resources and listeners write a line to a shared journal for each destruction, GPU
 * release or removal, and the journal is then compared as a whole. Dropping the last RefPtr
 * destroys a resource at once, so Reset is what sets off most sequences. The journal must be
 * declared before the resources, since their destructors still write to it.
 */
#include <gtest/gtest.h>

#include "Core/Array.h"
#include "Render/RenderResource.h"
#include "tests/Render/LogCapture.h"

namespace {

// Records its destruction and GPU release in a shared journal.
class TestResource : public RenderResource {
public:
    TestResource(Array<String>* journal, const char* tag, u64 size = 0) : RenderResource("test"), m_journal(journal), m_tag(tag) {
        SetSizeInBytes(size);
    }
    ~TestResource() override {
        // Called here and not left to the base destructor, where the overrides and fields of this
        // class are already gone: a listener told of the removal calls Describe, which reads
        // m_tag.
        ReleaseResource();
        m_journal->PushBack(String::FromFormat("destroyed %s", m_tag));
    }
    void ReleaseGpuObject() override { m_journal->PushBack(String::FromFormat("gpu released %s", m_tag)); }
    String Describe() const override { return String::FromFormat("about %s", m_tag); }

private:
    Array<String>* m_journal;
    // Only the pointer is kept, so the text must outlive the resource; the tests pass string
    // literals.
    const char* m_tag;
};

// Listener that writes the kind of each resource that leaves the registry.
struct Listener {
    Array<String>* journal;
    const char* name;
    // The cast holds because the tests register nothing but TestResource objects.
    void OnRemoved(RenderResource* r) {
        journal->PushBack(String::FromFormat("%s saw %s", name, static_cast<TestResource*>(r)->Describe().CStr()));
    }
};

void ExpectJournal(const Array<String>& journal, std::initializer_list<const char*> expected) {
    // Keeps the indexing below in range. A failed ASSERT returns from this helper only, and the
    // calling test goes on.
    ASSERT_EQ(journal.Count(), i32(expected.size()));
    i32 i = 0;
    for (const char* line : expected)
        EXPECT_STREQ(journal[i++].CStr(), line);
}

TEST(ResourceRegistryTest, ListenersHearEveryRemovalInRegistrationOrder) {
    Array<String> journal;
    RefPtr<ResourceRegistry> registry = new ResourceRegistry();
    Listener first{&journal, "first"};
    Listener second{&journal, "second"};
    ResourceRegistry::Listener a(&first, &Listener::OnRemoved);
    ResourceRegistry::Listener b(&second, &Listener::OnRemoved);
    EXPECT_TRUE(registry->AddListener(a));
    EXPECT_TRUE(registry->AddListener(b));
    // A newly built delegate with the same object and method counts as a duplicate and is refused.
    EXPECT_FALSE(registry->AddListener(ResourceRegistry::Listener(&first, &Listener::OnRemoved)));

    RefPtr<TestResource> r = new TestResource(&journal, "r", 10);
    registry->Add(r.Get());
    RefPtr<TestResource> s = new TestResource(&journal, "s", 32);
    registry->Add(s.Get());
    EXPECT_EQ(registry->GetCount(), 2);
    EXPECT_EQ(registry->GetTotalSizeInBytes(), 42u);
    EXPECT_EQ(r->GetRegistry(), registry.Get());
    // The registry holds no reference of its own, so this was the last one and r is destroyed
    // while still registered.
    r.Reset();
    ExpectJournal(journal, {"first saw about r", "second saw about r", "destroyed r"});
    EXPECT_EQ(registry->GetCount(), 1);

    journal.Resize(0);
    EXPECT_TRUE(registry->RemoveListener(a));
    EXPECT_FALSE(registry->RemoveListener(a));
    s.Reset();
    ExpectJournal(journal, {"second saw about s", "destroyed s"});
    EXPECT_EQ(registry->GetCount(), 0);
}

TEST(ResourceRegistryTest, OwnedChildrenDieWithTheirParentFirst) {
    Array<String> journal;
    RefPtr<ResourceRegistry> registry = new ResourceRegistry();
    Listener listener{&journal, "device"};
    registry->AddListener(ResourceRegistry::Listener(&listener, &Listener::OnRemoved));
    RefPtr<TestResource> parent = new TestResource(&journal, "program");
    // Plain pointers: once attached, the children are kept alive by the parent's references alone,
    // so neither pointer may be used after parent.Reset().
    TestResource* vertex = new TestResource(&journal, "vertex");
    TestResource* fragment = new TestResource(&journal, "fragment");
    registry->Add(parent.Get());
    registry->Add(vertex);
    registry->Add(fragment);
    EXPECT_TRUE(parent->AttachChild(vertex, true));
    EXPECT_TRUE(parent->AttachChild(fragment, true));
    EXPECT_FALSE(parent->AttachChild(vertex, true)) << "a child has one parent";
    EXPECT_FALSE(parent->AttachChild(parent.Get(), false));
    EXPECT_EQ(parent->GetFirstChild(), vertex);
    EXPECT_EQ(vertex->GetNextSibling(), fragment);

    // The children go first, in the order they were attached, and each is reported to the listener
    // before it is destroyed.
    parent.Reset();
    ExpectJournal(journal, {"device saw about vertex", "destroyed vertex", "device saw about fragment",
                            "destroyed fragment", "device saw about program", "destroyed program"});
    EXPECT_EQ(registry->GetCount(), 0);
}

TEST(ResourceRegistryTest, ChildrenHeldElsewhereOutliveTheirParent) {
    Array<String> journal;
    RefPtr<TestResource> parent = new TestResource(&journal, "parent");
    RefPtr<TestResource> owned = new TestResource(&journal, "owned");
    RefPtr<TestResource> linked = new TestResource(&journal, "linked");
    parent->AttachChild(owned.Get(), true);
    // With false the child is only linked: the parent takes no reference to it.
    parent->AttachChild(linked.Get(), false);
    EXPECT_TRUE(owned->IsOwned());
    EXPECT_FALSE(linked->IsOwned());

    EXPECT_TRUE(parent->DetachChild(linked.Get()));
    EXPECT_FALSE(parent->DetachChild(linked.Get()));
    EXPECT_EQ(linked->GetParent(), nullptr);
    parent.Reset();
    ExpectJournal(journal, {"destroyed parent"});
    EXPECT_EQ(owned->GetParent(), nullptr);
    EXPECT_FALSE(owned->IsOwned());
    EXPECT_EQ(owned->StrongCount(), 1u) << "the parent's reference went with it";
}

TEST(ResourceRegistryTest, DyingRegistryCleansUpNewestFirstAndSparesHeldResources) {
    Array<String> journal;
    // Made before the inner scope, so that it is still listening when the registry dies at the
    // scope's end.
    LogCapture log;
    RefPtr<TestResource> held = new TestResource(&journal, "held");
    {
        RefPtr<ResourceRegistry> registry = new ResourceRegistry();
        // Nobody holds a, b and c, so the dying registry destroys them; held has a RefPtr and only
        // loses its GPU object, in its turn between b and a.
        registry->Add(new TestResource(&journal, "a"));
        registry->Add(held.Get());
        registry->Add(new TestResource(&journal, "b"));
        registry->Add(new TestResource(&journal, "c"));
    }
    EXPECT_EQ(log.Count("Warning: 4 resources still live, cleaning up"), 1);
    EXPECT_EQ(log.CountLevel(Log::kLevelWarning), 1);
    ExpectJournal(journal, {"destroyed c", "destroyed b", "gpu released held", "destroyed a"});
    EXPECT_EQ(held->GetRegistry(), nullptr);
    journal.Resize(0);
    held.Reset();
    // No second GPU release is recorded, as the resource has already left its registry.
    ExpectJournal(journal, {"destroyed held"});
}

TEST(ResourceRegistryTest, DumpListsSizesDescriptionsAndFiles) {
    Array<String> journal;
    RefPtr<ResourceRegistry> registry = new ResourceRegistry();
    // 1572864 / 1048576 bytes is the 1.50Mb expected below; the 1024 bytes of the other round down
    // to 0.00Mb.
    RefPtr<TestResource> big = new TestResource(&journal, "big", 1572864);
    RefPtr<TestResource> small = new TestResource(&journal, "small", 1024);
    small->SetFileName("Gui/skin.png");
    registry->Add(big.Get());
    registry->Add(small.Get());
    {
        LogCapture log;
        registry->Dump(false);
        ASSERT_EQ(log.Lines().Count(), 2);
        EXPECT_STREQ(log.Lines()[0].CStr(), "resource 0 (test) 1.50Mb about big");
        EXPECT_STREQ(log.Lines()[1].CStr(), "resource 1 (test) 0.00Mb about small file: Gui/skin.png");
    }
    // Made after the first dump's capture has ended, so it holds the two lines of the sorted dump
    // alone.
    LogCapture sorted;
    registry->Dump(true);
    ASSERT_EQ(sorted.Lines().Count(), 2);
    EXPECT_EQ(sorted.Lines()[0].FindCString("resource 1 "), 0) << "smallest first, numbered by list position";
}

}  // namespace
