#include <gtest/gtest.h>

#include "Core/HashMap.h"
#include "Image/Bitmap/Bitmap.h"

namespace {

// A weak reference keeps the block readable, so the tests can see when the pixels go.
Bitmap* Watched(i32 w, i32 h) {
    Bitmap* b = Bitmap::Create(w, h);
    b->AddWeakRef();
    return b;
}

TEST(Bitmap, LastStrongReleaseFreesPixelsAndLastWeakTheBlock) {
    Bitmap* b = Watched(4, 3);
    EXPECT_EQ(b->Pixels().Count(), 12);
    EXPECT_EQ(b->RowSpans().Count(), 3);
    b->AddRef();
    EXPECT_EQ(b->AddRef(), 2u);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_NE(b->Pixels().Data(), nullptr);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_FALSE(b->IsAlive());
    EXPECT_EQ(b->Pixels().Data(), nullptr);
    EXPECT_EQ(b->RowSpans().Data(), nullptr);
    EXPECT_EQ(b->WeakCount(), 1u);  // ours; the block goes with it (ASan checks the free)
    EXPECT_EQ(b->ReleaseWeak(), 0u);
}

TEST(Bitmap, MapEntriesReleaseTheirBitmaps) {
    Bitmap* a = Watched(8, 8);
    Bitmap* b = Watched(2, 2);
    Bitmap* c = Watched(1, 1);
    {
        HashMap<u32, BitmapRef> cache;
        cache.ValueAt(cache.FindOrInsert(1).index) = BitmapRef(a);
        cache.ValueAt(cache.FindOrInsert(2).index) = BitmapRef(b);
        cache.ValueAt(cache.FindOrInsert(3).index) = BitmapRef(a);  // shared by two entries
        for (u32 k = 10; k < 40; ++k)  // growth and rehash move the handles
            cache.ValueAt(cache.FindOrInsert(k).index) = BitmapRef(c);
        EXPECT_EQ(a->StrongCount(), 2u);
        EXPECT_EQ(b->StrongCount(), 1u);
        EXPECT_EQ(c->StrongCount(), 30u);

        EXPECT_TRUE(cache.Remove(2));
        EXPECT_FALSE(b->IsAlive());
        EXPECT_EQ(b->Pixels().Data(), nullptr);
        EXPECT_TRUE(cache.Remove(1));
        EXPECT_EQ(a->StrongCount(), 1u);
        EXPECT_NE(a->Pixels().Data(), nullptr);
        cache.RemoveAt(0);  // whatever sits at index 0 now
        EXPECT_EQ(a->StrongCount() + c->StrongCount(), 30u);
    }
    for (Bitmap* x : {a, b, c}) {
        EXPECT_FALSE(x->IsAlive());
        EXPECT_EQ(x->Pixels().Data(), nullptr);
        EXPECT_EQ(x->ReleaseWeak(), 0u);
    }
}

}  // namespace
