/*
 * Runs the life of a reflected class: the constructor links it to its base and builds its
 * ancestry, instances are then made and destroyed through two delegates, and the destructor takes
 * the class out of ClassRegistry. CreateInstance and GetDefaultInstance both go through
 * AllocateInstance, which constructs first and then stamps the class, hook and flags on the
 * object. ResolvePath walks from an object to a field by the property offsets of successive
 * scopes. The default instance and the path cache each have their own lock.
 */
#include "Reflection/ClassDescriptor.h"

#include <new>

#include "Core/Assert.h"
#include "Core/Heap.h"
#include "Core/ObjectHeap.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/Object.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/TypeDescriptor.h"

namespace {
// The text before the first ':' or '.'; no Name when there is neither.
Name NamespaceOf(const char* text) {
    if (!text)
        return Name();
    for (const char* p = text; *p; ++p) {
        // "Core::Object" gives "Core" and "A.B.C" gives "A"; a separator in first place gives no
        // Name.
        if (*p == ':' || *p == '.')
            return p == text ? Name() : Name::FromString(String::FromChars(text, i32(p - text)));
    }
    return Name();
}

// Placeholders, so that AllocateInstance and DestroyInstance can call the delegates without a null
// test.
void NoConstruct(void*) {}
void NoDestruct(Core::Object*) {}
}  // namespace

ClassDescriptor::ClassDescriptor(const char* name_, const char* baseName_, u64 size_, u64 alignment_, u32 classFlags)
    : TypeScope(Name::FromCString(name_), baseName_, size_, alignment_, nullptr), m_classFlags(classFlags) {
    constructor = &NoConstruct;
    destructor = &NoDestruct;
    fullName = name;
    baseFullName = baseName;
    nameSpace = NamespaceOf(name_);
    baseNameSpace = NamespaceOf(baseName_);
    // When the base is not registered, m_baseClass stays null and the ancestry below holds this
    // class alone, so IsA fails for the base's name.
    if (baseName_ && *baseName_) {
        m_baseClass = ClassRegistry::FindClass(baseFullName);
        lookup = m_baseClass;
    }
    // The class's own name goes in too, which makes IsA true for the class itself.
    for (const ClassDescriptor* c = this; c; c = c->m_baseClass)
        m_ancestors.PushBack(c->fullName);
    // Insertion sort by the numeric Value of the names, not by text or depth; the binary search in
    // IsA depends on this order.
    for (i32 i = 1; i < m_ancestors.Count(); ++i) {
        Name v = m_ancestors[i];
        i32 j = i;
        for (; j > 0 && m_ancestors[j - 1].Value() > v.Value(); --j)
            m_ancestors[j] = m_ancestors[j - 1];
        m_ancestors[j] = v;
    }
}

ClassDescriptor::~ClassDescriptor() {
    if (!ClassRegistry::RemoveClass(fullName))
        FatalError(String::FromFormat("Couldn't delete class %s", fullName.ToString().CStr()).CStr(), 1);
    // The default instance is destroyed while the destructor delegate still exists, and its memory
    // goes back at once.
    if (m_defaultInstance)
        DestroyInstance(m_defaultInstance, false);
    delete m_annotation;
    delete m_classType;
}

// With ancestor values 3, 5, 7 and a search for 7, mid is 1 (5 is too small), lo becomes 2, and
// the next probe finds 7.
bool ClassDescriptor::IsA(Name n) const {
    i32 lo = 0, hi = m_ancestors.Count();
    while (lo < hi) {
        i32 mid = (lo + hi) / 2;
        u64 v = m_ancestors[mid].Value();
        if (v == n.Value())
            return true;
        if (v < n.Value())
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

bool ClassDescriptor::IsAnyOf(const Array<Name>& names) const {
    for (const Name& n : names) {
        if (IsA(n))
            return true;
    }
    return false;
}

Core::Object* ClassDescriptor::AllocateInstance() {
    void* memory = ObjectHeap::Alloc(Core::Object::LiveInstanceCounter(), u32(size));
    if (!memory)
        return nullptr;
    // The constructor has to run before the fields below are set, since it initialises them
    // itself. The flags are or-ed in to keep those the constructor took from the thread.
    constructor(memory);
    Core::Object* object = static_cast<Core::Object*>(memory);
    // Constructors of classes registered without a C++ class of their own set a base's
    // descriptor; the instance belongs to the class that made it.
    object->m_class = this;
    if (m_instanceHook)
        object->m_instanceHook = m_instanceHook;
    object->m_flags |= m_instanceFlags;
    return object;
}

// The object comes back with the strong count its constructor set, which is 0 for Core::Object;
// the caller takes the first reference.
Core::Object* ClassDescriptor::CreateInstance() {
    Core::Object* object = AllocateInstance();
    if (object)
        object->AfterCreate();
    return object;
}

void ClassDescriptor::DestroyInstance(Core::Object* object, bool keepMemory) {
    // BeforeDestroy is virtual and must run while the derived parts of the object still exist.
    object->BeforeDestroy();
    destructor(object);
    if (!keepMemory)
        ReleaseInstanceMemory(object);
}

void ClassDescriptor::ReleaseInstanceMemory(Core::Object* object) {
    ObjectHeap::Free(Core::Object::LiveInstanceCounter(), object);
}

Core::Object* ClassDescriptor::GetDefaultInstance() {
    // The acquire load pairs with the release store below, so a thread that sees the pointer
    // without the mutex also sees the constructed object.
    Core::Object* made = __atomic_load_n(&m_defaultInstance, __ATOMIC_ACQUIRE);
    if (made)
        return made;
    MutexLock lock(&m_defaultMutex);
    // Another thread may have made the instance while this one waited for the mutex.
    if (!m_defaultInstance) {
        // The Object constructor copies these thread flags, so they are set just around the
        // allocation and put back for later objects. If the allocation fails, null is stored and
        // the next call tries again.
        u32 saved = Core::Object::NewObjectFlags();
        Core::Object::SetNewObjectFlags(Core::Object::kDefaultInstance);
        Core::Object* object = AllocateInstance();
        Core::Object::SetNewObjectFlags(saved);
        __atomic_store_n(&m_defaultInstance, object, __ATOMIC_RELEASE);
    }
    return m_defaultInstance;
}

TypeDescriptor* ClassDescriptor::GetClassType() {
    if (!m_classType) {
        m_classType = new TypeDescriptor();
        m_classType->Init(ValueKind::kClass, fullName, 0, 0);
        m_classType->nameSpace = nameSpace;
    }
    return m_classType;
}

void ClassDescriptor::SetAnnotation(u64 value, const String& text) {
    if (!m_annotation)
        m_annotation = new Annotation();
    // An empty text also clears the value: setting 5 with no text reads back as 0.
    m_annotation->value = text.IsEmpty() ? 0 : value;
    m_annotation->text = text;
}

void ClassDescriptor::GetAnnotation(u64* value, String* text) const {
    *value = m_annotation ? m_annotation->value : 0;
    *text = m_annotation ? m_annotation->text : String();
}

// The walk starts at the object's own class, not at this descriptor, which only lends its cache.
// The type is cleared first, so every failure leaves it null.
void* ClassDescriptor::ResolvePath(Core::Object* object, Name path, TypeDescriptor** type) {
    if (type)
        *type = nullptr;
    if (!object || path.IsEmpty())
        return nullptr;
    // The walk is short and runs under the lock, so the cached components need no copy.
    SpinMutexLock lock(&m_pathLock);
    HashInsertResult r = m_pathCache.FindOrInsert(path);
    Array<Name>& parts = m_pathCache.ValueAt(r.index);
    if (r.inserted) {
        String text = path.ToString();
        const char* s = text.CStr();
        const char* start = s;
        for (const char* p = s;; ++p) {
            // The terminating zero closes the last component as a dot does: "a.b" is stored as "a"
            // and "b".
            if (*p == '.' || *p == 0) {
                parts.PushBack(Name::FromString(String::FromRange(start, p)));
                if (*p == 0)
                    break;
                start = p + 1;
            }
        }
    }
    u8* address = reinterpret_cast<u8*>(object);
    const TypeScope* scope = object->GetClass();
    TypeDescriptor* last = nullptr;
    for (const Name& part : parts) {
        if (!scope)
            return nullptr;
        PropertyDescriptor* p = scope->FindProperty(part, true);
        if (!p || !p->type)
            return nullptr;
        address += p->offset;
        last = p->type;
        // The field holds a pointer, so the walk goes on from the address it contains, with the
        // element type. As the last component this yields the address of the target, not of the
        // field.
        if (last->kind == ValueKind::kIndirection) {
            address = *reinterpret_cast<u8**>(address);
            last = last->element;
            if (!address || !last)
                return nullptr;
        }
        // A type without a field scope can only end a path; a further component returns null.
        scope = last->fieldScope;
    }
    if (type)
        *type = last;
    return address;
}

u64 ClassDescriptor::MemoryEstimate() const {
    u64 own = sizeof(ClassDescriptor) + u64(properties.Count()) * sizeof(PropertyDescriptor) +
              u64(types.Count()) * sizeof(TypeDescriptor);
    // Inline ancestor storage is already part of sizeof(ClassDescriptor). The path cache,
    // annotation and default instance are not counted.
    if (!m_ancestors.IsInline())
        own += u64(m_ancestors.Capacity()) * sizeof(Name);
    return own;
}
