/*
 * Saves package trees to memory, loads them into new packages and compares the two, for plain,
 * compressed and parallel saves. NodeClass registers a class with the field kinds under test, the
 * fixture builds trees and passes bytes through Save and Load, and ExpectSameTree walks both trees
 * side by side. Input that Save does not produce comes from HandMadeFile, which writes older
 * versions, or from editing saved bytes in place. The fixture holds a reference to every package
 * it makes until TearDown, so tests can use the nodes of a tree through raw pointers.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <ctype.h>

#include <new>
#include <random>
#include <string>
#include <vector>

#include "Core/JobSystem.h"
#include "Core/Log.h"
#include "Core/ParallelFor.h"
#include "IO/MemoryStream.h"
#include "IO/StringStream.h"
#include "Reflection/PackageFile.h"
#include "ReflectionTestTypes.h"

using namespace ReflectionTest;
using Core::Object;
using Core::ObjectRef;
using Core::Package;

namespace {

// A reflected class with a field of the kinds a package stores, and object references of
// the three slot kinds.
class Node : public Object {
public:
    i32 value = 0;
    String text;
    Array<i32> list;
    // A raw pointer holds no reference: what it points to must be kept alive by the tree or by
    // another slot.
    Object* plain = nullptr;
    ObjectRef strong;
    Core::WeakObjectRef weak;
    Array<ObjectRef> refs;
};

// The leading :: picks the global placement new, whatever operator new a base class may declare.
void ConstructNode(void* memory) { ::new (memory) Node(); }
// Destroys the text, the arrays and the references of a Node; the memory itself is not freed here.
void DestructNode(Object* o) { static_cast<Node*>(o)->~Node(); }

// Builds the descriptor on the first call and returns the same one while the registry still has it
// under its name. If it was removed in the meantime, a new one is built, so callers should ask
// each time and not keep the pointer across tests.
ClassDescriptor* NodeClass() {
    static ClassDescriptor* cls = nullptr;
    if (cls && ClassRegistry::FindClass(N("Test::Node")) == cls)
        return cls;
    cls = new ClassDescriptor("Test::Node", "Core::Object", sizeof(Node), alignof(Node), 0);
    cls->constructor = &ConstructNode;
    cls->destructor = &DestructNode;
    // The probe serves only to measure offsets: the address of a field less the address of the
    // object.
    Node probe;
    auto offset = [&probe](const void* f) { return u32(static_cast<const u8*>(f) - reinterpret_cast<u8*>(&probe)); };
    TypeScope* root = ClassRegistry::GetTypeScope();
    AddProperty<i32>(cls, &probe, &probe.value, "value");
    AddProperty<String>(cls, &probe, &probe.text, "text");
    TypeDescriptor* list = MakeType(ValueKind::kDynamicArray, "Array<Int>", sizeof(Array<i32>), 8, root->FindType(N("Int")));
    // The operations are made for one concrete Array<T>, so they must match the element type given
    // to MakeType just above.
    list->containerOps = &ArrayContainerOps<i32>;
    cls->AddType(list);
    AddPropertyWithType(cls, list, offset(&probe.list), "list");
    // The three reference types share kind and size; only the flag tells the slots apart, and no
    // flag means a raw pointer. A wrong flag would have the slot treated as another kind of object
    // than the one that lies there.
    TypeDescriptor* plain = MakeType(ValueKind::kObjectReference, "ptr<Core::Object>", 8, 8, nullptr);
    TypeDescriptor* strong =
        MakeType(ValueKind::kObjectReference, "ref<Core::Object>", 8, 8, nullptr, TypeDescriptor::kStrongReference);
    TypeDescriptor* weak =
        MakeType(ValueKind::kObjectReference, "weak<Core::Object>", 8, 8, nullptr, TypeDescriptor::kWeakReference);
    cls->AddType(plain);
    cls->AddType(strong);
    cls->AddType(weak);
    AddPropertyWithType(cls, plain, offset(&probe.plain), "plain");
    AddPropertyWithType(cls, strong, offset(&probe.strong), "strong");
    AddPropertyWithType(cls, weak, offset(&probe.weak), "weak");
    // Uses the strong reference type as its element type, so that one has to be made first.
    TypeDescriptor* refs = MakeType(ValueKind::kDynamicArray, "Array<ref<Core::Object>>", sizeof(Array<ObjectRef>), 8, strong);
    refs->containerOps = &ArrayContainerOps<ObjectRef>;
    cls->AddType(refs);
    AddPropertyWithType(cls, refs, offset(&probe.refs), "refs");
    // Registered last, when all the properties are in place.
    EXPECT_TRUE(ClassRegistry::AddClass(cls));
    return cls;
}

// Log lines, for the messages of the reader.
struct LogLines {
    std::vector<std::string> lines;
    LogCallback callback{[this](u32, const String& text) { lines.push_back(text.CStr()); }};
    LogLines() { Log::Get()->AddCallback(callback); }
    ~LogLines() { Log::Get()->RemoveCallback(callback); }
    // Looks for the text anywhere within a line, so a message can be matched by a part of it.
    bool Has(const std::string& line) const {
        for (const std::string& l : lines) {
            if (l.find(line) != std::string::npos)
                return true;
        }
        return false;
    }
};

class PackageFileTest : public testing::Test {
protected:
    void SetUp() override {
        NodeClass();
        package = NewPackage("Pkg");
    }
    // Releases the loaded packages too, as NewPackage records every one.
    void TearDown() override {
        for (Package* p : packages)
            p->Release();
    }

    Package* NewPackage(const char* name) {
        Package* p = static_cast<Package*>(ClassRegistry::CreateInstance(N("Core::Package")));
        // This reference belongs to the fixture; a test must not release a package from here
        // itself.
        p->AddRef();
        p->SetName(N(name));
        packages.push_back(p);
        return p;
    }
    Node* AddNode(Package* p, Object* parent = nullptr) {
        // With a parent given, the node is created outside the tree and attached by hand, and its
        // package is set explicitly. Without one, CreateObject puts it directly under the package.
        Node* n = static_cast<Node*>(p->CreateObject(N("Test::Node"), parent != nullptr));
        if (parent) {
            parent->AddChild(n);
            n->SetPackage(p);
        }
        return n;
    }
    std::vector<u8> Save(Package* p, bool compress, bool parallel, ParallelFor* runner = nullptr) {
        MemoryStream out;
        EXPECT_TRUE(Package::Save(p, out, compress, parallel, runner));
        return std::vector<u8>(out.GetData(), out.GetData() + out.Size());
    }
    bool Load(Package* p, const std::vector<u8>& bytes) {
        MemoryStream in(bytes.data(), i32(bytes.size()));
        return Package::Load(p, in);
    }
    // The payload of a saved file: after the 16-byte header, the name and the u64 length.
    static std::vector<u8> Payload(const std::vector<u8>& file) {
        // The length of the name sits at 16 and the name at 20. For "Pkg" the u64 length is then
        // at 23 and the payload starts at 31. The fields are copied out with memcpy because they
        // need not be aligned.
        u32 nameLength;
        memcpy(&nameLength, file.data() + 16, 4);
        size_t at = 20 + nameLength;
        u64 length;
        memcpy(&length, file.data() + at, 8);
        // The payload must reach exactly to the end of the file.
        EXPECT_EQ(at + 8 + length, file.size());
        return std::vector<u8>(file.begin() + long(at + 8), file.end());
    }
    static std::vector<u8> Inflated(const std::vector<u8>& zlibStream, size_t expected) {
        // The spare byte lets a stream that inflates to one byte too many show up as a longer
        // result, which the caller's comparison catches; a still longer one fails with
        // Z_BUF_ERROR.
        std::vector<u8> out(expected + 1);
        uLongf size = uLongf(out.size());
        EXPECT_EQ(uncompress(out.data(), &size, zlibStream.data(), uLong(zlibStream.size())), Z_OK);
        out.resize(size);
        return out;
    }

    Package* package = nullptr;
    std::vector<Package*> packages;
};

// The same tree, compared field by field and child by child; references compare by name.
void ExpectSameTree(const Object* a, const Object* b, const std::string& where) {
    ASSERT_EQ(a->GetClass(), b->GetClass()) << where;
    EXPECT_EQ(a->GetName(), b->GetName()) << where;
    if (a->GetClass() == NodeClass()) {
        const Node* x = static_cast<const Node*>(a);
        const Node* y = static_cast<const Node*>(b);
        EXPECT_EQ(x->value, y->value) << where;
        EXPECT_STREQ(x->text.CStr(), y->text.CStr()) << where;
        ASSERT_EQ(x->list.Count(), y->list.Count()) << where;
        for (i32 i = 0; i < x->list.Count(); ++i)
            ASSERT_EQ(x->list[i], y->list[i]) << where;
        // An empty reference gets a name of its own, so null against an object counts as a
        // difference.
        auto name = [](const Object* o) { return o ? std::string(o->GetName().ToString().CStr()) : std::string("null"); };
        EXPECT_EQ(name(x->plain), name(y->plain)) << where;
        EXPECT_EQ(name(x->strong.Get()), name(y->strong.Get())) << where;
        EXPECT_EQ(name(x->weak.Get()), name(y->weak.Get())) << where;
        ASSERT_EQ(x->refs.Count(), y->refs.Count()) << where;
        for (i32 i = 0; i < x->refs.Count(); ++i)
            ASSERT_EQ(name(x->refs[i].Get()), name(y->refs[i].Get())) << where << " ref " << i;
    }
    ASSERT_EQ(a->GetChildren().Count(), b->GetChildren().Count()) << where;
    for (i32 i = 0; i < a->GetChildren().Count(); ++i)
        ExpectSameTree(a->GetChildren()[i], b->GetChildren()[i], where + "/" + std::to_string(i));
}

TEST_F(PackageFileTest, SavedPackagesLoadEqualInEveryMode) {
    Node* a = AddNode(package);
    Node* b = AddNode(package);
    Node* child = AddNode(package, a);
    AddNode(package, child);
    a->value = 7;
    a->text = String::FromCString("hello");
    for (i32 i = 0; i < 5; ++i)
        a->list.PushBack(i * i - 3);
    a->plain = b;
    a->strong.Set(child);
    a->weak.Set(b);
    // The middle element stays null, so a gap inside an array of references is saved as well.
    b->refs.Resize(3);
    b->refs[0].Set(a);
    b->refs[2].Set(child);
    child->value = -1;
    // An object that only a reference reaches: saved as a local instance.
    Node* loose = static_cast<Node*>(package->CreateObject(N("Test::Node"), true));
    // The slot in b takes its own reference, and the release two lines further on then leaves it
    // as the only holder.
    loose->AddRef();
    loose->value = 99;
    b->strong.Set(loose);
    loose->Release();
    package->MakeUniqueName(N("Other"));
    package->ReleaseName(N("Test::Node1"));

    // The calls above leave a record for a second base and a number in the released list, so both
    // parts of the name records have something to save.
    struct Mode {
        bool compress, parallel;
    };
    for (Mode m : {Mode{false, false}, Mode{true, false}, Mode{true, true}}) {
        SCOPED_TRACE(testing::Message() << "compress " << m.compress << " parallel " << m.parallel);
        std::vector<u8> file = Save(package, m.compress, m.parallel);
        // The name is there to be replaced: loading must bring back "Pkg".
        Package* loaded = NewPackage("Before");
        LogLines log;
        ASSERT_TRUE(Load(loaded, file));
        // Only the loose node lies outside the tree, hence exactly one.
        EXPECT_TRUE(log.Has("1 local instances loaded"));
        EXPECT_EQ(loaded->GetName(), N("Pkg"));
        ExpectSameTree(package, loaded, "root");
        const Node* lb = static_cast<const Node*>(loaded->GetChildren()[1]);
        ASSERT_NE(lb->strong.Get(), nullptr);
        EXPECT_EQ(static_cast<const Node*>(lb->strong.Get())->value, 99) << "the local instance is held by its slot";
        EXPECT_EQ(lb->refs[0].Get(), loaded->GetChildren()[0]) << "references link to the loaded objects";
        EXPECT_EQ(loaded->GetChildren()[0]->GetPackage(), loaded);
        // The records are compared before MakeUniqueName below, which changes those of the loaded
        // package.
        ASSERT_EQ(loaded->nameRecords.Count(), package->nameRecords.Count());
        for (i32 i = 0; i < package->nameRecords.Count(); ++i) {
            EXPECT_EQ(loaded->nameRecords[i].base, package->nameRecords[i].base);
            EXPECT_EQ(loaded->nameRecords[i].nextNumber, package->nameRecords[i].nextNumber);
            EXPECT_EQ(loaded->nameRecords[i].released.Count(), package->nameRecords[i].released.Count());
        }
        // Number 1 was released above although b still carries the name, so it is handed out
        // before the counter's next number, 5.
        EXPECT_EQ(loaded->MakeUniqueName(N("Test::Node")), N("Test::Node1")) << "released names survive";
    }
}

// The parallel save joins pieces compressed on their own into one zlib stream: it must
// inflate with the reference library to the single-stream payload, at the piece size and
// one byte past it as well as over many pieces.
TEST_F(PackageFileTest, ParallelAndSingleStreamPayloadsInflateToTheSameBytes) {
    Node* n = AddNode(package);
    // The fixed seed gives the same bytes in each run.
    std::mt19937 rng(3);
    // 32768 is the piece size, 32769 needs a second piece of one byte, 200 stays far below one
    // piece, and 3 << 20 fills 96 pieces.
    for (i64 want : {i64(32768), i64(32769), i64(200), i64(3 << 20)}) {
        SCOPED_TRACE(want);
        // The text's length decides the payload's size; its bytes mix text and noise.
        n->text = String::FromCString("x");
        std::vector<u8> plain = Payload(Save(package, false, false));
        // With a text of one character, everything else in the payload takes its size less 1. If
        // that size were 120, a wanted 200 would need 200 - 120 + 1 = 81 characters. The ASSERT_EQ
        // on the new size confirms the sum.
        i64 length = want - i64(plain.size()) + 1;
        ASSERT_GT(length, 0);
        std::string text(size_t(length), 'x');
        // Runs of 64 characters alternate between a repeated phrase, which compresses well, and
        // random letters, which do not.
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = (i / 64) % 2 ? char('a' + rng() % 26) : "the quick brown fox "[i % 20];
        n->text = String::FromChars(text.data(), i32(text.size()));
        plain = Payload(Save(package, false, false));
        ASSERT_EQ(i64(plain.size()), want);
        for (bool parallel : {false, true}) {
            std::vector<u8> file = Save(package, true, parallel);
            std::vector<u8> payload = Payload(file);
            // The usual first byte of a zlib stream: deflate with a window of 32 KB.
            EXPECT_EQ(payload[0], 0x78);
            EXPECT_EQ(Inflated(payload, plain.size()), plain) << "parallel " << parallel;
            Package* loaded = NewPackage("L");
            ASSERT_TRUE(Load(loaded, file));
            ExpectSameTree(package, loaded, "root");
        }
    }
}

// The parallel save gives the same file whatever the number of workers.
TEST_F(PackageFileTest, ParallelSaveDoesNotDependOnWorkers) {
    Node* n = AddNode(package);
    std::string text;
    // The 200,000 characters fill more than six pieces, so there is work to share out. The product
    // stays below 2^31, so the int does not overflow.
    for (int i = 0; i < 200000; ++i)
        text += char('a' + (i * 7919) % 23);
    n->text = String::FromChars(text.data(), i32(text.size()));
    JobSystem one;
    ASSERT_TRUE(one.Start(1));
    ParallelFor serial(&one);
    // The left side runs on one worker, the right side on whatever Save uses when no runner is
    // given.
    EXPECT_EQ(Save(package, true, true, &serial), Save(package, true, true));
}

// Builds a file by hand with a context of the given version (no object indices below 2,
// no payload length at 0), around records written by SaveInstance.
std::vector<u8> HandMadeFile(u32 version, const std::vector<Object*>& topLevel, const char* packageName) {
    MemoryStream payload;
    SerializationContext a;
    a.version = version;
    SetSerializationContext(payload, &a);
    // A count of zero name records opens the payload. It is written under a context of its own,
    // apart from the one the instances share.
    u32 zero = 0;
    EXPECT_TRUE(WriteExact(payload, &zero, 4));
    SerializationContext b;
    b.version = version;
    SetSerializationContext(payload, &b);
    for (Object* o : topLevel) {
        EXPECT_TRUE(SaveInstance(nullptr, o, payload, Name()));
    }
    if (version >= 2) {
        EXPECT_TRUE(SerializationContext::WriteVarint(payload, 0));
    }
    // The stream only points at the context, a local that is destroyed before the stream is, so
    // the link is cut once the records are written.
    SetSerializationContext(payload, nullptr);
    MemoryStream file;
    // Four u32 fields: magic, number of top-level objects, version and a last word left at 0.
    u32 header[4] = {PackageFile::kMagic, u32(topLevel.size()), version, 0};
    EXPECT_TRUE(WriteExact(file, header, 16));
    EXPECT_TRUE(StringStream::Write(String::FromCString(packageName), file));
    if (version > 0) {
        u64 length = u64(payload.Size());
        EXPECT_TRUE(WriteExact(file, &length, 8));
    }
    EXPECT_TRUE(WriteExact(file, payload.GetData(), u32(payload.Size())));
    return std::vector<u8>(file.GetData(), file.GetData() + file.Size());
}

TEST_F(PackageFileTest, OlderVersionsResolveReferencesByName) {
    Node* a = AddNode(package);
    Node* b = AddNode(package);
    a->value = 5;
    // Two slot kinds refer to the same node, so both must be linked by name.
    b->plain = a;
    b->strong.Set(a);
    for (u32 version : {0u, 1u}) {
        SCOPED_TRACE(version);
        Package* loaded = NewPackage("L");
        ASSERT_TRUE(Load(loaded, HandMadeFile(version, {a, b}, "Pkg")));
        ASSERT_EQ(loaded->GetChildren().Count(), 2);
        const Node* lb = static_cast<const Node*>(loaded->GetChildren()[1]);
        // Compares addresses: the pointer must lead to the loaded copy and not back to a in the
        // saved package.
        EXPECT_EQ(lb->plain, loaded->GetChildren()[0]);
        EXPECT_EQ(lb->strong.Get(), loaded->GetChildren()[0]);
        EXPECT_EQ(static_cast<const Node*>(lb->plain)->value, 5);
    }
}

TEST_F(PackageFileTest, UnknownClassesAreSkippedWithTheirSubtree) {
    Node* a = AddNode(package);
    Node* gone = AddNode(package);
    Node* c = AddNode(package);
    AddNode(package, gone);
    a->value = 1;
    c->value = 3;
    gone->value = 2;
    gone->SetName(N("Gone"));
    std::vector<u8> forged = HandMadeFile(3, {a, gone, c}, "Pkg");
    std::string f(forged.begin(), forged.end());
    // Every node shares one class Name: make it unknown and check the whole package
    // skips; then check a known class around an unknown one by hand.
    size_t at = f.find("Test::Node");
    ASSERT_NE(at, std::string::npos);
    // The new name has the same 10 characters, so every stored length stays right. One replacement
    // is enough, as the later nodes refer back to this class name.
    f.replace(at, 10, "Test::Nope");
    Package* loaded = NewPackage("L");
    LogLines log;
    ASSERT_TRUE(Load(loaded, std::vector<u8>(f.begin(), f.end())));
    // All three nodes have lost their class, so nothing is left, and yet the load itself succeeds.
    EXPECT_EQ(loaded->GetChildren().Count(), 0);
    EXPECT_TRUE(log.Has("Failed to find class Test::Nope, skipping instance"));

    // A package of one Core::Object between two nodes; the object's class made unknown.
    Package* mixed = NewPackage("Mixed");
    Node* first = AddNode(mixed);
    // Stands between the two nodes and has a child of its own, so the reader must step over a
    // nested record to find the last node.
    Object* middle = mixed->CreateObject(N("Core::Object"), false);
    AddNode(mixed, middle);
    Node* last = AddNode(mixed);
    first->value = 10;
    last->value = 30;
    std::vector<u8> m = Save(mixed, false, false);
    std::string ms(m.begin(), m.end());
    // The class Name, not the object names that begin with it.
    for (at = ms.find("Core::Object"); at != std::string::npos; at = ms.find("Core::Object", at + 1)) {
        // Both names have 12 characters. A digit right after the match means an object name such
        // as Core::Object0, which stays as it is. The cast keeps isdigit from getting a negative
        // value.
        if (!isdigit(u8(ms[at + 12])))
            ms.replace(at, 12, "Core::Objekt");
    }
    Package* l2 = NewPackage("L2");
    ASSERT_TRUE(Load(l2, std::vector<u8>(ms.begin(), ms.end())));
    ASSERT_EQ(l2->GetChildren().Count(), 2) << "the gap closes";
    EXPECT_EQ(static_cast<Node*>(l2->GetChildren()[0])->value, 10);
    EXPECT_EQ(static_cast<Node*>(l2->GetChildren()[1])->value, 30);
}

TEST_F(PackageFileTest, ReferencesIntoOtherPackagesStayNull) {
    Package* other = NewPackage("Other");
    Node* foreign = AddNode(other);
    Node* a = AddNode(package);
    a->plain = foreign;
    std::vector<u8> file = Save(package, false, false);
    Package* loaded = NewPackage("L");
    LogLines log;
    ASSERT_TRUE(Load(loaded, file));
    EXPECT_TRUE(log.Has("error: external packages not implemented"));
    // The reference is dropped with a message, but the rest of the package still loads.
    EXPECT_EQ(static_cast<Node*>(loaded->GetChildren()[0])->plain, nullptr);

    // A version-1 reference by a name no top-level object carries.
    Node* b = AddNode(package);
    // The target is a child of a, and the file below holds only b, so its name cannot be found
    // among the top-level objects.
    b->plain = AddNode(package, a);
    Package* l1 = NewPackage("L1");
    // A second collector sees only the messages of the second load, so those of the first cannot
    // satisfy the check.
    LogLines log1;
    ASSERT_TRUE(Load(l1, HandMadeFile(1, {b}, "Pkg")));
    EXPECT_TRUE(log1.Has("not found => keeping null pointer"));
    EXPECT_EQ(static_cast<Node*>(l1->GetChildren()[0])->plain, nullptr);
}

// More references in one array than the reader grows it by at a time: the references
// read first must land in the grown array, not in its old storage.
TEST_F(PackageFileTest, LongArraysOfReferencesLinkEveryElement) {
    Node* a = AddNode(package);
    Node* b = AddNode(package);
    Node* c = AddNode(package, b);
    // a is the first child, so its 10,000 references lead to nodes that come after it in the file
    // and can be linked only once those exist.
    a->refs.Resize(10000);
    for (i32 i = 0; i < a->refs.Count(); ++i)
        a->refs[i].Set(i % 3 ? b : c);
    for (bool compress : {false, true}) {
        Package* loaded = NewPackage("L");
        ASSERT_TRUE(Load(loaded, Save(package, compress, compress)));
        ExpectSameTree(package, loaded, "root");
        // ExpectSameTree compares references by name alone; this checks the address as well.
        // Element 0 refers to c, the child of the second node.
        EXPECT_EQ(static_cast<Node*>(loaded->GetChildren()[0])->refs[0].Get(), loaded->GetChildren()[1]->GetChildren()[0]);
    }
}

// Every cut of a file fails cleanly; forged lengths and counts fail without sizing memory
// from them; a Name index past the next new one fails.
TEST_F(PackageFileTest, ShortAndForgedFilesFail) {
    Node* a = AddNode(package);
    a->text = String::FromCString("some text");
    a->list.PushBack(4);
    AddNode(package, a);
    for (bool compress : {false, true}) {
        std::vector<u8> file = Save(package, compress, false);
        // Runs from the empty file to one byte short of the whole.
        for (size_t cut = 0; cut < file.size(); ++cut) {
            Package* p = NewPackage("Cut");
            std::vector<u8> part(file.begin(), file.begin() + long(cut));
            EXPECT_FALSE(Load(p, part)) << "cut at " << cut;
        }
    }
    std::vector<u8> file = Save(package, false, false);
    // 16 bytes of header and 4 of name length make 20; the three letters of the name put the
    // payload length at 23.
    const size_t lengthAt = 20 + 3;  // after the name "Pkg"
    struct Forgery {
        const char* what;
        size_t at;
        std::vector<u8> bytes;
    };
    // Numbers are stored low byte first, so 0, 0, 0, 0x80 is 2^31. The header's object count is at
    // 4, the name record count at 31 where the payload starts, and the Name index at 39. The
    // forged length that is one too long is written in a single byte, so the payload must stay
    // under 255 bytes: keep the tree above small.
    const std::vector<Forgery> forgeries = {
        {"bad magic", 0, {0x70, 0x6b, 0x67, 0x1b}},
        {"payload length past the file", lengthAt, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
        {"payload length one byte long", lengthAt, {u8(file.size() - lengthAt - 8 + 1), 0, 0, 0, 0, 0, 0, 0}},
        {"name length past the file", 16, {0xf0, 0xff, 0xff, 0x7f}},
        {"name record count of 2^32 - 1", lengthAt + 8, {0xff, 0xff, 0xff, 0xff}},
        {"top-level count of 2^31", 4, {0, 0, 0, 0x80}},
        {"Name index past the next", lengthAt + 8 + 4 + 4, {0x7f}},
    };
    // Each forgery starts from a fresh copy and overwrites bytes without inserting any, so the
    // file keeps its size and only the named field is wrong. The file is saved uncompressed, as
    // the offsets into the payload hold only then.
    for (const Forgery& f : forgeries) {
        std::vector<u8> bad = file;
        for (size_t i = 0; i < f.bytes.size(); ++i)
            bad[f.at + i] = f.bytes[i];
        Package* p = NewPackage("Forged");
        EXPECT_FALSE(Load(p, bad)) << f.what;
    }
}

}  // namespace
