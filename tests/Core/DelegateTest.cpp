/*
 * Exercises delegates bound to methods, to plain functions and to closures, and checks who owns
 * what after each copy, rebind and reset. A method delegate stores the object's address and names
 * itself as holder, while functions and closures live in a reference-counted wrapper that copies
 * share. The tests observe this from outside: through reference counts, through the number of live
 * objects in the wrapper pools compared with a baseline taken earlier, and through counters in the
 * captured objects. Return values differ per function or override, so a result tells which code
 * ran.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/RefCounted.h"
#include "Core/String.h"
#include "Counted.h"

namespace {

// The count is read from a StringBlock header lying directly before the characters, so this helper
// depends on that layout of String.
u32 StringRefs(const String& s) { return reinterpret_cast<const StringBlock*>(s.CStr() - sizeof(StringBlock))->refCount; }

// Returned in two registers, and in memory: both must survive the call thunks.
struct Pair {
    u64 a, b;
};
struct Big {
    u64 v[6];
};

struct Animal {
    int legs = 4;
    virtual ~Animal() = default;
    virtual int Speak(int x) { return 1000 + x; }
    int Legs() const { return legs; }
    String Name(const String& prefix) { return prefix + "animal"; }
};

// The base adds 1000 and this override 2000, so the result alone shows which body a call reached.
struct Dog : Animal {
    int Speak(int x) override { return 2000 + x; }
};

// A method of the second base reached through a derived object needs a this-adjustment;
// a virtual one also needs the second base's table.
struct Tagged {
    u64 tag = 77;
    virtual ~Tagged() = default;
    virtual u64 Tag(u64 add) { return tag + add; }
    u64 PlainTag() { return tag; }
};
struct TaggedDog : Dog, Tagged {
    // Doubling the tag separates this override from the base: with tag 5 and add 1 it gives 11,
    // where Tagged::Tag would give 6.
    u64 Tag(u64 add) override { return tag * 2 + add; }
    Pair MakePair(u64 x) { return {x, tag}; }
    Big MakeBig(u64 x) {
        Big b{};
        for (u64 i = 0; i < 6; ++i)
            b.v[i] = x + i + tag;
        return b;
    }
};

int s_lastFree = 0;
int FreeFunction(int x) {
    s_lastFree = x;
    return x * 3;
}
int OtherFreeFunction(int x) { return x; }

struct Captured : RefCounted {
    static inline int s_destroyed = 0;
    ~Captured() override { ++s_destroyed; }
};

u64 FuncWrappersLive() { return DelegateDetail::FuncWrapperPool().LiveObjects(); }

// The argument serves only to deduce the closure's type, since a lambda's type has no name that a
// caller could write.
template <class Sig, class Closure>
u64 LambdasLive(const Closure&) {
    return LambdaWrapper<Closure, Sig>::GetPool().LiveObjects();
}

}  // namespace

TEST(Delegate, LayoutIsFourWords) {
    static_assert(sizeof(Delegate<int(int)>) == 4 * sizeof(void*));
    Dog dog;
    Delegate<int(int)> d(&dog, &Dog::Speak);
    // Copying the bytes out lets the test look at the private words without reading the object
    // through a pointer of another type.
    const void* words[4];
    memcpy(words, &d, sizeof(words));
    // method, adjustment, target, holder
    EXPECT_EQ(u64(words[0]), d.GetMethod().code);
    EXPECT_EQ(words[1], nullptr);
    EXPECT_EQ(words[2], &dog);
    EXPECT_EQ(words[3], &d);
    // A virtual method is stored as 1 + its slot offset.
    EXPECT_EQ(d.GetMethod().code & 1, 1u);
}

TEST(Delegate, EmptyDoesNothing) {
    Delegate<void()> v;
    Delegate<int(int)> i;
    Delegate<String(const String&)> s;
    Delegate<Pair(u64)> p;
    EXPECT_FALSE(v.IsSet());
    EXPECT_EQ(v.GetHolder(), nullptr);
    // An empty delegate has itself as target and no holder. Calling it is allowed and yields a
    // zero or empty result of the return type, as the checks below show for an integer, a string
    // and a struct.
    EXPECT_EQ(v.GetTarget(), &v);
    v();
    EXPECT_EQ(i(5), 0);
    EXPECT_TRUE(s(String("x")).IsEmpty());
    Pair r = p(9);
    EXPECT_EQ(r.a, 0u);
    EXPECT_EQ(r.b, 0u);
}

TEST(Delegate, MethodsPlainConstVirtualAndAdjusted) {
    TaggedDog td;
    td.tag = 5;
    td.legs = 3;

    Delegate<int(int)> speak(static_cast<Animal*>(&td), &Animal::Speak);
    EXPECT_EQ(speak(1), 2001) << "virtual call reaches the dynamic type's override";

    Delegate<int()> legs(&td, &Animal::Legs);
    EXPECT_EQ(legs(), 3);

    Delegate<String(const String&)> name(&td, &Animal::Name);
    EXPECT_STREQ(name(String("big ")).CStr(), "big animal");

    // Second base: the stored adjustment moves the target to the Tagged sub-object.
    Delegate<u64(u64)> tag(&td, &Tagged::Tag);
    EXPECT_NE(tag.GetMethod().adjustment, 0);
    // 11 is 5 * 2 + 1: the call both reached the override in TaggedDog and read the right tag.
    EXPECT_EQ(tag(1), 11u);
    Delegate<u64()> plainTag(&td, &Tagged::PlainTag);
    // PlainTag is not virtual, so only the adjusted object pointer leads it to the tag;
    // unadjusted, it would read bytes of the Dog part.
    EXPECT_EQ(plainTag(), 5u);
    // Bound through a Tagged pointer instead: no adjustment, same result.
    Delegate<u64(u64)> tag2(static_cast<Tagged*>(&td), &Tagged::Tag);
    EXPECT_EQ(tag2(1), 11u);

    Delegate<Pair(u64)> pair(&td, &TaggedDog::MakePair);
    Pair p = pair(8);
    EXPECT_EQ(p.a, 8u);
    EXPECT_EQ(p.b, 5u);
    Delegate<Big(u64)> big(&td, &TaggedDog::MakeBig);
    Big b = big(100);
    // Each element is 100 + i plus the tag 5, so a result misplaced in memory shows up in some
    // element.
    for (u64 i = 0; i < 6; ++i)
        EXPECT_EQ(b.v[i], 105 + i);

    Animal plain;
    speak.Bind(&plain, &Animal::Speak);
    EXPECT_EQ(speak(1), 1001);
}

TEST(Delegate, BindNullMakesEmptyAndReleases) {
    Dog dog;
    // Pool counts are compared with this baseline, so the test does not rely on the pool being
    // empty when it starts.
    u64 before = FuncWrappersLive();
    Delegate<int(int)> d(&FreeFunction);
    EXPECT_EQ(FuncWrappersLive(), before + 1);
    // Binding a null object over a function delegate has to give the wrapper back as well as clear
    // the target, hence the pool check below.
    d.Bind(static_cast<Dog*>(nullptr), &Dog::Speak);
    EXPECT_FALSE(d.IsSet());
    EXPECT_EQ(d.GetTarget(), &d);
    EXPECT_EQ(FuncWrappersLive(), before);
    EXPECT_EQ(d(4), 0);

    // The same step from a bound method, where there is no wrapper to release.
    d.Bind(&dog, &Dog::Speak);
    d.Bind(static_cast<Dog*>(nullptr), &Dog::Speak);
    EXPECT_FALSE(d.IsSet());

    // The cast gives the null the function pointer type, so that this goes through the assignment
    // from a function.
    d = static_cast<int (*)(int)>(nullptr);
    EXPECT_FALSE(d.IsSet());
    EXPECT_EQ(FuncWrappersLive(), before);
}

TEST(Delegate, CopiesOfBoundAndEmptyPointAtThemselves) {
    Dog dog;
    // The source is on the heap so that it can be deleted while the copy lives on. A copy that
    // still named the source as holder or target would then be left with a dead address.
    auto* src = new Delegate<int(int)>(&dog, &Dog::Speak);
    Delegate<int(int)> copy(*src);
    EXPECT_EQ(copy.GetHolder(), &copy);
    EXPECT_EQ(copy.GetTarget(), &dog);
    // The two have different holders, each its own address, so equality cannot be a plain
    // comparison of all four words.
    EXPECT_TRUE(copy == *src);
    delete src;
    EXPECT_EQ(copy(2), 2002);

    Delegate<int(int)> empty;
    Delegate<int(int)> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.GetTarget(), &emptyCopy);
    EXPECT_EQ(emptyCopy.GetHolder(), nullptr);
    Delegate<int(int)> assigned(&dog, &Dog::Speak);
    assigned = empty;
    EXPECT_FALSE(assigned.IsSet());
    // The target must be the assigned delegate's own address, not that of the empty one it was
    // copied from.
    EXPECT_EQ(assigned.GetTarget(), &assigned);
    EXPECT_EQ(assigned(1), 0);
}

TEST(Delegate, Equality) {
    Dog a, b;
    Delegate<int(int)> da(&a, &Dog::Speak);
    Delegate<int(int)> da2(&a, &Dog::Speak);
    Delegate<int(int)> db(&b, &Dog::Speak);
    Delegate<int(int)> dBase(&a, &Animal::Speak);
    EXPECT_TRUE(da == da2);
    EXPECT_FALSE(da == db);
    EXPECT_TRUE(da == dBase) << "the same virtual slot";

    Delegate<int(int)> f1(&FreeFunction);
    Delegate<int(int)> f2(&FreeFunction);
    Delegate<int(int)> f1copy(f1);
    EXPECT_FALSE(f1 == f2) << "owning delegates are equal only when they share a wrapper";
    EXPECT_TRUE(f1 == f1copy);
}

TEST(Delegate, FunctionWrapperSharedAndReturnedOnce) {
    u64 before = FuncWrappersLive();
    {
        Delegate<int(int)> d(&FreeFunction);
        EXPECT_TRUE(d.IsSet());
        // A plain pointer adds nothing to the counts checked below, but it may be used only while
        // some delegate still holds the wrapper.
        RefCounted* w = d.GetWrapper();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(d.GetTarget(), w);
        EXPECT_EQ(d.GetMethod().adjustment, 0);
        EXPECT_EQ(w->StrongCount(), 1u);
        EXPECT_EQ(d(7), 21);
        EXPECT_EQ(s_lastFree, 7);
        EXPECT_EQ(FuncWrappersLive(), before + 1);
        {
            Delegate<int(int)> c(d);
            EXPECT_EQ(c.GetWrapper(), w);
            EXPECT_EQ(w->StrongCount(), 2u);
            EXPECT_EQ(c(2), 6);
            Delegate<int(int)> e;
            e = c;
            // The three owners are d, c and e; the last two go at the end of this block, which
            // brings the count back to 1.
            EXPECT_EQ(w->StrongCount(), 3u);
            e = e;
            EXPECT_EQ(w->StrongCount(), 3u) << "self-assignment keeps the count";
        }
        EXPECT_EQ(w->StrongCount(), 1u);
        // Rebinding releases the old wrapper before the new one exists.
        d = &OtherFreeFunction;
        EXPECT_EQ(FuncWrappersLive(), before + 1);
        EXPECT_EQ(d(9), 9);
        d.Reset();
        EXPECT_EQ(FuncWrappersLive(), before);
        EXPECT_FALSE(d.IsSet());
    }
    // The delegate was already reset, so its destructor must not return a wrapper a second time.
    EXPECT_EQ(FuncWrappersLive(), before);
}

TEST(Delegate, AssignFromInsideItsOwnClosure) {
    // A continuation kept in the closure replaces the closure's own delegate: the source
    // dies with the wrapper that the assignment releases.
    struct Step {
        Delegate<int(int)> next;
        int operator()(int x) { return next(x) + 1; }
    };
    Delegate<int(int)> next(&FreeFunction);
    Delegate<int(int)> d{Step{next}};
    // This leaves the copy inside the closure as the only owner of the function's wrapper, so the
    // later count of 1 is exact.
    next.Reset();
    auto* wrapper = static_cast<LambdaWrapper<Step, int(int)>*>(d.GetWrapper());
    ASSERT_NE(wrapper, nullptr);
    const Delegate<int(int)>& inner = wrapper->GetClosure().next;
    // Fetched before the assignment, because the reference inner points into the closure and is
    // dead once d has released its old wrapper.
    RefCounted* innerWrapper = inner.GetWrapper();
    d = inner;
    EXPECT_EQ(d.GetWrapper(), innerWrapper);
    EXPECT_EQ(innerWrapper->StrongCount(), 1u);
    // FreeFunction gives 4 * 3 = 12; had d still run the Step closure, the result would be 13.
    EXPECT_EQ(d(4), 12);
    // The same for a bound source inside the closure.
    Dog dog;
    Delegate<int(int)> bound(&dog, &Dog::Speak);
    d = Step{bound};
    d = static_cast<LambdaWrapper<Step, int(int)>*>(d.GetWrapper())->GetClosure().next;
    // The source held its own address, inside a closure that is now destroyed, so the assignment
    // must have put in d's address instead.
    EXPECT_EQ(d.GetHolder(), &d);
    EXPECT_EQ(d.GetTarget(), &dog);
    EXPECT_EQ(d(2), bound(2));
}

TEST(Delegate, ClosureCapturesAreCopiedAndReleased) {
    Captured::s_destroyed = 0;
    Counted::Reset();
    RefPtr<Captured> shared(new Captured);
    String text = String::FromFormat("captured %d", 1);
    ASSERT_EQ(StringRefs(text), 1u);
    {
        Counted counted(5);
        // Capturing by value takes one more reference to the shared object and one to the string's
        // block, which makes two of each with the locals.
        auto body = [shared, text, counted](int x) { return x + counted.value + i32(shared->StrongCount()) + text.Length(); };
        EXPECT_EQ(shared->StrongCount(), 2u);
        EXPECT_EQ(StringRefs(text), 2u);
        u64 before = LambdasLive<int(int)>(body);

        Delegate<int(int)> d(body);
        EXPECT_EQ(LambdasLive<int(int)>(body), before + 1);
        EXPECT_EQ(shared->StrongCount(), 3u) << "the wrapper holds its own reference";
        EXPECT_EQ(StringRefs(text), 3u);
        // The terms are the argument 1, the counted value 5, the three references held by shared,
        // body and the wrapper, and the ten characters of "captured 1".
        EXPECT_EQ(d(1), 1 + 5 + 3 + 10);
        {
            Delegate<int(int)> c(d);
            EXPECT_EQ(d.GetWrapper()->StrongCount(), 2u);
            EXPECT_EQ(shared->StrongCount(), 3u) << "copies share the wrapper, not the captures";
        }
        d.Reset();
        EXPECT_EQ(LambdasLive<int(int)>(body), before);
        EXPECT_EQ(shared->StrongCount(), 2u);
        EXPECT_EQ(StringRefs(text), 2u);
    }
    // The local, the captures in body and those in the wrapper have all ended with the block.
    EXPECT_EQ(Counted::s_live, 0);
    EXPECT_EQ(Counted::s_errors, 0) << "captures destroyed exactly once";
    EXPECT_EQ(shared->StrongCount(), 1u);
    EXPECT_EQ(StringRefs(text), 1u);
    // The outer pointer still holds the object, so a destruction here would mean that one
    // reference too many was dropped.
    EXPECT_EQ(Captured::s_destroyed, 0);
}

TEST(Delegate, ClosureMovedInAndStatePersists) {
    RefPtr<Captured> shared(new Captured);
    int calls = 0;
    Delegate<int()> d;
    {
        RefPtr<Captured> local = shared;
        d = [local = static_cast<RefPtr<Captured>&&>(local), n = 0, &calls]() mutable {
            ++calls;
            return ++n;
        };
        // The two references are shared and the capture in the wrapper; local gave its own up when
        // it was moved from.
        EXPECT_EQ(shared->StrongCount(), 2u) << "an rvalue closure moves its captures in";
    }
    Delegate<int()> copy(d);
    EXPECT_EQ(d(), 1);
    // The counter n lives in the shared wrapper, so a call through either delegate advances it:
    // the first returns 1, the second 2.
    EXPECT_EQ(copy(), 2) << "copies share one closure";
    EXPECT_EQ(calls, 2);
    d.Reset();
    copy.Reset();
    EXPECT_EQ(shared->StrongCount(), 1u);
}

TEST(Delegate, ClosureReturningDiscardedAndDelegateCaptures) {
    int hits = 0;
    Delegate<void()> inner([&hits] { ++hits; });
    Delegate<void()> outer([inner]() { inner(); });
    // The capture in outer is a copy of the delegate, which shares the wrapper of inner; resetting
    // outer drops that reference again.
    EXPECT_EQ(inner.GetWrapper()->StrongCount(), 2u);
    outer();
    outer();
    EXPECT_EQ(hits, 2);
    outer.Reset();
    EXPECT_EQ(inner.GetWrapper()->StrongCount(), 1u);

    // A void delegate may hold a closure with a result.
    Delegate<void(int)> ignoring([&hits](int x) { return hits += x; });
    ignoring(10);
    // The two earlier calls left hits at 2, and the argument adds 10. The closure's own result is
    // dropped.
    EXPECT_EQ(hits, 12);
}

TEST(Delegate, SharedWrapperReleasedAcrossThreads) {
    Counted::Reset();
    u64 before;
    {
        Counted payload(3);
        auto body = [payload]() { return payload.value; };
        before = LambdasLive<int()>(body);
        Delegate<int()> d(body);
        std::vector<std::thread> threads;
        // Each thread gets its own delegate to copy from and reset, so the threads contend only
        // for the reference count of the one wrapper.
        std::vector<Delegate<int()>> copies(8, d);
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&copies, t] {
                for (int i = 0; i < 2000; ++i) {
                    Delegate<int()> c(copies[t]);
                    if (c() != 3)
                        ADD_FAILURE();
                }
                copies[t].Reset();
            });
        }
        for (auto& th : threads)
            th.join();
        // With the threads joined and their copies reset, only d is left; a lost update of the
        // count would show here or as a wrapper freed too early.
        EXPECT_EQ(d.GetWrapper()->StrongCount(), 1u);
        EXPECT_EQ(LambdasLive<int()>(body), before + 1);
    }
    // Payload, the capture in body and the capture in the wrapper are all gone by now, each
    // destroyed once.
    EXPECT_EQ(Counted::s_live, 0);
    EXPECT_EQ(Counted::s_errors, 0);
}

TEST(Delegate, ArrayRelocationKeepsSelfReferences) {
    Dog dog;
    // Bound and empty delegates store their own address. If the array moved them as plain bytes
    // while growing, they would go on pointing at the old storage, so the loop mixes both kinds
    // with closures.
    Array<Delegate<int(int)>> list;
    for (int i = 0; i < 40; ++i) {
        if (i % 3 == 0)
            list.PushBack(Delegate<int(int)>(&dog, &Dog::Speak));
        else if (i % 3 == 1)
            list.PushBack(Delegate<int(int)>([i](int x) { return x + i; }));
        else
            list.PushBack(Delegate<int(int)>());
    }
    for (int i = 0; i < 40; ++i) {
        Delegate<int(int)>& d = list[i];
        if (i % 3 == 0) {
            EXPECT_EQ(d.GetHolder(), &d);
            EXPECT_EQ(d(1), 2001);
        } else if (i % 3 == 1) {
            // A count of 1 shows that neither the temporary pushed in nor an earlier place in the
            // array kept a reference.
            EXPECT_EQ(d.GetWrapper()->StrongCount(), 1u);
            EXPECT_EQ(d(1), 1 + i);
        } else {
            EXPECT_EQ(d.GetTarget(), &d);
            EXPECT_EQ(d(1), 0);
        }
    }
}
