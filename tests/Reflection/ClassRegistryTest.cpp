/*
 * Checks how classes are registered, listed, linked to their bases and removed, and how property
 * paths are followed through pointers. The tests share one global registry, so TestClass registers
 * a descriptor on construction and deletes it on destruction to keep one test's classes out of the
 * next. Properties are described with a probe object, whose field addresses give the offsets, and
 * are then read or written on real instances.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Log.h"
#include "ReflectionTestTypes.h"

using namespace ReflectionTest;
using Core::Object;

namespace {

struct Derived : Object {
    i32 count = 0;
    Object* link = nullptr;
    ReflectionTest::Inner* inner = nullptr;
};

// The descriptor's constructor function gets raw memory and builds the object in place; it
// allocates nothing.
void ConstructDerived(void* memory) { new (memory) Derived(); }

// Registers a class for the test and deletes it afterwards.
struct TestClass {
    ClassDescriptor* cls;
    TestClass(const char* name, const char* base) {
        cls = new ClassDescriptor(name, base, sizeof(Derived), alignof(Derived), 0);
        cls->constructor = &ConstructDerived;
        // Object's destructor function can serve here because the fields Derived adds need no
        // destruction of their own.
        cls->destructor = Object::StaticClass()->destructor;
        EXPECT_TRUE(ClassRegistry::AddClass(cls));
    }
    // Deletes only while the registry still maps the name to this very descriptor. A test that
    // removes its class must therefore add it again before the end of its scope.
    ~TestClass() {
        if (ClassRegistry::FindClass(cls->fullName) == cls)
            delete cls;
    }
};

TEST(ClassRegistryTest, CoreClassesAndNamespaces) {
    ClassDescriptor* object = ClassRegistry::FindClass(N("Core::Object"));
    ClassDescriptor* package = ClassRegistry::FindClass(N("Core::Package"));
    ASSERT_NE(object, nullptr);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(object->GetNamespace(), N("Core"));
    EXPECT_EQ(package->GetBaseClass(), object);
    EXPECT_TRUE(package->IsA(object));
    EXPECT_FALSE(object->IsA(package));
    EXPECT_TRUE(object->IsA(object));
    EXPECT_EQ(object->GetAncestorNames().Count(), 1);
    EXPECT_NE(package->FindProperty(N("name"), true), nullptr) << "inherited";
    EXPECT_EQ(package->FindProperty(N("name"), false), nullptr);
    EXPECT_EQ(ClassRegistry::CreateInstance(N("No::Such")), nullptr);
    // A name without a separator has an empty namespace; a dot separates just as "::" does.
    TestClass plain("Plain", nullptr);
    EXPECT_TRUE(plain.cls->GetNamespace().IsEmpty());
    TestClass dotted("Gui.Widget", nullptr);
    EXPECT_EQ(dotted.cls->GetNamespace(), N("Gui"));
}

TEST(ClassRegistryTest, RegistrationOrderBaseLinksAndRemoval) {
    TestClass early("Test::Early", "Test::Late");  // its base is not registered yet
    TestClass late("Test::Late", "Core::Object");
    TestClass deep("Test::Deep", "Test::Late");
    // The link to a base is made at registration and not filled in later: Test::Late exists by
    // now, yet Test::Early still has no base and so inherits no "name".
    EXPECT_EQ(early.cls->GetBaseClass(), nullptr);
    EXPECT_EQ(early.cls->FindProperty(N("name"), true), nullptr);
    EXPECT_TRUE(deep.cls->IsA(N("Core::Object")));
    // One match in the list is enough; the unknown first name does no harm.
    Array<Name> any;
    any.PushBack(N("Nope"));
    any.PushBack(N("Test::Late"));
    EXPECT_TRUE(deep.cls->IsAnyOf(any));

    EXPECT_FALSE(ClassRegistry::AddClass(nullptr));
    Array<ClassDescriptor*> all = ClassRegistry::AllClasses();
    std::vector<std::string> names;
    for (ClassDescriptor* c : all)
        names.push_back(c->fullName.ToString().CStr());
    // The list goes by depth, then by order of registration. Test::Early counts as a root because
    // its base was never linked, so it comes before Core::Package; Test::Deep is two steps below
    // Core::Object and comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"Core::Object", "Test::Early", "Core::Package", "Test::Late",
                                               "Test::Deep"}));
    i32 count = ClassRegistry::ClassCount();
    EXPECT_TRUE(ClassRegistry::RemoveClass(N("Test::Late")));
    EXPECT_FALSE(ClassRegistry::RemoveClass(N("Test::Late")));
    EXPECT_EQ(ClassRegistry::ClassCount(), count - 1);
    // Removal leaves the descriptor itself alive. It goes back in so that the destructor of late
    // finds it and deletes it.
    ASSERT_TRUE(ClassRegistry::AddClass(late.cls));
}

TEST(ClassRegistryTest, DuplicateNamesAreRefusedAndReported) {
    TestClass base("Test::Base", "Core::Object");
    Derived probe;
    AddProperty<i32>(base.cls, &probe, &probe.count, "count");
    TestClass again("Test::Leaf", "Test::Base");
    ClassDescriptor* twin = new ClassDescriptor("Test::Leaf", nullptr, 8, 8, 0);
    EXPECT_FALSE(ClassRegistry::AddClass(twin)) << "a name already registered";
    // Deleting a class that is not registered is fatal, so this one is registered under
    // another name only to be deleted.
    twin->fullName = N("Test::Twin");
    ASSERT_TRUE(ClassRegistry::AddClass(twin));
    delete twin;

    // "count" is an ordinary property in both classes and must be reported. "hidden" is in both
    // too, but transient in the leaf, so it must not be. The check looks only towards the bases,
    // which is why Test::Base passes although the leaf repeats its names.
    AddProperty<i32>(again.cls, &probe, &probe.count, "count");
    AddProperty<i32>(again.cls, &probe, &probe.count, "hidden", PropertyDescriptor::kTransient);
    AddProperty<i32>(base.cls, &probe, &probe.count, "hidden");
    std::vector<std::string> lines;
    struct Sink {
        std::vector<std::string>* lines;
        void Take(u32, const String& m) { lines->push_back(m.CStr()); }
    } sink{&lines};
    LogCallback cb(&sink, &Sink::Take);
    Log::Get()->AddCallback(cb);
    EXPECT_FALSE(CheckDuplicateProperties(again.cls));
    EXPECT_TRUE(CheckDuplicateProperties(base.cls));
    // The callback points at locals of this test, so it is removed before the first ASSERT that
    // could leave the function early.
    Log::Get()->RemoveCallback(cb);
    ASSERT_EQ(lines.size(), 1u) << "the transient one does not count";
    EXPECT_EQ(lines[0], "warning: duplicate property `count' in base class `Test::Base' will break serialization of "
                        "`Test::Leaf'");
    EXPECT_EQ(again.cls->FindProperty(N("count"), false), again.cls->properties[0]);
}

TEST(ClassRegistryTest, PropertyPathsFollowIndirections) {
    TestClass cls("Test::Pathed", "Core::Object");
    Derived probe;
    AddProperty<i32>(cls.cls, &probe, &probe.count, "count");
    TypeDescriptor* inner = SampleType();
    (void)inner;
    TypeDescriptor* innerType = ClassRegistry::GetTypeScope()->FindType(N("Test::Inner"));
    // The pointer type wraps the type it points to, which lets a path go on from the pointer into
    // the fields of Inner.
    TypeDescriptor* ptr = MakeType(ValueKind::kIndirection, "Ptr<Test::Inner>", 8, 8, innerType);
    cls.cls->AddType(ptr);
    u32 offset = u32(reinterpret_cast<u8*>(&probe.inner) - reinterpret_cast<u8*>(&probe));
    AddPropertyWithType(cls.cls, ptr, offset, "inner");

    Derived* d = static_cast<Derived*>(cls.cls->CreateInstance());
    d->AddRef();
    // The instance only points at this local, so the expected addresses below lie in target and
    // not inside d.
    Inner target{3, 4.0f};
    d->inner = &target;
    d->count = 9;
    TypeDescriptor* type = nullptr;
    EXPECT_EQ(cls.cls->ResolvePath(d, N("inner.b"), &type), &target.b);
    EXPECT_EQ(type, ClassRegistry::GetTypeScope()->FindType(N("Float")));
    EXPECT_EQ(cls.cls->ResolvePath(d, N("count"), &type), &d->count);
    EXPECT_NE(cls.cls->ResolvePath(d, N("flags"), &type), nullptr) << "a base class's property";
    EXPECT_EQ(cls.cls->ResolvePath(d, N("inner.zz"), &type), nullptr);
    // A failed path also clears the type that the earlier calls had set.
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(cls.cls->ResolvePath(d, Name(), &type), nullptr);
    EXPECT_EQ(cls.cls->ResolvePath(nullptr, N("count"), &type), nullptr);

    PropertyPath path;
    path.PushBack(PropertyPathStep{N("inner"), ValueKind::kIndirection, offset, nullptr});
    // The offset of a step counts from the object the step before leads to: 0 is the start of
    // target, not of d.
    path.PushBack(PropertyPathStep{N("a"), ValueKind::kInt, 0, nullptr});
    const PropertyDescriptor* last = ResolvePropertyPath(path, d);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->name, N("a"));
    EXPECT_EQ(PropertyPathAddress(path, d), &target.a);
    // The last argument is the length of the text, three characters for "-17".
    EXPECT_TRUE(SetPropertyPathFromText(path, d, "-17", 3));
    EXPECT_EQ(target.a, -17);
    // The path is resolved by name, so a changed name fails although offset and kind still fit.
    path[1].name = N("missing");
    EXPECT_EQ(ResolvePropertyPath(path, d), nullptr);
    d->Release();
}

}  // namespace
