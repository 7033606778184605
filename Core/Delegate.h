#pragma once

#include <string.h>

#include <new>
#include <type_traits>
#include <utility>

#include "Core/Pool.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"

template <class Signature>
class Delegate;
template <class Signature>
class FuncWrapper;
template <class Closure, class Signature>
class LambdaWrapper;

namespace DelegateDetail {

// Every bound method is called through one member-function reference type of this
// stand-in class, so that the compiler does the this-adjustment and the virtual dispatch.
class Target {};

template <class R, class... Args>
using Method = R (Target::*)(Args...);

// A member-function reference as stored: the code address, or 1 + the byte offset of the
// slot in the object's table of virtual operations (odd); then the this-adjustment.
struct MethodWords {
    uptr code;
    intptr_t adjustment;

    bool operator==(const MethodWords& o) const { return code == o.code && adjustment == o.adjustment; }
};

template <class M>
TS_FORCEINLINE MethodWords ToWords(M method) {
    static_assert(sizeof(M) == sizeof(MethodWords), "member-function reference of two words");
    MethodWords w;
    memcpy(&w, &method, sizeof(w));
    return w;
}

// The "FuncWrapper" pool shared by every signature (16 per chunk, alignment 8).
Pool& FuncWrapperPool();

// A class-type callable (a lambda or a function object) that is not the delegate itself.
template <class F, class D, class... Args>
inline constexpr bool kIsClosure = std::is_class_v<std::remove_cvref_t<F>> &&
                                   !std::is_same_v<std::remove_cvref_t<F>, D> &&
                                   std::is_invocable_v<std::remove_cvref_t<F>&, Args...>;

}  // namespace DelegateDetail

// A reference-counted plain function pointer, from the "FuncWrapper" pool.
template <class R, class... Args>
class FuncWrapper<R(Args...)> : public RefCounted {
public:
    using Function = R (*)(Args...);
    static constexpr u32 kAlignment = 8;

    explicit FuncWrapper(Function function) : m_function(function) {}

    // The call thunk: invoked with the wrapper as its object.
    R Call(Args... args) { return m_function(std::forward<Args>(args)...); }

    DeallocateFn GetDeallocator() const override { return &PoolDeallocate<kAlignment>; }
    static void operator delete(void* object) { Pool::Free(object, kAlignment); }

    // Strong count 1.
    static FuncWrapper* Create(Function function) {
        void* memory = DelegateDetail::FuncWrapperPool().AllocOrEnd("FuncWrapper");
        FuncWrapper* wrapper = ::new (memory) FuncWrapper(function);
        wrapper->AddRef();
        return wrapper;
    }

private:
    Function m_function;
};

// A reference-counted copy of one closure; one wrapper type, thunk and "LambdaWrapper"
// pool (64 per chunk) per closure type. Destroying the wrapper destroys the captured
// values.
template <class Closure, class R, class... Args>
class LambdaWrapper<Closure, R(Args...)> : public RefCounted {
public:
    static constexpr u32 kAlignment = alignof(Closure) > 8 ? u32(alignof(Closure)) : 8u;

    template <class F>
    explicit LambdaWrapper(F&& closure) : m_closure(std::forward<F>(closure)) {}

    // The call thunk: invoked with the wrapper as its object.
    R Call(Args... args) {
        if constexpr (std::is_void_v<R>)
            m_closure(std::forward<Args>(args)...);
        else
            return m_closure(std::forward<Args>(args)...);
    }
    Closure& GetClosure() { return m_closure; }

    DeallocateFn GetDeallocator() const override { return &PoolDeallocate<kAlignment>; }
    static void operator delete(void* object) { Pool::Free(object, kAlignment); }

    static Pool& GetPool() {
        static Pool pool("LambdaWrapper", sizeof(LambdaWrapper), 64, kAlignment, 0);
        return pool;
    }

    // Strong count 1.
    template <class F>
    static LambdaWrapper* Create(F&& closure) {
        void* memory = GetPool().AllocOrEnd("LambdaWrapper");
        LambdaWrapper* wrapper = ::new (memory) LambdaWrapper(std::forward<F>(closure));
        wrapper->AddRef();
        return wrapper;
    }

private:
    Closure m_closure;
};

// The engine's callable value, four words: method, adjustment, target, holder.
//  - empty:  holder null; the method is NoOp called on the delegate itself.
//  - bound:  holder is the delegate itself; target is an object the delegate does not own.
//  - owning: holder = target = a FuncWrapper or LambdaWrapper the delegate holds one strong
//            reference to; copies share it and the last one returns it to its pool.
// Copies of empty and bound delegates never point back into the delegate they came from.
// Wrapper counts are atomic, so copies may die on different threads; one delegate value is
// not synchronised.
template <class R, class... Args>
class Delegate<R(Args...)> {
public:
    using Signature = R(Args...);
    using Function = R (*)(Args...);

    Delegate() {
        ZeroInit();
        BindEmpty();
    }
    Delegate(const Delegate& o) {
        ZeroInit();
        Assign(o);
    }
    // A plain function (owning, through a FuncWrapper); null gives an empty delegate.
    Delegate(Function function) {
        ZeroInit();
        BindFunction(function);
    }
    // A closure (owning, through a LambdaWrapper holding a copy of it).
    template <class F, class = std::enable_if_t<DelegateDetail::kIsClosure<F, Delegate, Args...>>>
    Delegate(F&& closure) {
        ZeroInit();
        BindLambda(std::forward<F>(closure));
    }
    // A method of an object the delegate does not own.
    template <class T, class C>
    Delegate(T* object, R (C::*method)(Args...)) {
        ZeroInit();
        Bind(object, method);
    }
    template <class T, class C>
    Delegate(const T* object, R (C::*method)(Args...) const) {
        ZeroInit();
        Bind(object, method);
    }
    ~Delegate() { Destroy(); }

    Delegate& operator=(const Delegate& o) {
        Assign(o);
        return *this;
    }
    Delegate& operator=(Function function) {
        BindFunction(function);
        return *this;
    }
    template <class F, class = std::enable_if_t<DelegateDetail::kIsClosure<F, Delegate, Args...>>>
    Delegate& operator=(F&& closure) {
        BindLambda(std::forward<F>(closure));
        return *this;
    }

    // Binds a method (plain or virtual, of T or of a base of T) of an object the delegate
    // does not own. A null object makes the delegate empty.
    template <class T, class C>
    void Bind(T* object, R (C::*method)(Args...)) {
        R (T::*m)(Args...) = method;
        Bind(static_cast<void*>(object), DelegateDetail::ToWords(m));
    }
    template <class T, class C>
    void Bind(const T* object, R (C::*method)(Args...) const) {
        R (T::*m)(Args...) const = method;
        Bind(const_cast<void*>(static_cast<const void*>(object)), DelegateDetail::ToWords(m));
    }
    // The raw form: object, method word and this-adjustment as stored.
    void Bind(void* object, DelegateDetail::MethodWords method) {
        Destroy();
        if (!object) {
            BindEmpty();
            return;
        }
        m_method = method;
        m_target = object;
        m_holder = this;
    }

    // Owns a new FuncWrapper for the function; null gives an empty delegate.
    void BindFunction(Function function) {
        if (!function) {
            Reset();
            return;
        }
        // Releases what the delegate held; the placeholder object only has to be non-null.
        Bind(static_cast<void*>(&m_holder), DelegateDetail::ToWords(&FuncWrapper<Signature>::Call));
        FuncWrapper<Signature>* wrapper = FuncWrapper<Signature>::Create(function);
        m_holder = wrapper;
        m_target = wrapper;
    }

    // Owns a new LambdaWrapper holding a copy of the closure (moved from an rvalue).
    template <class F>
    void BindLambda(F&& closure) {
        using Wrapper = LambdaWrapper<std::remove_cvref_t<F>, Signature>;
        // The closure may live in what the delegate holds now: copy it out first.
        Wrapper* wrapper = Wrapper::Create(std::forward<F>(closure));
        Bind(static_cast<void*>(&m_holder), DelegateDetail::ToWords(&Wrapper::Call));
        m_holder = wrapper;
        m_target = wrapper;
    }

    // Back to empty, releasing a wrapper.
    void Reset() {
        Destroy();
        BindEmpty();
    }

    // object = target + adjustment; an odd method is looked up in the object's table of
    // virtual operations; the result is returned. An empty delegate does nothing.
    TS_FORCEINLINE R Invoke(Args... args) const {
        union {
            DelegateDetail::MethodWords words;
            DelegateDetail::Method<R, Args...> call;
        } m;
        m.words = m_method;
        return (static_cast<DelegateDetail::Target*>(m_target)->*m.call)(std::forward<Args>(args)...);
    }
    TS_FORCEINLINE R operator()(Args... args) const { return Invoke(std::forward<Args>(args)...); }

    // Set = not empty.
    bool IsSet() const { return m_holder != nullptr; }
    explicit operator bool() const { return IsSet(); }

    // Same method, adjustment and target; the holder is not compared, so owning delegates
    // are equal only when they share one wrapper.
    bool operator==(const Delegate& o) const { return m_method == o.m_method && m_target == o.m_target; }
    bool operator!=(const Delegate& o) const { return !(*this == o); }

    void* GetTarget() const { return m_target; }
    void* GetHolder() const { return m_holder; }
    // The wrapper of an owning delegate, else null.
    RefCounted* GetWrapper() const {
        return m_holder && m_holder != this ? static_cast<RefCounted*>(m_holder) : nullptr;
    }
    DelegateDetail::MethodWords GetMethod() const { return m_method; }

    // The empty delegate's method: returns at once; with a result, a value-initialised one.
    R NoOp(Args...) {
        if constexpr (!std::is_void_v<R>)
            return R();
    }

    friend void swap(Delegate& a, Delegate& b) {
        DelegateDetail::MethodWords method = a.m_method;
        void* target = a.m_target;
        void* holder = a.m_holder;
        a.m_method = b.m_method;
        a.m_target = b.m_target;
        a.m_holder = b.m_holder;
        b.m_method = method;
        b.m_target = target;
        b.m_holder = holder;
        a.Rehome(&b);
        b.Rehome(&a);
    }

private:
    void ZeroInit() {
        m_method = {0, 0};
        m_target = nullptr;
        m_holder = nullptr;
    }

    void BindEmpty() {
        m_method = DelegateDetail::ToWords(&Delegate::NoOp);
        m_target = this;
        m_holder = nullptr;
    }

    // The source is read (and its wrapper referenced) before this delegate lets go of
    // its own wrapper: the source may live inside that wrapper's closure.
    void Assign(const Delegate& o) {
        if (this == &o)
            return;
        DelegateDetail::MethodWords method = o.m_method;
        void* holder;
        if (!o.m_holder) {
            holder = nullptr;
        } else if (o.m_holder == &o) {
            holder = this;
        } else {
            static_cast<RefCounted*>(o.m_holder)->AddRef();
            holder = o.m_holder;
        }
        void* target;
        if (o.m_target == &o)
            target = this;
        else if (o.m_target == o.m_holder)
            target = holder;
        else
            target = o.m_target;
        Destroy();
        m_method = method;
        m_holder = holder;
        m_target = target;
    }

    // Releases an owned wrapper; holder becomes null.
    void Destroy() {
        void* holder = m_holder;
        m_holder = nullptr;
        if (holder && holder != this)
            static_cast<RefCounted*>(holder)->Release();
    }

    // After a byte move from `from`: references to the old self become this.
    void Rehome(const Delegate* from) {
        if (m_holder == from)
            m_holder = this;
        if (m_target == from)
            m_target = this;
    }

    DelegateDetail::MethodWords m_method;  // code word, then adjustment
    void* m_target;
    void* m_holder;
};

static_assert(sizeof(Delegate<void()>) == 4 * sizeof(void*), "a delegate is four words");
