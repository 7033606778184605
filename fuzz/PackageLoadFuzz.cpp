// Package loading on arbitrary bytes: the input is a package file (header, name, payload
// length, payload, compressed or not) read into a package whose objects have fields of
// many kinds and weak object references, single and in an array. Whatever loads must save,
// and the saved file must load and save to the same bytes from the second save on. Nothing may read outside the
// input, and no count or length taken from it may size memory it cannot fill.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>

#include "Core/Array.h"
#include "Core/Core.h"
#include "Core/Name.h"
#include "Core/String.h"
#include "IO/MemoryStream.h"
#include "Reflection/ClassDescriptor.h"
#include "Reflection/ClassRegistry.h"
#include "Reflection/Object.h"
#include "Reflection/PropertyDescriptor.h"
#include "Reflection/TypeDescriptor.h"
#include "Reflection/TypeScope.h"
#include "fuzz/FuzzCheck.h"

namespace {

// A weak slot that an Array can copy.
struct WeakSlot {
    Core::WeakObjectRef ref;
    WeakSlot() = default;
    WeakSlot(const WeakSlot& o) { ref.Set(o.ref.Get()); }
    WeakSlot& operator=(const WeakSlot& o) {
        ref.Set(o.ref.Get());
        return *this;
    }
};
static_assert(sizeof(WeakSlot) == sizeof(void*));

struct Inner {
    i32 a = 0;
    f32 b = 0;
};

class Item : public Core::Object {
public:
    i32 value = 0;
    u16 bits = 0;
    f64 real = 0;
    Name label;
    String text;
    Array<i32> list;
    Array<Inner> inners;
    Core::WeakObjectRef link;
    Array<WeakSlot> links;
};

Name N(const char* text) { return Name::FromCString(text); }

void Construct(void* memory) { ::new (memory) Item(); }
void Destruct(Core::Object* o) { static_cast<Item*>(o)->~Item(); }

TypeDescriptor* Make(TypeScope* scope, u32 kind, const char* name, u64 size, TypeDescriptor* element, u32 flags = 0) {
    TypeDescriptor* t = new TypeDescriptor();
    t->Init(kind, N(name), size, 8);
    t->element = element;
    t->flags = flags;
    scope->AddType(t);
    return t;
}

void Register() {
    TypeScope* root = ClassRegistry::GetTypeScope();
    Inner ip;
    TypeScope* innerScope = new TypeScope(N("Fuzz::Inner"), nullptr, sizeof(Inner), alignof(Inner), nullptr);
    AddProperty<i32>(innerScope, &ip, &ip.a, "a");
    AddProperty<f32>(innerScope, &ip, &ip.b, "b");
    TypeDescriptor* inner = new TypeDescriptor();
    inner->InitClass(innerScope, N("Fuzz::Inner"), ValueKind::kStruct, TypeDescriptor::kPacked);
    root->AddType(inner);

    ClassDescriptor* cls = new ClassDescriptor("Fuzz::Item", "Core::Object", sizeof(Item), alignof(Item), 0);
    cls->constructor = &Construct;
    cls->destructor = &Destruct;
    Item p;
    auto at = [&p](const void* f) { return u32(static_cast<const u8*>(f) - reinterpret_cast<u8*>(&p)); };
    AddProperty<i32>(cls, &p, &p.value, "value");
    AddProperty<u16>(cls, &p, &p.bits, "bits", 0, nullptr, BitField(5, 3));
    AddProperty<f64>(cls, &p, &p.real, "real");
    AddProperty<Name>(cls, &p, &p.label, "label");
    AddProperty<String>(cls, &p, &p.text, "text");
    TypeDescriptor* list = Make(cls, ValueKind::kDynamicArray, "Array<Int>", sizeof(Array<i32>), root->FindType(N("Int")));
    list->containerOps = &ArrayContainerOps<i32>;
    AddPropertyWithType(cls, list, at(&p.list), "list");
    TypeDescriptor* inners = Make(cls, ValueKind::kDynamicArray, "Array<Fuzz::Inner>", sizeof(Array<Inner>), inner);
    inners->containerOps = &ArrayContainerOps<Inner>;
    AddPropertyWithType(cls, inners, at(&p.inners), "inners");
    TypeDescriptor* weak = Make(cls, ValueKind::kObjectReference, "weak<Core::Object>", 8, nullptr,
                                TypeDescriptor::kWeakReference);
    AddPropertyWithType(cls, weak, at(&p.link), "link");
    TypeDescriptor* links = Make(cls, ValueKind::kDynamicArray, "Array<weak<Core::Object>>", sizeof(Array<WeakSlot>), weak);
    links->containerOps = &ArrayContainerOps<WeakSlot>;
    AddPropertyWithType(cls, links, at(&p.links), "links");
    Check(ClassRegistry::AddClass(cls));
}

Core::Package* NewPackage() {
    Core::Package* p = static_cast<Core::Package*>(ClassRegistry::CreateInstance(N("Core::Package")));
    Check(p != nullptr);
    p->AddRef();
    return p;
}

Array<u8> Saved(Core::Package* p, bool compress) {
    MemoryStream out;
    Check(Core::Package::Save(p, out, compress, false));
    return out.GetArray();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Core::Init(nullptr);
    Register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    // Every new Name stays in the table: start afresh before it grows without end.
    if (NameTable::Global()->Count() > 200000) {
        Core::Shutdown();
        Core::Init(nullptr);
        Register();
    }
    Core::Package* first = NewPackage();
    MemoryStream in(data, i32(size));
    if (Core::Package::Load(first, in)) {
        // Properties equal to the class's defaults are left out, so a forged value equal to
        // a default changes once (the flags word of the default instance); from the second
        // save on, the bytes stay the same.
        bool compress = size >= 16 && (data[12] & 1);
        Array<u8> saved = Saved(first, compress);
        Array<u8> previous;
        for (int round = 0; round < 2; ++round) {
            Core::Package* again = NewPackage();
            MemoryStream read(saved.Data(), saved.Count());
            Check(Core::Package::Load(again, read));
            previous = saved;
            saved = Saved(again, compress);
            again->Release();
        }
        Check(previous.Count() == saved.Count() && memcmp(previous.Data(), saved.Data(), u64(saved.Count())) == 0);
    }
    first->Release();
    return 0;
}
