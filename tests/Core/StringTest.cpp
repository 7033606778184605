/*
 * Tests the reference-counted String together with StringView, the UTF-8 iterator and hash
 * containers keyed by text. Copies share one block and an edit must first give the edited String a
 * block of its own, so many tests keep a second holder and check it afterwards, or compare CStr()
 * addresses to see whether a block was shared, copied or reused. Capacities are checked exactly,
 * as they show which growth rule was applied. Two long tests apply random edits to a String and to
 * a std::string model side by side, and the last one copies and edits shared blocks from several
 * threads. Tests that depend on the heap's own layout or on an address-space limit are skipped or
 * left out where those do not exist.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/Array.h"
#include "Core/Hash.h"
#include "Core/HashMap.h"
#include "Core/Heap.h"
#include "Core/String.h"
#include "Core/Utf8.h"
#if !defined(_WIN32)
#include "tests/AddressSpace.h"
#endif

namespace {

// Copies by Length(), so NUL bytes inside the text are compared too.
std::string Std(const String& s) { return std::string(s.CStr(), size_t(s.Length())); }

// A String with its own block of exactly the given text.
String Make(const std::string& text) { return String::FromChars(text.data(), i32(text.size())); }

// Turns the tokens into standard strings, so a whole list can be compared, and printed on failure,
// in one expectation.
std::vector<std::string> Tokens(const Array<String>& a) {
    std::vector<std::string> v;
    for (const String& s : a)
        v.push_back(Std(s));
    return v;
}

}  // namespace

// However an empty String comes about, it must look the same from outside. Those built empty hold
// no block and report capacity 0; one emptied by an edit may keep its block, yet must compare and
// hash like the others.
TEST(String, EmptyString) {
    const String empties[] = {String(), String::FromCString(nullptr), String::FromCString(""), String::FromChars("abc", 0),
                              String::FromRange("abc", "abc"), String::FromRange(nullptr, nullptr),
                              String::FromUtf32(static_cast<const u32*>(nullptr)), String::FromView(StringView()),
                              String::FromFormat("%s", "")};
    for (const String& s : empties) {
        EXPECT_NE(s.CStr(), nullptr);
        EXPECT_STREQ(s.CStr(), "");
        EXPECT_EQ(s.Length(), 0);
        EXPECT_EQ(s.Capacity(), 0);  // the null handle
        EXPECT_TRUE(s.IsEmpty());
        EXPECT_TRUE(s.IsUnique());
        // The hash of no text is a fixed value, and the String emptied by Remove below has to give
        // it too, or equal keys would hash differently.
        EXPECT_EQ(s.Hash(), 0x424C5FBFu);
        EXPECT_TRUE(s == "");
        EXPECT_TRUE(s.EqualsView(StringView()));
        // A null C string equals nothing, not even the empty String, although FromCString(nullptr)
        // builds an empty one.
        EXPECT_FALSE(s.EqualsCString(nullptr));
        EXPECT_EQ(s.CharCount(), 0);
        EXPECT_TRUE(s.CharsBegin().IsEnd());
    }
    String s = "ab";
    // A count of -1 removes everything from the start position to the end.
    s.Remove(0, -1);  // emptied by editing: a block of length 0 is still empty
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(s == String());
    EXPECT_EQ(s.Hash(), 0x424C5FBFu);
}

// Covers the sharing contract: a copy costs no new block, and the holder that edits is the one
// that moves to a new block.
TEST(String, CopiesShareAndWritesCopy) {
    String a = Make("shared text");
    String b = a;
    EXPECT_EQ(a.CStr(), b.CStr());
    EXPECT_FALSE(a.IsUnique());
    b = a;  // already shares the block: the count must not change
    // Once a lets go, b is the only holder. Had the assignment above counted the shared block a
    // second time, b would not be unique here.
    a.Clear();
    EXPECT_TRUE(b.IsUnique());

    String c = b;
    c.AppendChar('!');
    EXPECT_EQ(Std(b), "shared text");
    EXPECT_EQ(Std(c), "shared text!");
    EXPECT_TRUE(b.IsUnique());
    EXPECT_TRUE(c.IsUnique());

    // Every kind of edit leaves the other holder alone.
    using Edit = void (*)(String&);
    // The lambdas capture nothing, so they convert to the function pointer type. The last one
    // makes two edits in a row: the shrink must leave a String that can still be appended to.
    const Edit edits[] = {
        [](String& s) { s.InsertCString(2, "xy"); },   [](String& s) { s.Remove(1, 3); },
        [](String& s) { s.RemoveChar('e'); },          [](String& s) { s.Replace("t", "T"); },
        [](String& s) { s.ToUpper(); },                [](String& s) { s.Capitalize(); },
        [](String& s) { s.Reverse(); },                [](String& s) { s.WriteAt(3, "ZZ", 2); },
        [](String& s) { s.TrimLeft(); },               [](String& s) { s.ConvertToCodePage(CodePage::kIso8859_1); },
        [](String& s) { s.ShrinkToFit(); s.AppendCString("+"); },
    };
    for (Edit edit : edits) {
        // The leading spaces give TrimLeft something to remove, and the final two-byte character
        // matters to Reverse and to the code page conversion.
        String original = Make("  shared tex\xC3\xA9");
        String copy = original;
        // Stores the hash in the block while both Strings share it. An edit that wrote into that
        // block, or reset its hash, would show in the checks after it.
        original.Hash();
        edit(copy);
        EXPECT_EQ(Std(original), "  shared tex\xC3\xA9");
        EXPECT_EQ(original.CachedHash(), Hash::Data(original.CStr(), u64(original.Length())));
    }

    // The cast does what std::move does: the new String takes over the block and c is left empty.
    String moved = static_cast<String&&>(c);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(Std(moved), "shared text!");
}

// Pins down the capacities that growth produces, since both the number of copies during repeated
// appends and the memory left idle follow from them.
TEST(String, GrowthRule) {
    String s = Make("0123456789");
    ASSERT_EQ(s.Capacity(), 10);
    // One byte more than the block holds: it grows by half, 10 + 5 = 15.
    s.AppendChar('a');
    EXPECT_EQ(s.Capacity(), 15);
    const char* block = s.CStr();
    s.AppendCString("bcd");  // fits: same block
    EXPECT_EQ(s.CStr(), block);

    String t = Make("0123456789");
    // Half again would be 15, but 20 bytes are needed, so the need decides.
    t.AppendCString("0123456789");
    EXPECT_EQ(t.Capacity(), 20);

    // A shared block is copied at its length before growing.
    String u = Make("0123456789");
    u.AppendChar('x');  // capacity 15, length 11
    String v = u;
    v.AppendChar('y');
    // The half is taken of the length 11, giving 11 + 5 = 16. Taken of the old capacity 15 it
    // would be 22.
    EXPECT_EQ(v.Capacity(), 16);
    EXPECT_EQ(Std(v), "0123456789xy");

    // Many appends stay amortised and correct.
    String w;
    std::string model;
    for (int i = 0; i < 5000; ++i) {
        w.AppendChar('a' + i % 26);
        model += char('a' + i % 26);
    }
    EXPECT_EQ(Std(w), model);
    // Growth by half keeps the capacity well under twice the text. After the shrink below, nothing
    // is left to spare.
    EXPECT_LT(w.Capacity(), 2 * 5000);
    w.ShrinkToFit();
    EXPECT_EQ(w.Capacity(), 5000);

    // A large shared block is copied with at most 64 KiB to spare, not half again, whether
    // the text goes in its middle or at its end.
    for (i32 at : {7, 1 << 20}) {
        // 1 << 20 is 1048576 bytes. The first round inserts near the front, the second exactly at
        // the end, and the two must get the same room.
        String large = Make(std::string(1 << 20, 'l'));
        String largeCopy = large;
        large.InsertChar(at, 'x');
        // 1048576 + 1 + 65536 = 1114113, where growth by half would have taken about 1.5 million
        // bytes.
        EXPECT_EQ(large.Capacity(), (1 << 20) + 1 + 65536) << at;
        EXPECT_EQ(Std(largeCopy), std::string(1 << 20, 'l'));
        const char* typed = large.CStr();
        large.InsertChar(9, 'y');  // in the room: no copy
        EXPECT_EQ(large.CStr(), typed);
    }
}

// TryReserve takes the total capacity wanted, not an addition to the length, and reports failure
// by its result instead of changing the String.
TEST(String, TryReserveGivesRoomAndKeepsTheText) {
    String s = Make("abc");
    String shared = s;
    // The block is shared at this point, so making room also means copying: s gets exactly 1000
    // bytes and the other holder keeps the old block.
    ASSERT_TRUE(s.TryReserve(1000));
    EXPECT_EQ(s.Capacity(), 1000);
    EXPECT_EQ(Std(s), "abc");
    EXPECT_EQ(Std(shared), "abc");
    const char* block = s.CStr();
    // 3 + 997 = 1000 fills the block to its last byte, so the address must not change.
    s.AppendCString(std::string(997, 'd').c_str());
    EXPECT_EQ(s.CStr(), block);
    EXPECT_TRUE(s.TryReserve(10));  // already has room
    EXPECT_EQ(s.Capacity(), 1000);
    // Requests past the longest String and negative ones are refused, and the 1000 bytes of text
    // stay.
    EXPECT_FALSE(s.TryReserve(i64(String::kMaxLength) + 1));
    EXPECT_FALSE(s.TryReserve(-1));
    EXPECT_EQ(s.Length(), 1000);
    String empty;
    ASSERT_TRUE(empty.TryReserve(64));
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_GE(empty.Capacity(), 64);
    // A shared block is copied even when it has the room: an edit after it copies nothing.
    String owner = Make("xyz");
    String sharer = owner;
    // No room is asked for, so the private copy is the whole effect. Without it, the Remove below
    // would have to copy the block.
    ASSERT_TRUE(sharer.TryReserve(0));
    EXPECT_NE(sharer.CStr(), owner.CStr());
    EXPECT_TRUE(sharer.IsUnique());
    EXPECT_EQ(Std(sharer), "xyz");
    const char* own = sharer.CStr();
    sharer.Remove(0, 1);
    EXPECT_EQ(sharer.CStr(), own);
    EXPECT_EQ(Std(owner), "xyz");
}

// AssignForWriting drops the old text and returns a block for the caller to fill. The length is
// set before any byte is written, so the caller has to write exactly that many.
TEST(String, AssignForWritingGivesAnExactPrivateBlock) {
    String s = Make("old text");
    String shared = s;
    char* p = s.AssignForWriting(5);
    ASSERT_NE(p, nullptr);
    // The literal is split because \xff would otherwise take the "c" as a further hex digit. The
    // five bytes are a, NUL, b, 0xFF and c.
    memcpy(p, "a\0b\xff" "c", 5);  // any bytes, NUL included
    EXPECT_EQ(s.Length(), 5);
    EXPECT_EQ(s.Capacity(), 5);
    // The terminator is in place although only the five text bytes were written.
    EXPECT_EQ(s.CStr()[5], 0);
    EXPECT_EQ(std::string(s.CStr(), 5), std::string("a\0b\xff" "c", 5));
    EXPECT_EQ(Std(shared), "old text") << "a String sharing the old block keeps it";
    // Lengths outside 1..kMaxLength answer null and change nothing.
    const i32 refused[] = {0, -1, String::kMaxLength + 1};
    for (i32 n : refused) {
        EXPECT_EQ(s.AssignForWriting(n), nullptr) << n;
        EXPECT_EQ(s.Length(), 5) << n;
    }
}

// Many Strings at once get what AssignForWriting gives each: a private block of exactly
// its length, NUL-terminated, apart from the others; a count or a length out of range
// changes none of them.
TEST(String, AssignForWritingManyGivesEachItsOwnExactBlock) {
    // The largest number of Strings one call accepts; one more is refused further down.
    constexpr i32 kCount = String::kMaxMany;
    std::vector<String> strings(kCount);
    std::vector<String*> targets;
    std::vector<i32> lengths;
    for (i32 i = 0; i < kCount; ++i) {
        // Indexes divisible by 3 start empty, without a block; the others hold "old". The call has
        // to deal with both.
        strings[size_t(i)] = Make(i % 3 ? "old" : "");
        targets.push_back(&strings[size_t(i)]);
        // Spreads the lengths over 1 to 300 without a simple run: index 0 gets 1, index 1 gets 38,
        // index 2 gets 75.
        lengths.push_back(1 + (i * 37) % 300);
    }
    // A second holder of a block that the call is about to replace; index 1 is one of those
    // holding "old".
    const String shared = strings[1];
    std::vector<char*> out(kCount);
    ASSERT_TRUE(String::AssignForWritingMany(targets.data(), lengths.data(), kCount, out.data()));
    for (i32 i = 0; i < kCount; ++i)
        memset(out[size_t(i)], 'a' + i % 26, size_t(lengths[size_t(i)]));
    // Checked in a pass of its own after every block was filled: if two blocks overlapped, a later
    // fill would have damaged an earlier text.
    for (i32 i = 0; i < kCount; ++i) {
        const String& t = strings[size_t(i)];
        ASSERT_EQ(t.CStr(), out[size_t(i)]) << i;
        EXPECT_EQ(t.Length(), lengths[size_t(i)]) << i;
        EXPECT_EQ(t.Capacity(), lengths[size_t(i)]) << i;
        EXPECT_EQ(t.CStr()[t.Length()], 0) << i;
        EXPECT_EQ(Std(t), std::string(size_t(lengths[size_t(i)]), char('a' + i % 26))) << i;
    }
    EXPECT_EQ(Std(shared), "old") << "a String sharing an old block keeps it";
    // Refused whole: a length out of range anywhere, or too many at once.
    const std::vector<i32> given = lengths;
    // The bad length sits in the middle, with good ones before it. If Strings were changed one by
    // one until the bad entry, the first half would have lost its text.
    for (i32 bad : {0, -1, String::kMaxLength + 1}) {
        lengths[size_t(kCount / 2)] = bad;
        EXPECT_FALSE(String::AssignForWritingMany(targets.data(), lengths.data(), kCount, out.data())) << bad;
    }
    lengths[size_t(kCount / 2)] = 5;
    // The same valid pointer and length repeated, so the count is the one thing that can cause the
    // refusal.
    std::vector<String*> many(size_t(kCount + 1), &strings[0]);
    std::vector<i32> manyLengths(size_t(kCount + 1), 5);
    std::vector<char*> manyOut(size_t(kCount + 1));
    EXPECT_FALSE(String::AssignForWritingMany(many.data(), manyLengths.data(), kCount + 1, manyOut.data()));
    // The texts of the first successful call must still stand, measured by the lengths saved
    // before the bad ones went in.
    for (i32 i = 0; i < kCount; ++i)
        EXPECT_EQ(Std(strings[size_t(i)]), std::string(size_t(given[size_t(i)]), char('a' + i % 26))) << i;
    // A count of zero is a success with nothing to do.
    EXPECT_TRUE(String::AssignForWritingMany(targets.data(), lengths.data(), 0, out.data()));
}

// The blocks of many texts made at once (a document's lines) lie one after another, each
// its header and its bytes rounded to 8: a line of short text is not padded to 16.
TEST(String, ManyBlocksTakeTheirBytesRoundedToEight) {
#if TESSARO_SYSTEM_ALLOCATOR
    GTEST_SKIP() << "sanitizer builds allocate through the C library";
#else
    const i32 lengths[] = {1, 3, 4, 11, 12, 92, 100};
    for (i32 length : lengths) {
        SCOPED_TRACE(length);
        // A block is its header, the text and one byte for the NUL, rounded up to 8, after the
        // heap's own header. Adding 7 and clearing the low three bits does the rounding: 13
        // becomes 20 and then 16, while 16 becomes 23 and then 16 again.
        const u64 want = Heap::kHeaderSize + ((sizeof(StringBlock) + u64(length) + 1 + 7) & ~u64(7));
        EXPECT_EQ(String::HeapBytesOf(length), i64(want));
        String many[3];
        String* targets[3] = {&many[0], &many[1], &many[2]};
        const i32 sizes[3] = {length, length, length};
        char* out[3];
        ASSERT_TRUE(String::AssignForWritingMany(targets, sizes, 3, out));
        // Each text starts at the same offset in its block, so the distance between two text
        // pointers is the full size of one block.
        EXPECT_EQ(u64(out[1] - out[0]), want);
        EXPECT_EQ(u64(out[2] - out[1]), want);
    }
    // An empty String has no block, so it takes no heap bytes.
    EXPECT_EQ(String::HeapBytesOf(0), 0);
#endif
}

// A length of -1 or a null end means "up to the terminator"; otherwise the given size or end
// decides, even when more text follows.
TEST(String, Construction) {
    EXPECT_EQ(Std(String::FromChars("abcdef", 3)), "abc");
    EXPECT_EQ(Std(String::FromChars("abcdef", -1)), "abcdef");
    EXPECT_EQ(Std(String::FromRange("abcdef", nullptr)), "abcdef");
    EXPECT_EQ(Std(String::FromView(StringView("abcdef", 2))), "ab");
    EXPECT_EQ(Std(String(StringView("xyz"))), "xyz");
    EXPECT_EQ(Std(String::FromCodePage(CodePage::kWindows1252, "\x80 \xE9", nullptr)), "\xE2\x82\xAC \xC3\xA9");
    // From UTF-8 the bytes are taken as they are: a lone continuation byte is neither checked nor
    // replaced.
    EXPECT_EQ(Std(String::FromCodePage(CodePage::kUtf8, "\x80", nullptr)), "\x80");
    EXPECT_EQ(String::FromCodePage(CodePage::kWindows1250, "\x81", nullptr).Capacity(), 1);  // sized exactly: "?"

    const u32 wide[] = {'a', 0xE9, 0x20AC, 0x1F600, 0};
    EXPECT_EQ(Std(String::FromUtf32(wide)), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The count is in code points, not bytes: two of them give the three bytes 61 C3 A9.
    EXPECT_EQ(Std(String::FromUtf32(wide, 2)), "a\xC3\xA9");
    EXPECT_EQ(Std(String::FromUtf32(wide, -1)), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Std(String::FromUtf32(wide + 1, wide + 3)), "\xC3\xA9\xE2\x82\xAC");

    String c;
    c.AssignChar(0xE9);
    EXPECT_EQ(Std(c), "\xC3\xA9");
    // A zero code point makes the String empty and gives up its block, so the capacity is 0.
    c.AssignChar(0);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(c.Capacity(), 0);

    // The default code page applies to C strings.
    CodePage::SetDefault(CodePage::kIso8859_1);
    // FromCString converts from the default code page, so the Latin-1 byte E9 becomes two UTF-8
    // bytes. FromChars keeps the byte as it is.
    EXPECT_EQ(Std(String::FromCString("\xE9")), "\xC3\xA9");
    EXPECT_EQ(Std(String::FromChars("\xE9", 1)), "\xE9");
    // The default is shared by the whole process. It is put back here so that later tests get
    // their C strings unconverted.
    CodePage::SetDefault(0);
    EXPECT_EQ(Std(String("\xE9")), "\xE9");
}

TEST(String, AssignFromOwnText) {
    String s = Make("hello world");
    String other = s;
    // The other String still holds this block, so the old text outlives the assignment in this
    // first step.
    s.AssignRange(s.CStr() + 6, nullptr);
    EXPECT_EQ(Std(s), "world");
    // Now s alone holds "world". Its block must not be released or overwritten before the two
    // source bytes have been read from it.
    s.AssignRange(s.CStr() + 1, s.CStr() + 3);
    EXPECT_EQ(Std(s), "or");
    s.AssignView(StringView(s));
    EXPECT_EQ(Std(s), "or");
    s = s;
    EXPECT_EQ(Std(s), "or");
    // Both arguments point into the text being replaced, so formatting has to finish before the
    // old block goes.
    s.Format("%s-%s", s.CStr(), s.CStr());
    EXPECT_EQ(Std(s), "or-or");
    EXPECT_EQ(Std(other), "hello world");
}

TEST(String, ConcatenationAndAppend) {
    String a = Make("ab");
    String empty;
    // Adding an empty String on either side returns the other operand's block shared, not a copy;
    // the equal addresses show it.
    EXPECT_EQ((a + empty).CStr(), a.CStr());
    EXPECT_EQ((empty + a).CStr(), a.CStr());
    EXPECT_EQ(Std(a + Make("cd")), "abcd");
    EXPECT_EQ(Std(a + "cd"), "abcd");
    EXPECT_EQ(Std("xy" + a), "xyab");
    // An integer operand is a code point and is encoded as UTF-8, not printed as a number.
    EXPECT_EQ(Std(a + 0xE9), "ab\xC3\xA9");
    // The expected literal is split because \xAC would otherwise take "ab" as further hex digits.
    EXPECT_EQ(Std(0x20AC + a), "\xE2\x82\xAC" "ab");
    const u32 wide[] = {'z', 0};
    EXPECT_EQ(Std(wide + a), "zab");
    EXPECT_EQ(a.ConcatCString(nullptr).CStr(), a.CStr());

    String e;
    e.Append(a);  // an empty target shares
    EXPECT_EQ(e.CStr(), a.CStr());
    e.AppendChar(0);
    EXPECT_EQ(e.Length(), 3);  // appended as a byte on a non-empty String
    String f;
    f.AppendChar(0);
    EXPECT_TRUE(f.IsEmpty());

    String s = Make("abc");
    // The right side is the String itself, so its text is both the source and the thing that
    // grows.
    s += s;
    EXPECT_EQ(Std(s), "abcabc");
    s.AppendRange(s.CStr() + 1, s.CStr() + 3);  // fits or grows: both read the old text
    EXPECT_EQ(Std(s), "abcabcbc");
    s.ShrinkToFit();
    // After the shrink there is no spare byte, so this append must move to a larger block while
    // reading from the old one: 8 bytes become 16.
    s.AppendRange(s.CStr(), s.CStr() + s.Length());
    EXPECT_EQ(Std(s), "abcabcbcabcabcbc");
    s.AppendRange(nullptr, nullptr);
    s.AppendCString(nullptr);
    EXPECT_EQ(s.Length(), 16);
    // WriteAt also sets where the text ends: two bytes written at offset 2 leave 4 of the former
    // 16.
    s.WriteAt(2, "XY", 2);
    EXPECT_EQ(Std(s), "abXY");
}

// A block resized in place keeps its text where it stands, ended by its NUL: cut, it gives the
// rest back to the heap, and grown, it takes the free memory after it; never below its text.
// A shared block is left as it is.
TEST(String, ResizeInPlaceCutsAndGrowsAnOwnBlockWhereItStands) {
#if TESSARO_SYSTEM_ALLOCATOR
    GTEST_SKIP() << "the C library's blocks are not resized in place";
#else
    // Consecutive lengths: the block's end falls on every byte of a heap word once.
    for (i32 length : {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 100000}) {
        SCOPED_TRACE(length);
        const std::string text(size_t(length), 'q');
        String s;
        // Room for three times the text, so two thirds of the block are spare and can be given
        // back.
        ASSERT_TRUE(s.TryReserve(i64(length) * 3));
        s.AppendRange(text.data(), text.data() + length);
        String shared = s;
        // The refusal leaves the capacity alone: another holder reads this block, so it may not be
        // resized under it.
        EXPECT_FALSE(s.ResizeInPlace(length));
        EXPECT_EQ(s.Capacity(), length * 3);
        // Drops the second holder, after which the block belongs to s alone and may be resized.
        shared = String();
        const char* where = s.CStr();
        const u64 held = Heap::Global().GetStats(false).allocSize;
        // Asks for half the text, but the cut stops at the length; the text and its NUL are kept
        // whole.
        ASSERT_TRUE(s.ResizeInPlace(length / 2));
        EXPECT_EQ(s.CStr(), where);
        EXPECT_EQ(s.Capacity(), length);
        EXPECT_EQ(s.CStr()[length], 0);
        EXPECT_EQ(Std(s), text);
        // Two of the three lengths go back to the heap. The 16 bytes allowed for cover what
        // rounding may keep in the block.
        EXPECT_GE(held - Heap::Global().GetStats(false).allocSize, u64(length) * 2 - 16);
        EXPECT_TRUE(Heap::Global().Validate());
        // The memory just given back follows the block: it grows into it.
        ASSERT_TRUE(s.ResizeInPlace(i64(length) * 2));
        EXPECT_EQ(s.CStr(), where);
        EXPECT_EQ(s.Capacity(), length * 2);
        EXPECT_EQ(Std(s), text);
        // There is room for this byte in the block that has just grown, so the text stays where it
        // is.
        s.AppendChar('r');
        EXPECT_EQ(s.CStr(), where);
        EXPECT_EQ(Std(s), text + "r");
        EXPECT_TRUE(Heap::Global().Validate());
    }
    // An empty String has no block to resize, so even a request for 0 is refused. The raw heap
    // call behaves the same way for null.
    EXPECT_FALSE(String().ResizeInPlace(0));
    void* p = MemAlloc(64, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(MemResizeInPlace(p, 32));
    EXPECT_FALSE(MemResizeInPlace(nullptr, 32));
    MemFree(p);
    EXPECT_TRUE(Heap::Global().Validate());
#endif
}

// The soft append for outside bytes refuses what would pass the longest String (before
// reading a byte of it) and leaves the String as it was; what fits appends as AppendRange.
TEST(String, TryAppendFailsSoftlyPastTheLongestString) {
    String s = Make("abc");
    String shared = s;
    ASSERT_TRUE(s.TryAppend("def", 3));
    EXPECT_EQ(Std(s), "abcdef");
    EXPECT_EQ(Std(shared), "abc") << "a shared block is copied, not written";
    String e;
    // An empty target gets a block of exactly the appended size, with no spare room.
    ASSERT_TRUE(e.TryAppend("xyz", 3));
    EXPECT_EQ(e.Capacity(), 3);
    // s holds 6 bytes in 6, so two more make it grow to 6 + 3 = 9, and the source lies in the
    // block being replaced.
    ASSERT_TRUE(s.TryAppend(s.CStr(), 2));  // its own text, growing by half again
    EXPECT_EQ(Std(s), "abcdefab");
    EXPECT_EQ(s.Capacity(), 9);
    const char* block = s.CStr();
    ASSERT_TRUE(s.TryAppend(s.CStr() + 1, 1));  // in place when it fits
    EXPECT_EQ(Std(s), "abcdefabb");
    EXPECT_EQ(s.CStr(), block);
    // Null with a length of 0 is an append of nothing and succeeds; null with a length of 1 is
    // refused further down.
    EXPECT_TRUE(s.TryAppend(nullptr, 0));

    // (bytes, n): the small buffer is never read, as the length alone refuses.
    const char small[4] = "xyz";
    struct Case {
        i32 length;  // of the String before
        i64 n;
    };
    // 8 + (kMaxLength - 7) is one past the limit. 1 << 40 has zeros in its low 32 bits, so
    // narrowing it before the check would turn it into an append of nothing that succeeds.
    const Case refused[] = {
        {0, i64(String::kMaxLength) + 1},
        {8, i64(String::kMaxLength) - 7},
        {8, i64(1) << 40},
        {8, -1},
    };
    for (const Case& c : refused) {
        String t = c.length ? Make(std::string(size_t(c.length), 'q')) : String();
        const char* before = t.CStr();
        EXPECT_FALSE(t.TryAppend(small, c.n)) << c.length << " + " << c.n;
        EXPECT_EQ(t.Length(), c.length);
        // The same address as before shows that no new block was made on the way to the refusal.
        EXPECT_EQ(t.CStr(), before);
    }
    EXPECT_FALSE(s.TryAppend(nullptr, 1));
    EXPECT_EQ(Std(s), "abcdefabb");
}

#if !defined(_WIN32)
// The source is mapped (never touched) before the address space is capped just above what
// the process uses, so a copy of it cannot be allocated. Exits 0 when the append was refused
// and the String kept.
[[noreturn]] void AppendUnderAddressSpaceCap() {
    // 512 MiB, eight times the 64 MiB of address space the cap leaves free, so no copy of the
    // source can fit.
    const size_t n = size_t(512) << 20;
    void* source = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (source == MAP_FAILED)
        _exit(2);
    if (!AddressSpace::CapAbove(u64(64) << 20))
        _exit(3);
    String t = Make("head");
    bool ok = t.TryAppend(static_cast<const char*>(source), i64(n));
    // The exit code is the only result the parent sees: 2 for a failed mapping, 3 for a failed
    // cap, 4 when the append went through or the text changed.
    _exit(!ok && Std(t) == "head" ? 0 : 4);
}

// Memory that cannot be had is a refusal too, not the end of the process.
TEST(String, TryAppendFailsSoftlyWhenMemoryRunsOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds allocate from their own allocator, which aborts at its limit";
#else
    // This style starts the test program afresh for the child, instead of continuing in a bare
    // fork. The cap applies to that child and ends with it.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(AppendUnderAddressSpaceCap(), testing::ExitedWithCode(0), "");
#endif
}
#endif  // an address-space cap is a POSIX limit

// Compare answers -1, 0 or 1, and the operators and named comparisons have to agree with its sign
// in each case.
TEST(String, Comparison) {
    struct Case {
        const char* a;
        const char* b;
        int order;
        int orderNoCase;
    };
    // Bytes are compared unsigned, so 0xE9 (233) sorts after 'z' (122). Without case, letters are
    // compared in lower case: "[" (91) comes after "A" (65) but before "a" (97), so its order
    // against "A" flips from 1 to -1.
    const Case cases[] = {
        {"abc", "abc", 0, 0},  {"abc", "abd", -1, -1}, {"ab", "abc", -1, -1},  {"abc", "ab", 1, 1},
        {"", "a", -1, -1},     {"\xE9", "z", 1, 1},    {"ABC", "abc", -1, 0},  {"[", "a", -1, -1},
        {"[", "A", 1, -1},      {"Zeta", "alpha", -1, 1},
    };
    for (const Case& c : cases) {
        String a = c.a;
        String b = c.b;
        EXPECT_EQ(a.Compare(b), c.order) << c.a << " " << c.b;
        EXPECT_EQ(a.CompareRange(c.b, nullptr), c.order) << c.a << " " << c.b;
        EXPECT_EQ(a.CompareNoCase(b), c.orderNoCase) << c.a << " " << c.b;
        EXPECT_EQ(a.Less(b), c.order < 0);
        EXPECT_EQ(a.GreaterEqual(b), c.order >= 0);
        EXPECT_EQ(a < c.b, c.order < 0);
        EXPECT_EQ(a >= c.b, c.order >= 0);
        EXPECT_EQ(a == b, c.order == 0);
        EXPECT_EQ(a.EqualsCString(c.b), c.order == 0);
    }
    String s = "abc";
    // A null range gives -2, which a caller can tell from an ordinary "less".
    EXPECT_EQ(s.CompareRange(nullptr, nullptr), -2);
    EXPECT_EQ(s.CompareNoCaseRange(nullptr, nullptr), -2);
    EXPECT_EQ(s.CompareRange("abcdef", "abcdef" + 3), 0);
    // A null C string orders after every String and equals none.
    for (const String& t : {String(), s}) {
        EXPECT_TRUE(t.LessCString(nullptr));
        EXPECT_TRUE(t.LessEqualCString(nullptr));
        EXPECT_FALSE(t.GreaterCString(nullptr));
        EXPECT_FALSE(t.GreaterEqualCString(nullptr));
        EXPECT_TRUE(t.NotEqualsCString(nullptr));
    }
    // Embedded NUL bytes take part.
    String withNul = String::FromChars("ab\0c", 4);
    // The C string ends after two bytes while the String has four, so a comparison that stopped at
    // the NUL would wrongly call them equal.
    EXPECT_FALSE(withNul == "ab");
    EXPECT_FALSE(withNul == Make("ab"));
    EXPECT_EQ(withNul.Compare(Make("ab")), 1);
    EXPECT_TRUE(withNul.EqualsView(StringView("ab\0c", 4)));
    EXPECT_TRUE(s.NotEqualsView(StringView("abd")));
}

// Positions are byte offsets. In this text the two-byte character takes offsets 5 and 6, the last
// "ab" starts at 7, and the length is 9.
TEST(String, Searching) {
    String s = "abcab\xC3\xA9" "ab";
    EXPECT_EQ(s.FindChar('b'), 1);
    EXPECT_EQ(s.FindChar('b', 2), 4);
    EXPECT_EQ(s.FindChar(0xE9), 5);
    EXPECT_EQ(s.FindChar('z'), -1);
    EXPECT_EQ(s.FindCString("ab", 1), 3);
    // A negative start is taken as 0.
    EXPECT_EQ(s.FindCString("ab", -5), 0);
    EXPECT_EQ(s.FindCString("ab", 8), -1);  // start at the end
    // An empty pattern is never found, where std::string::find would report the start position.
    EXPECT_EQ(s.FindCString(""), -1);
    EXPECT_EQ(s.FindCString(nullptr), -1);
    EXPECT_EQ(s.FindCString("abx"), -1);
    EXPECT_EQ(s.Find(String("b\xC3\xA9")), 4);
    EXPECT_EQ(s.Find(String()), -1);
    EXPECT_EQ(String().FindCString("a"), -1);
    EXPECT_EQ(s.FindRange("cabz", "cabz" + 3), 2);
    EXPECT_EQ(s.FindRange("ca", nullptr, 3), -1);
    EXPECT_EQ(s.FindFirstOf("xc\xA9"), 2);
    // The set is made of bytes, not characters, so A9 alone matches the second half of the
    // two-byte character at offset 6.
    EXPECT_EQ(s.FindFirstOf(String("\xA9"), 0), 6);
    EXPECT_EQ(s.FindFirstOf("ba", "ba" + 1, 2), 4);
    EXPECT_EQ(s.FindFirstOf(""), -1);
    EXPECT_EQ(s.FindLastChar('a'), 7);
    EXPECT_EQ(s.FindLastChar('z'), -1);

    String r = "aaaa";
    // "aa" fits "aaaa" at 0, 1 and 2, and the last one wins. With limit 3 the match at 2 would end
    // at 4, so 1 is the answer; with limit 1 no match fits.
    EXPECT_EQ(r.FindLast(String("aa")), 2);
    EXPECT_EQ(r.FindLast(String("aa"), 3), 1);  // must end at or before the limit
    EXPECT_EQ(r.FindLast(String("aa"), 1), -1);
    EXPECT_EQ(r.FindLast(String("b")), -1);

    EXPECT_TRUE(s.StartsWith(String("abc")));
    EXPECT_TRUE(s.StartsWithCString("a"));
    EXPECT_TRUE(s.StartsWithChar('a'));
    EXPECT_TRUE(s.StartsWithRange("abz", 2));
    // An empty prefix or suffix does not match a String. StringView answers the opposite, so the
    // two cannot be swapped without care.
    EXPECT_FALSE(s.StartsWithCString(""));
    EXPECT_FALSE(s.StartsWith(String()));
    EXPECT_FALSE(String().StartsWithCString("a"));
    EXPECT_FALSE(Make("ab").StartsWithCString("abc"));
    EXPECT_TRUE(s.EndsWithCString("\xA9" "ab"));
    EXPECT_TRUE(Make("x\xC3\xA9").EndsWithChar(0xE9));
    EXPECT_FALSE(s.EndsWithCString(""));
    EXPECT_FALSE(s.EndsWithRange("b", 0));
    EXPECT_FALSE(Make("ab").EndsWith(String("cab")));
}

TEST(String, FindMatchesStdFind) {
    // A two-letter alphabet makes false candidates dense, so both search paths run.
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        // Up to 599 bytes, the empty text included, mostly 'a' with an occasional 'b'.
        std::string hay(size_t(rng() % 600), 'a');
        for (char& c : hay)
            c = rng() % 8 ? 'a' : 'b';
        std::string needle(size_t(1 + rng() % 6), 'a');
        for (char& c : needle)
            c = rng() % 4 ? 'a' : 'b';
        String s = Make(hay);
        // Runs from 0 to one past the length, so starts at the end and beyond it are tried as
        // well.
        int start = int(rng() % (hay.size() + 2));
        size_t expected = start >= int(hay.size()) ? std::string::npos : hay.find(needle, size_t(start));
        ASSERT_EQ(s.Find(Make(needle), start), expected == std::string::npos ? -1 : int(expected))
            << hay << " / " << needle << " from " << start;
    }
    // Nearly every position matches eight letters before failing on the ninth. The match ending in
    // 'b' starts at 100000 - 8 = 99992; the one ending in 'c' does not exist, so the whole text is
    // walked.
    std::string worst(100000, 'a');
    worst += 'b';
    EXPECT_EQ(Make(worst).FindCString("aaaaaaaab"), 100000 - 8);
    EXPECT_EQ(Make(worst).FindCString("aaaaaaaac"), -1);
}

TEST(String, Inserting) {
    struct Case {
        const char* text;
        int position;
        const char* insert;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 0, "XY", "XYabc"}, {"abc", 1, "XY", "aXYbc"}, {"abc", 3, "XY", "abcXY"},
        {"abc", 99, "XY", "abcXY"}, {"", 5, "XY", "XY"},       {"abc", 1, "", "abc"},
    };
    for (const Case& c : cases) {
        String s = c.text;
        // The return value is the new length. A position past the end, such as 99, is taken as the
        // end.
        EXPECT_EQ(s.InsertCString(c.position, c.insert), i32(strlen(c.expected)));
        EXPECT_EQ(Std(s), c.expected) << c.text << " at " << c.position;
        String grown = c.text;  // with spare room: inserted in place
        // The ten extra bytes are removed again, but the capacity they forced stays, which gives
        // the insert its spare room.
        grown.AppendCString("__________");
        grown.Remove(i32(strlen(c.text)), -1);
        grown.InsertCString(c.position, c.insert);
        EXPECT_EQ(Std(grown), c.expected);
    }
    String s = "abc";
    s.InsertChar(1, 0x20AC);
    EXPECT_EQ(Std(s), "a\xE2\x82\xAC" "bc");
    // From its own text, with and without spare room.
    String t = "abcdef";
    // The source is the String itself: "ab", then the whole "abcdef", then "cdef".
    t.Insert(2, t);
    EXPECT_EQ(Std(t), "ababcdefcdef");
    t.Remove(6, -1);
    EXPECT_EQ(Std(t), "ababcd");
    EXPECT_GT(t.Capacity(), t.Length() + 3);
    // The source "bab" at offsets 1 to 3 starts exactly where the gap opens, so making room moves
    // it before it is copied. The result is "a", "bab" and the old "babcd".
    t.InsertRange(t.CStr() + 1, t.CStr() + 4, 1);
    EXPECT_EQ(Std(t), "ababbabcd");
}

TEST(String, Removing) {
    struct Case {
        int start;
        int count;
        const char* expected;
    };
    // A negative start counts as 0 with the count unchanged, so {-3, 2} removes "ab". A count past
    // the end is cut, -1 means the rest, and a start at or past the end removes nothing.
    const Case cases[] = {{0, 2, "cdef"}, {2, 2, "abef"}, {4, 10, "abcd"}, {-3, 2, "cdef"},
                          {2, -1, "ab"},  {6, 1, "abcdef"}, {9, 1, "abcdef"}, {1, 0, "abcdef"}};
    for (const Case& c : cases) {
        String s = "abcdef";
        EXPECT_EQ(s.Remove(c.start, c.count), i32(strlen(c.expected)));
        EXPECT_EQ(Std(s), c.expected) << c.start << "," << c.count;
    }
    String s = "a-b--c-";
    // RemoveChar returns how many were removed, unlike Remove, which returns the new length.
    EXPECT_EQ(s.RemoveChar('-'), 4);
    EXPECT_EQ(Std(s), "abc");
    EXPECT_EQ(s.RemoveChar('-'), 0);
}

TEST(String, ReplaceAll) {
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        int count;
        const char* expected;
    };
    const Case cases[] = {
        {"aaa", "a", "aa", 3, "aaaaaa"},       // replacements are not searched again
        {"abab", "ab", "b", 2, "bb"},          // nor does a replacement form a new match
        {"aaaa", "aa", "b", 2, "bb"},          // left to right, no overlaps
        {"xax", "x", "", 2, "a"},
        {"xx", "x", "", 2, ""},
        {"abc", "d", "e", 0, "abc"},
        {"abc", "", "e", 0, "abc"},
        {"one two one", "one", "three", 2, "three two three"},
    };
    for (const Case& c : cases) {
        String s = c.text;
        EXPECT_EQ(s.Replace(c.find, c.replacement), c.count) << c.text;
        EXPECT_EQ(Std(s), c.expected) << c.text;
    }
    String s = "a\xC3\xA9" "b\xC3\xA9";
    // Each two-byte character becomes a three-byte one, so the text grows while it is being
    // replaced.
    EXPECT_EQ(s.ReplaceChar(0xE9, 0x20AC), 2);
    EXPECT_EQ(Std(s), "a\xE2\x82\xAC" "b\xE2\x82\xAC");
    String t = "abc";
    EXPECT_EQ(t.Replace(t, t + t), 1);  // pattern and replacement are this String
    EXPECT_EQ(Std(t), "abcabc");
    // Pattern "a" and replacement "bc" both lie in the text being rewritten. They must be read as
    // they were at the start, or the second replacement would use changed bytes.
    EXPECT_EQ(t.ReplaceAll(t.CStr(), t.CStr() + 1, t.CStr() + 1, t.CStr() + 3), 2);
    EXPECT_EQ(Std(t), "bcbcbcbc");
}

TEST(String, CaseAndTrim) {
    String s = "h\xC3\xA9llo World 9";
    s.ToUpper();
    // Only ASCII letters change case; the bytes of the accented letter pass through.
    EXPECT_EQ(Std(s), "H\xC3\xA9LLO WORLD 9");
    s.ToLower();
    EXPECT_EQ(Std(s), "h\xC3\xA9llo world 9");
    s.Capitalize();
    EXPECT_EQ(Std(s), "H\xC3\xA9llo world 9");
    String e = "\xC3\xA9t\xC3\xA9";
    // The first character is not an ASCII letter, so nothing changes; Capitalize does not go on to
    // look for a later letter.
    e.Capitalize();
    EXPECT_EQ(Std(e), "\xC3\xA9t\xC3\xA9");

    struct Case {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    };
    // Space, tab, newline, vertical tab, carriage return and backspace are trimmed, and the spaces
    // inside the text stay.
    const Case cases[] = {
        {" \t\n\v\r\bab c \r\n", "ab c \r\n", " \t\n\v\r\bab c", "ab c"},
        {"\fab\f", "\fab\f", "\fab\f", "\fab\f"},  // form feed is not trimmed
        {"   ", "", "", ""},
        {"x", "x", "x", "x"},
    };
    for (const Case& c : cases) {
        String l = c.text, r = c.text, b = c.text;
        l.TrimLeft();
        r.TrimRight();
        b.Trim();
        EXPECT_EQ(Std(l), c.left);
        EXPECT_EQ(Std(r), c.right);
        EXPECT_EQ(Std(b), c.both);
    }
}

// Characters are reversed, not bytes, so a multi-byte sequence keeps its inner order. Each broken
// sequence comes out as one "?".
TEST(String, Reverse) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", "cba"},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9" "a"},
        {"a\xC3" "b\x80", "?b?a"},            // a broken lead does not swallow the next byte
        {"x\xE2\x82", "?x"},                  // cut off at the end
        {"\xFF\xFE" "z", "z??"},
        {"\xC0\x81" "q", "q\x01"},            // an overlong form comes back in its shortest form
    };
    for (const Case& c : cases) {
        String s = Make(c.text);
        s.Reverse();
        EXPECT_EQ(Std(s), c.expected) << c.text;
        // The length can shrink: the cut-off E2 82 becomes a single "?", so three bytes turn into
        // two.
        EXPECT_EQ(s.Length(), i32(c.expected.size()));
    }
}

TEST(String, Parts) {
    String s = "abcdef";
    EXPECT_EQ(Std(s.Substring(2, 2)), "cd");
    // Without a count the part runs to the end, and a count that is too large is cut to what is
    // there.
    EXPECT_EQ(Std(s.Substring(2)), "cdef");
    EXPECT_EQ(Std(s.Substring(4, 99)), "ef");
    EXPECT_TRUE(s.Substring(6).IsEmpty());
    EXPECT_TRUE(s.Substring(2, 0).IsEmpty());
    EXPECT_EQ(s.Substring(0).CStr(), s.CStr());  // the whole text is shared
    EXPECT_EQ(Std(s.Left(2)), "ab");
    EXPECT_EQ(Std(s.Left(99)), "abcdef");
    EXPECT_TRUE(s.Left(0).IsEmpty());
    EXPECT_EQ(Std(s.Right(2)), "ef");
    EXPECT_EQ(Std(s.Right(99)), "abcdef");
    EXPECT_TRUE(s.Right(-1).IsEmpty());
}

TEST(String, TokensAndSplit) {
    String s = "a,b;;c";
    i32 pos = 0;
    EXPECT_EQ(Std(s.NextToken(",;", pos)), "a");
    // The position moves past the separator: "a" ends at 1, so the next token starts at 2.
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(Std(s.NextToken(",;", pos)), "b");
    EXPECT_EQ(Std(s.NextToken(",;", pos)), "");
    EXPECT_EQ(Std(s.NextToken(",;", pos)), "c");
    // -1 marks the end of the text. An empty token is also a normal result, as between the two
    // semicolons, so a loop must test the position and not the token.
    EXPECT_EQ(pos, -1);
    EXPECT_TRUE(s.NextToken(",;", pos).IsEmpty());
    EXPECT_EQ(pos, -1);
    pos = 2;
    // With no separators the rest of the text is one token.
    EXPECT_EQ(Std(s.NextToken("", pos)), "b;;c");
    EXPECT_EQ(pos, -1);
    pos = 0;
    String w = "x\xE2\x82\xACy";
    EXPECT_EQ(Std(w.NextToken(0x20AC, pos)), "x");
    EXPECT_EQ(pos, 2);  // past the first byte of the set, as the set is bytes

    struct Case {
        const char* text;
        const char* separators;
        bool keepEmpty;
        std::vector<std::string> expected;
    };
    // An empty text gives no tokens even when empty ones are kept, while ",a," then gives three.
    const Case cases[] = {
        {"a,,b", ",", false, {"a", "b"}},
        {"a,,b", ",", true, {"a", "", "b"}},
        {",a,", ",", true, {"", "a", ""}},
        {",a,", ",", false, {"a"}},
        {"a b\tc", " \t", false, {"a", "b", "c"}},
        {"abc", "", false, {"abc"}},
        {"", ",", true, {}},
    };
    for (const Case& c : cases) {
        Array<String> out;
        String(c.text).Split(out, c.separators, c.keepEmpty);
        EXPECT_EQ(Tokens(out), c.expected) << c.text << " keep " << c.keepEmpty;
        Array<String> viaString;
        String(c.text).Split(viaString, String(c.separators), c.keepEmpty);
        EXPECT_EQ(Tokens(viaString), c.expected);
    }
    Array<String> out;
    // Split adds to the array without clearing it, so the earlier element stays in front.
    out.PushBack(String("kept"));
    String("1/2").Split(out, '/', false);
    EXPECT_EQ(Tokens(out), (std::vector<std::string>{"kept", "1", "2"}));
}

TEST(String, Characters) {
    String s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    EXPECT_EQ(s.CharCount(), 5);
    EXPECT_TRUE(s.HasMultiByteChars());
    EXPECT_FALSE(String("plain").HasMultiByteChars());
    // Where each character starts: sizes 1, 2, 3, 4 and 1 add up to 11, and the entry for index 5
    // is the end of the text. Index 6 gives -1.
    const int offsets[] = {0, 1, 3, 6, 10, 11};
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(s.ByteOffsetOfChar(i), offsets[i]) << i;
    EXPECT_EQ(s.ByteOffsetOfChar(6), -1);
    EXPECT_EQ(s.ByteOffsetOfChar(-1), -1);
    EXPECT_EQ(s.CharIndexOfByte(0), 0);
    EXPECT_EQ(s.CharIndexOfByte(2), 2);  // inside é: it starts before
    EXPECT_EQ(s.CharIndexOfByte(3), 2);
    // An offset past the end answers with the full character count.
    EXPECT_EQ(s.CharIndexOfByte(99), 5);
    EXPECT_EQ(s.CharAtByte(1), 0xE9);
    EXPECT_EQ(s.CharSizeAtByte(6), 4);
    EXPECT_EQ(s.CharAtByte(2), '?');  // a continuation byte
    EXPECT_EQ(s.CharSizeAtByte(2), 1);
    // Outside the text the character is -1 and its size 0, which differs from the '?' of size 1
    // given for a broken byte inside it.
    EXPECT_EQ(s.CharAtByte(11), -1);
    EXPECT_EQ(s.CharSizeAtByte(-1), 0);

    std::vector<int> codePoints, byteOffsets;
    Utf8Iterator it = s.CharsBegin();
    for (; !it.IsEnd(); it.Next()) {
        codePoints.push_back(it.CodePoint());
        byteOffsets.push_back(it.ByteOffset());
    }
    EXPECT_EQ(codePoints, (std::vector<int>{'a', 0xE9, 0x20AC, 0x1F600, 'z'}));
    EXPECT_EQ(byteOffsets, (std::vector<int>{0, 1, 3, 6, 10}));
    EXPECT_TRUE(it == Utf8Iterator::End());
    EXPECT_EQ(it.CharIndex(), 5);

    // C3 lacks its continuation, 80 has no lead, and E2 82 is cut short yet counts once: with the
    // 'A' that makes four characters.
    String broken = Make("\xC3" "A\x80\xE2\x82");
    EXPECT_EQ(broken.CharCount(), 4);
    codePoints.clear();
    for (Utf8Iterator b = broken.CharsBegin(); b != Utf8Iterator::End(); ++b)
        codePoints.push_back(*b);
    EXPECT_EQ(codePoints, (std::vector<int>{'?', 'A', '?', '?'}));

    // The cached count follows edits.
    String t = "ab";
    // Asking first puts a count in store, so the append that follows has to update it or drop it.
    EXPECT_EQ(t.CharCount(), 2);
    t.AppendChar(0x20AC);
    EXPECT_EQ(t.CharCount(), 3);
}

TEST(String, Conversions) {
    Array<u32> wide;
    u32* data = String("a\xC3\xA9\xF0\x9F\x98\x80").ToUtf32(wide);
    // The closing zero is counted: two characters, a '?' for the four-byte one, and the zero.
    ASSERT_EQ(wide.Count(), 4);
    EXPECT_EQ(data[0], u32('a'));
    EXPECT_EQ(data[1], 0xE9u);
    EXPECT_EQ(data[2], u32('?'));
    EXPECT_EQ(data[3], 0u);
    // Using the array again replaces its contents, so just the zero is left.
    String().ToUtf32(wide);
    ASSERT_EQ(wide.Count(), 1);
    EXPECT_EQ(wide[0], 0u);

    String s = "\xE2\x82\xAC\xC3\xA9!";
    s.ConvertToCodePage(CodePage::kWindows1252);
    EXPECT_EQ(Std(s), "\x80\xE9!");
    String t = "\xE2\x82\xAC";
    t.ConvertToCodePage(CodePage::kIso8859_2);
    // This code page has no euro sign, so the character becomes "?".
    EXPECT_EQ(Std(t), "?");
    String u = "\xE2\x82\xAC";
    const char* before = u.CStr();
    u.ConvertToCodePage(CodePage::kDefault);  // UTF-8: nothing to do
    EXPECT_EQ(u.CStr(), before);

    // Parsing stops at the first character that is not a digit; with no leading number the result
    // is 0.
    EXPECT_EQ(String("42abc").ToInt(), 42);
    EXPECT_EQ(String("-17").ToInt(), -17);
    EXPECT_EQ(String("x1").ToInt(), 0);
    EXPECT_EQ(String().ToInt(), 0);
}

TEST(String, Escape) {
    String plain = "plain text";
    // With nothing to escape the result shares the block, so the common case costs no copy.
    EXPECT_EQ(plain.Escape().CStr(), plain.CStr());
    EXPECT_EQ(Std(Make("\xE9").Escape()), "\\xe9");
    // The form feed is written as \x0c and not as \f, and 0x7F stays as it is, while 0x80 is
    // escaped.
    EXPECT_EQ(Std(Make(std::string("\"'\\\a\b\t\n\v\f\r\x01\x7F\x80", 13)).Escape()),
              "\\\"\\'\\\\\\a\\b\\t\\n\\v\\x0c\\r\\x01\x7F\\x80");
}

TEST(String, Format) {
    String s = String::FromFormat("%d-%s", 42, "x");
    EXPECT_EQ(Std(s), "42-x");
    std::string big(70000, 'q');
    String cut = String::FromFormat("%s", big.c_str());
    // Formatted text is cut at 63999 bytes, and the block is sized to the result, not to the limit
    // or the request.
    EXPECT_EQ(cut.Length(), 63999);
    EXPECT_EQ(cut.Capacity(), 63999);
    cut.Format("%s!", big.c_str());
    EXPECT_EQ(cut.Length(), 63999);
    String exact;
    // Exactly the limit: nothing is cut.
    exact.Format("%s", big.substr(0, 63999).c_str());
    EXPECT_EQ(exact.Length(), 63999);
    exact.Format("%s", "");
    EXPECT_TRUE(exact.IsEmpty());
    // Formatting to nothing gives up the block, unlike Remove, which may keep an empty one.
    EXPECT_EQ(exact.Capacity(), 0);
}

TEST(String, Hash) {
    String s = Make("some key");
    // Zero stands for "not hashed yet". Hash() computes the value and stores it.
    EXPECT_EQ(s.CachedHash(), 0u);
    u32 h = s.Hash();
    EXPECT_EQ(h, Hash::Data("some key", 8));
    EXPECT_EQ(s.CachedHash(), h);
    String copy = s;
    EXPECT_EQ(copy.CachedHash(), h);  // shared with the block
    // A view made from a String takes over the stored hash, so a lookup with it need not hash the
    // text again.
    StringView view(s);
    EXPECT_EQ(view.CachedHash(), h);
    EXPECT_EQ(StringView("some key").Hash(), h);
    s.AppendChar('!');
    // The stored hash must go with the edit, or the String would be looked up under its old text.
    EXPECT_EQ(s.CachedHash(), 0u);
    EXPECT_EQ(s.Hash(), Hash::Data("some key!", 9));
}

TEST(StringView, Basics) {
    EXPECT_EQ(StringView(nullptr).Length(), 0);
    EXPECT_STREQ(StringView(nullptr).Data(), "");
    EXPECT_EQ(StringView("abc", -1).Length(), 3);
    const char* text = "abcdef";
    EXPECT_EQ(StringView(text + 1, text + 3).Length(), 2);
    // A range whose end lies before its start is empty instead of having a negative length.
    EXPECT_EQ(StringView(text + 3, text + 1).Length(), 0);

    StringView v("abcdef");
    EXPECT_TRUE(v.StartsWith("abc"));
    // An empty prefix matches a view, even an empty one.
    EXPECT_TRUE(v.StartsWith(""));
    EXPECT_FALSE(v.StartsWith("abcdefg"));
    EXPECT_TRUE(v.EndsWith("def"));
    EXPECT_FALSE(v.EndsWith("xdef"));
    StringView empty;
    EXPECT_TRUE(empty.StartsWith(""));
    EXPECT_TRUE(empty.EndsWith(""));
    EXPECT_FALSE(empty.StartsWith("a"));
    EXPECT_FALSE(empty.EndsWith("a"));

    Array<u32> wide;
    StringView("\xC3\xA9z").ToUtf32(wide);
    ASSERT_EQ(wide.Count(), 3);
    EXPECT_EQ(wide[0], 0xE9u);
    EXPECT_EQ(wide[2], 0u);
    EXPECT_EQ(StringView().ToUtf32(wide)[0], 0u);
    EXPECT_EQ(wide.Count(), 1);

    EXPECT_TRUE(Utf8Iterator::FromView(StringView()).IsEnd());
    // A stray continuation byte reads as '?' and takes one byte, so the iterator goes on with the
    // "b".
    Utf8Iterator it = Utf8Iterator::FromView(StringView("\x80" "b"));
    EXPECT_EQ(it.CodePoint(), '?');
    EXPECT_EQ(it.ByteLength(), 1);
}

TEST(String, HashMapKeys) {
    HashMap<String, int> map;
    for (int i = 0; i < 200; ++i) {
        HashInsertResult r = map.FindOrInsert(String::FromFormat("key%d", i));
        ASSERT_TRUE(r.inserted);
        map.ValueAt(r.index) = i;
    }
    for (int i = 0; i < 200; ++i) {
        char text[16];
        snprintf(text, sizeof(text), "key%d", i);
        i32 at = map.Find(String(text));
        ASSERT_GE(at, 0);
        EXPECT_EQ(map.ValueAt(at), i);
        StringView view(text);
        // The lookup by view must land on the same entry as the one by String, which works only if
        // both hash the text alike.
        ASSERT_EQ(map.FindByView(view), at);
        // The lookup leaves the hash stored in the view, and it has to equal the String's.
        EXPECT_EQ(view.CachedHash(), String(text).Hash());
    }
    StringView missing("key200");
    EXPECT_EQ(map.FindByView(missing), -1);

    HashSet<StringView> views;
    EXPECT_TRUE(views.FindOrInsert(StringView("a")).inserted);
    EXPECT_FALSE(views.FindOrInsert(StringView("a")).inserted);
}

// Random edits on Strings that share blocks, checked against std::string.
TEST(String, MatchesModelUnderRandomEdits) {
    // The fixed seed makes a failure repeatable: the step number in the message leads back to the
    // same edits.
    std::mt19937 rng(7);
    // Gives a number from 0 to n - 1, so n must be above zero; callers add 1 or 2 to a length that
    // may be 0.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto isTrimmed = [](char c) { return c == ' ' || c == '\b' || c == '\t' || c == '\n' || c == '\v' || c == '\r'; };
    const char* const pieces[] = {"", "a", "b", "ab", " ", "\xC3\xA9", "xyz", "\t"};
    std::vector<String> strings(6);
    std::vector<std::string> models(6);
    for (int step = 0; step < 20000; ++step) {
        int i = pick(6);
        String& s = strings[size_t(i)];
        std::string& m = models[size_t(i)];
        const char* piece = pieces[pick(8)];
        std::string p = piece;
        int len = int(m.size());
        switch (pick(10)) {
        case 0: {
            // May pick the same slot, which makes this a self-assignment; otherwise two slots now
            // share a block.
            int j = pick(6);
            s = strings[size_t(j)];
            m = models[size_t(j)];
            break;
        }
        case 1:
            s.AppendCString(piece);
            m += p;
            break;
        case 2: {
            int at = pick(len + 2);
            s.InsertCString(at, piece);
            m.insert(size_t(at > len ? len : at), p);
            // String takes a position past the end as the end, whereas std::string::insert would
            // throw, so the model's position is clamped.
            break;
        }
        case 3: {
            int at = pick(len + 1), n = pick(4);
            s.Remove(at, n);
            if (at < len)
                m.erase(size_t(at), size_t(n));
            break;
        }
        case 4: {
            // An empty pattern replaces nothing in String, but the model's search would keep
            // finding it and might not end.
            if (p.empty())
                break;
            std::string r = pieces[pick(8)];
            int count = 0;
            // The search goes on after the replacement, so inserted text is not matched again, as
            // String::Replace promises.
            for (size_t at = m.find(p); at != std::string::npos; at = m.find(p, at + r.size())) {
                m.replace(at, p.size(), r);
                ++count;
            }
            EXPECT_EQ(s.Replace(piece, r.c_str()), count);
            break;
        }
        case 5:
            s.Trim();
            while (!m.empty() && isTrimmed(m.back()))
                m.pop_back();
            while (!m.empty() && isTrimmed(m.front()))
                m.erase(0, 1);
            break;
        case 6:
            s = s + strings[size_t(pick(6))];
            m = Std(s);
            break;
        case 7:
            s.ShrinkToFit();
            break;
        case 8: {
            size_t found = m.find(p);
            // std::string finds an empty pattern at 0 while String answers -1, so that case is set
            // apart.
            EXPECT_EQ(s.Find(Make(p)), p.empty() || found == std::string::npos ? -1 : int(found));
            break;
        }
        case 9:
            // Keeps the texts short, as the concatenation step can otherwise keep doubling them;
            // the last 10 bytes stay.
            if (len > 40) {
                s.Remove(0, len - 10);
                m.erase(0, size_t(len - 10));
            }
            break;
        }
        ASSERT_EQ(Std(s), m) << "step " << step;
        ASSERT_EQ(s.CStr()[s.Length()], 0);
        ASSERT_LE(s.Length(), s.Capacity());
        if (step % 97 == 0) {
            // Looks at all six Strings from time to time, because an edit that wrote into a shared
            // block would show in a slot that was not picked.
            for (size_t k = 0; k < strings.size(); ++k)
                ASSERT_EQ(Std(strings[k]), models[k]);
        }
    }
}

// The character count a String keeps across inserts, removals and appends (so that the
// count, the end and a text of one-byte characters need no walk) is the count of a fresh
// walk, whatever bytes the edits bring: sequences cut short, stray continuation bytes and
// pieces that complete a neighbour's sequence included.
TEST(String, KeptCharacterCountMatchesAFreshWalk) {
    std::mt19937 rng(11);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // Some pieces are halves. E2 82 counts as one broken character and 80 as another, but side by
    // side they form a single valid one, so the count cannot be kept by adding up the counts of
    // the pieces.
    const char* const pieces[] = {"a",        "xy",       "\t ", "\xC3\xA9",        "\xE2\x82\xAC",
                                  "\xE2\x82", "\x82\xAC", "\x80", "\xF0\x9F\x98\x80"};
    const int pieceCount = int(sizeof(pieces) / sizeof(pieces[0]));
    String s;
    std::string m;
    for (int step = 0; step < 20000; ++step) {
        const char* piece = pieces[pick(pieceCount)];
        int len = int(m.size());
        switch (pick(5)) {
        case 0:
        case 1: {
            int at = pick(len + 1);
            s.InsertCString(at, piece);
            m.insert(size_t(at), piece);
            break;
        }
        case 2: {
            int at = pick(len + 1), n = pick(4);
            s.Remove(at, n);
            if (at < len)
                m.erase(size_t(at), size_t(n));
            break;
        }
        case 3:
            s.AppendCString(piece);
            m += piece;
            break;
        case 4:
            // Most of the text goes (the count then comes from what stays), from anywhere.
            if (len > 60) {
                // At most 20, so removing len - 20 bytes from there stays inside the text and
                // leaves exactly 20.
                const int at = pick(21);
                s.Remove(at, len - 20);
                m.erase(size_t(at), size_t(len - 20));
            }
            break;
        }
        ASSERT_EQ(Std(s), m) << "step " << step;
        // Fresh Strings walk: none has a count yet.
        const int chars = Make(m).CharCount();
        // Asking at every step leaves a count stored in s, so the next edit has one to carry
        // forward. The String made from the model starts without any.
        ASSERT_EQ(s.CharCount(), chars) << "step " << step;
        // Can go one past the end position, so the -1 answer is compared as well.
        int index = pick(chars + 2);
        ASSERT_EQ(s.ByteOffsetOfChar(index), Make(m).ByteOffsetOfChar(index)) << "step " << step;
        int offset = pick(int(m.size()) + 2);
        ASSERT_EQ(s.CharIndexOfByte(offset), Make(m).CharIndexOfByte(offset)) << "step " << step;
    }
    // Into an empty String a String is shared, not copied: a fresh one, and one emptied
    // after it held text (it keeps a block of its own).
    String big = Make(std::string(1000, 'b'));
    String empty;
    empty.Insert(0, big);
    EXPECT_EQ(empty.CStr(), big.CStr());
    String emptied = Make("typed");
    // Leaves a block of length 0, unlike the String above that never had one. Insert must treat
    // both as empty and share.
    emptied.Remove(0, emptied.Length());
    emptied.Insert(0, big);
    EXPECT_EQ(emptied.CStr(), big.CStr());
}

// Threads copy, edit and drop copies of Strings that share blocks. The sanitizer build
// reports any block freed early or twice.
TEST(String, SharedBlocksAcrossThreads) {
    constexpr int kSources = 8;
    constexpr int kThreads = 8;
    std::vector<String> sources;
    std::vector<std::string> texts;
    for (int i = 0; i < kSources; ++i) {
        texts.push_back("source \xC3\xA9 number " + std::to_string(i));
        sources.push_back(Make(texts.back()));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own generator, seeded by its number, so the sequences differ
            // without being shared between threads.
            std::mt19937 rng{unsigned(t)};
            String held[4];
            for (int i = 0; i < 20000; ++i) {
                int k = int(rng() % kSources);
                // The sources themselves are only read while the threads run. What the threads
                // contend for is the holder count of the shared blocks.
                String copy = sources[size_t(k)];
                // Several threads may ask for the hash of one block at the same moment, and each
                // must get the right value. The accented letter has two bytes, so there is one
                // character fewer than bytes.
                if (copy.Hash() != Hash::Data(texts[size_t(k)].data(), texts[size_t(k)].size()) ||
                    copy.CharCount() != i32(texts[size_t(k)].size()) - 1)
                    ++failures;
                // The slots keep blocks alive across rounds, so holders are dropped at varying
                // times and in varying order.
                String& slot = held[rng() % 4];
                switch (rng() % 4) {
                case 0:
                    slot = copy;
                    break;
                case 1:
                    copy.AppendChar('x');
                    slot = copy;
                    break;
                case 2:
                    slot.Clear();
                    break;
                case 3:
                    copy.Replace("number", "#");
                    if (Std(copy).find('#') == std::string::npos)
                        ++failures;
                    slot = static_cast<String&&>(copy);
                    break;
                }
            }
        });
    }
    // Joining comes before the checks: by then each thread has destroyed its copies, and nothing
    // changes the counts any more.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kSources; ++i) {
        EXPECT_EQ(Std(sources[size_t(i)]), texts[size_t(i)]);
        // With the threads' copies gone, one holder must be left. A holder that was counted but
        // never released would show up here.
        EXPECT_TRUE(sources[size_t(i)].IsUnique());
    }
}
