/*
 * Implements the counted object tree, the unique names of a package, the registration of both
 * classes and a breadth-first walk. A new object has strong count 0 and weak count 1; that one
 * weak reference stands for all the strong ones and is dropped when the last of them goes. A
 * parent holds one strong reference per child, so moving or destroying objects is a matter of
 * ordering AddRef and Release. Registration must come before instances are made, because the
 * constructors read the class pointers it sets.
 */
#include "Reflection/Object.h"

#include <new>

#include "Core/Ascii.h"
#include "Core/Assert.h"
#include "Core/Core.h"
#include "Core/ObjectHeap.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/TypeScope.h"

namespace Core {
namespace {
u32 s_modifications = 0;
u32 s_liveInstances = 0;
// Per thread, so that making a default instance on one thread does not mark objects being
// constructed on another.
thread_local u32 t_newObjectFlags = 0;
ClassDescriptor* s_objectClass = nullptr;
ClassDescriptor* s_packageClass = nullptr;

void ConstructObject(void* memory) { ::new (memory) Object(); }
void ConstructPackage(void* memory) { ::new (memory) Package(); }
// The destructor is virtual, so this serves Core::Package as well.
void DestructObject(Object* object) { object->~Object(); }
}  // namespace

// ---- Object ----

Object::Object() : m_class(s_objectClass), m_flags(t_newObjectFlags) {}

Object::~Object() {
    for (Object* child : m_children) {
        if (child) {
            // A child may outlive its parent when others hold it, so its back pointer is cleared
            // before the reference is dropped.
            child->m_parent = nullptr;
            child->Release();
        }
    }
    m_children.Clear();
}

void Object::MarkModified() {
    __atomic_or_fetch(&m_flags, kModified, __ATOMIC_SEQ_CST);
    AtomicIncrement(&s_modifications);
}

u32 Object::Release() {
    u32 n = AtomicDecrement(&m_strong);
    if (n == 0)
        Finalise();
    return n;
}

// The memory is kept through the destruction because ReleaseWeak still works on the counts inside
// it. A hook replaces the call to DestroyInstance, but not the weak release after it.
void Object::Finalise() {
    if (m_instanceHook)
        m_instanceHook(this);
    else
        m_class->DestroyInstance(this, true);
    ReleaseWeak();
}

// Without weak holders Finalise takes the count from 1 to 0 and the memory is freed at once. With
// one holder it goes from 2 to 1, and that holder's release frees it.
u32 Object::ReleaseWeak() {
    u32 n = AtomicDecrement(&m_weak);
    if (n == 0 && __atomic_load_n(&m_strong, __ATOMIC_SEQ_CST) == 0)
        ObjectHeap::Free(&s_liveInstances, this);
    return n;
}

void Object::Destroy() {
    if (!m_name.IsEmpty() && m_package)
        m_package->ReleaseName(m_name);
    // Keeps the object alive while the parent drops its reference. An object that nobody holds
    // goes from 0 to 1 here and is finalised by the Release at the end.
    AddRef();
    if (m_parent)
        m_parent->RemoveChild(this);
    while (true) {
        i32 n = m_children.Count();
        // Null entries at the end are cut off first, so that the last entry is a live child.
        while (n > 0 && !m_children[n - 1])
            --n;
        m_children.Resize(n);
        if (n == 0)
            break;
        // The child's Destroy removes it from this array through RemoveChild, which is what makes
        // the loop advance.
        m_children[n - 1]->Destroy();
    }
    Release();
}

bool Object::AddChild(Object* child) {
    if (!child)
        return false;
    if (child->m_parent == this)
        return true;
    // Taken before the old parent lets go; otherwise a child held only by that parent would reach
    // 0 and be finalised during the move.
    child->AddRef();
    if (child->m_parent)
        child->m_parent->RemoveChild(child);
    m_children.PushBack(child);
    child->m_parent = this;
    return true;
}

bool Object::RemoveChild(Object* child) {
    if (!child || child->m_parent != this)
        return false;
    for (i32 i = 0; i < m_children.Count(); ++i) {
        if (m_children[i] == child) {
            for (i32 k = i + 1; k < m_children.Count(); ++k)
                m_children[k - 1] = m_children[k];
            m_children.Resize(m_children.Count() - 1);
            break;
        }
    }
    // The link is cleared before the release, which may finalise the child.
    child->m_parent = nullptr;
    child->Release();
    return true;
}

bool Object::IsNameFreeInSubtree(Name name) const {
    if (name.IsEmpty())
        return false;
    for (const Object* child : m_children) {
        if (child && (child->m_name == name || !child->IsNameFreeInSubtree(name)))
            return false;
    }
    return true;
}

void Object::SetPackageRecursive(Package* package) {
    m_package = package;
    for (Object* child : m_children) {
        if (child)
            child->SetPackageRecursive(package);
    }
}

void Object::ClearMarks() {
    __atomic_and_fetch(&m_flags, ~kMarked, __ATOMIC_SEQ_CST);
    for (Object* child : m_children) {
        if (child)
            child->ClearMarks();
    }
}

// The caller has to release each object it receives. Unmarked objects are passed over, but their
// children are still searched.
void Object::CollectMarked(Array<Object*>& out) {
    if (GetFlags() & kMarked) {
        AddRef();
        out.PushBack(this);
    }
    for (Object* child : m_children) {
        if (child)
            child->CollectMarked(out);
    }
}

// Order is kept: A, null, B becomes A, B. The second loop needs no null test because the nulls are
// gone by then.
void Object::Compact() {
    i32 kept = 0;
    for (i32 i = 0; i < m_children.Count(); ++i) {
        if (m_children[i])
            m_children[kept++] = m_children[i];
    }
    m_children.Resize(kept);
    for (Object* child : m_children)
        child->Compact();
}

u32 Object::ModificationCount() { return __atomic_load_n(&s_modifications, __ATOMIC_SEQ_CST); }
u32 Object::NewObjectFlags() { return t_newObjectFlags; }
void Object::SetNewObjectFlags(u32 flags) { t_newObjectFlags = flags; }
u32* Object::LiveInstanceCounter() { return &s_liveInstances; }
ClassDescriptor* Object::StaticClass() { return s_objectClass; }

// ---- Package ----

Package::Package() { m_class = s_packageClass; }

Package::~Package() = default;

Object* Package::CreateObject(Name className, bool detached) {
    Object* object = ClassRegistry::CreateInstance(className);
    if (!object)
        return nullptr;
    // The class name is the base, so the first "Mesh" becomes "Mesh0". The package is set as well,
    // since Destroy uses it to give the name back.
    object->SetName(MakeUniqueName(className));
    object->SetPackage(this);
    // A detached object is held by nobody yet, so the caller must take a reference.
    if (!detached)
        AddChild(object);
    return object;
}

namespace {
// Names of a base come from its stem: the base text itself, or, when the text ends in a
// digit, the text and '_', so that the number added behind it cannot run into the base's
// own digits. Bases sharing a stem share one record.
String StemOf(Name base) {
    String text = base.ToString();
    i32 n = text.Length();
    if (n > 0 && Ascii::IsDigit(text.ByteAt(n - 1)))
        text.AppendCString("_");
    return text;
}
}  // namespace

// Each stem has one record, found through an index into nameRecords. For "Item" the results are
// "Item0", "Item1" and so on; a released name is handed out again before the number advances, the
// latest released first.
Name Package::MakeUniqueName(Name base) {
    String stem = StemOf(base);
    Name key = Name::FromString(stem);
    HashInsertResult r = nameRecordIndex.FindOrInsert(key);
    if (r.inserted) {
        nameRecordIndex.ValueAt(r.index) = u32(nameRecords.Count());
        NameRecord record;
        // Number 0 is given out right here, so the record starts at 1.
        record.nextNumber = 1;
        record.base = key;
        nameRecords.PushBack(record);
        return Name::FromString(stem.ConcatCString("0"));
    }
    NameRecord& record = nameRecords[i32(nameRecordIndex.ValueAt(r.index))];
    if (record.released.Count() > 0) {
        Name n = record.released[record.released.Count() - 1];
        record.released.Resize(record.released.Count() - 1);
        return n;
    }
    Name n = Name::FromString(String::FromFormat("%s%u", stem.CStr(), record.nextNumber));
    ++record.nextNumber;
    return n;
}

bool Package::ReleaseName(Name name) {
    String baseText;
    i32 number = Name::kNoNumber;
    name.Split(baseText, number);
    // A name without a number did not come from MakeUniqueName, so there is nothing to give back.
    if (number == Name::kNoNumber)
        return false;
    return ReleaseName(Name::FromString(baseText), number);
}

bool Package::ReleaseName(Name base, i32 number) {
    i32 i = nameRecordIndex.Find(base);
    if (i < 0 || number < 0)
        return false;
    NameRecord& record = nameRecords[i32(nameRecordIndex.ValueAt(i))];
    // Giving back the highest number just lowers the counter: with nextNumber 3, releasing 2 makes
    // it 2. Releasing 0 instead puts the full name on the released list.
    if (u32(number) + 1 == record.nextNumber) {
        record.nextNumber = u32(number);
    } else {
        Name full = base;
        full.SetNumber(number);
        record.released.PushBack(full);
    }
    return true;
}

// Used when a name is taken without MakeUniqueName. Only the released list is searched; the
// counter does not change.
void Package::ClaimName(Name name) {
    String baseText;
    i32 number = Name::kNoNumber;
    name.Split(baseText, number);
    i32 i = nameRecordIndex.Find(Name::FromString(baseText));
    if (i < 0)
        return;
    Array<Name>& released = nameRecords[i32(nameRecordIndex.ValueAt(i))].released;
    for (i32 k = 0; k < released.Count(); ++k) {
        if (released[k] == name) {
            for (i32 m = k + 1; m < released.Count(); ++m)
                released[m - 1] = released[m];
            released.Resize(released.Count() - 1);
            return;
        }
    }
}

// ---- Registration ----

void RegisterObjectClasses() {
    // Makes a second call harmless while the classes are registered.
    if (ClassRegistry::FindClass(Name::FromCString("Core::Object")))
        return;
    TypeScope* root = ClassRegistry::GetTypeScope();
    root->RegisterBasicTypes();

    ClassDescriptor* object = new ClassDescriptor("Core::Object", nullptr, sizeof(Object), alignof(Object), 0);
    object->constructor = &ConstructObject;
    object->destructor = &DestructObject;
    // Core::Object has no base to look in, so it leads to the root scope. Derived classes lead to
    // their base, and the chain ends there.
    object->lookup = root;
    // Set before the probe is constructed, because the Object constructor reads it.
    s_objectClass = object;
    // A real object whose field addresses, together with its own, describe where each property
    // lies.
    Object probe;
    AddProperty<u32>(object, &probe, &probe.m_flags, "flags", 0);
    AddProperty<Name>(object, &probe, &probe.m_name, "name", PropertyDescriptor::kListed);
    if (!ClassRegistry::AddClass(object))
        FatalError("couldn't add Object class", 1);

    // Created only after Core::Object is in the registry, since the descriptor's constructor looks
    // up its base there.
    ClassDescriptor* package =
        new ClassDescriptor("Core::Package", "Core::Object", sizeof(Package), alignof(Package), 0);
    package->constructor = &ConstructPackage;
    package->destructor = &DestructObject;
    s_packageClass = package;
    ClassRegistry::AddClass(package);
}

void UnregisterObjectClasses() {
    // Deleted only if the registry still holds this very descriptor, because its destructor ends
    // in a fatal error for an unregistered class. The package class goes first, as it points to
    // the object class.
    if (s_packageClass && ClassRegistry::FindClass(s_packageClass->fullName) == s_packageClass)
        delete s_packageClass;
    s_packageClass = nullptr;
    if (s_objectClass && ClassRegistry::FindClass(s_objectClass->fullName) == s_objectClass)
        delete s_objectClass;
    s_objectClass = nullptr;
}

namespace {
void ClassesUp(const char*) {
    ClassRegistry::Create();
    RegisterObjectClasses();
}
void ClassesDown() {
    // Must come before Destroy, while the registry can still find and remove the two classes.
    UnregisterObjectClasses();
    ClassRegistry::Destroy();
}
// Core start-up brings the class registry up in its place.
struct CoreStep {
    // Runs during static initialisation and only installs the two functions; Core start-up and
    // shut-down call them.
    CoreStep() { InstallStep(kStepClassRegistry, &ClassesUp, &ClassesDown); }
} s_coreStep;
}  // namespace

// ---- Walk ----

ObjectWalk::ObjectWalk(Object* root) {
    if (root)
        m_queue.Push(root);
}

// Children are queued when their parent is returned: a root with A and B, where A holds C, gives
// root, A, B, C. The queue takes no references, so queued objects must stay alive until they are
// reached.
Object* ObjectWalk::Next() {
    if (m_queue.Count() == 0)
        return nullptr;
    Object* front = m_queue.PopFront();
    for (Object* child : front->GetChildren()) {
        if (child)
            m_queue.Push(child);
    }
    return front;
}

}  // namespace Core
