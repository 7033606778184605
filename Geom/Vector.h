#pragma once

#include <math.h>

#include "Geom/Real.h"

// The vector value types: Vec2, Vec3, Vec4 (floats), DVec2, DVec3, DVec4 (doubles) and
// IVec2 (ints). Plain structures of their components in order, copied by value; a default-
// constructed vector is uninitialised. They carry no invariant: zero, denormal and NaN
// components are kept as they are.
//
// Conventions of the whole module: vectors are row vectors (p' = p * M, the translation of
// an affine matrix in its last row, A * B applies A first); angles are in degrees at every
// interface; a Vec4 doubles as a sphere (x, y, z the centre, w the radius).
//
// Read and Write move the components in order as raw little-endian values, one stream
// call each; they return true only when every call moved the full size, and a failed read
// leaves the later components as they were.
namespace Geom {

template <class T>
struct TVec2;
template <class T>
struct TVec3;
template <class T>
struct TVec4;
template <class T>
struct TMat2;
template <class T>
struct TMat3;
struct Box3;

template <class T>
struct TVec2 {
    T x, y;

    TVec2() = default;
    constexpr TVec2(T x_, T y_) : x(x_), y(y_) {}

    static TVec2 FromArray(const T* v) { return TVec2(v[0], v[1]); }
    static TVec2 FromDVec2(const TVec2<double>& v)
        requires IsFloat<T>
    {
        return TVec2(float(v.x), float(v.y));
    }
    static TVec2 FromVec2(const TVec2<float>& v)
        requires IsDouble<T>
    {
        return TVec2(v.x, v.y);
    }

    // (value, x, y) for index 0, (x, value, y) for 1, (x, y, value) for any other index.
    TVec3<T> InsertComponent(i32 index, T value) const;

    // this = this * m (row vector); defined with the matrices.
    inline void MulMat2(const TMat2<T>& m)
        requires IsFloat<T>;
    inline void MulDMat2(const TMat2<T>& m)
        requires IsDouble<T>;

    u32 Hash() const { return Detail::HashScalars<T, 2>(&x); }
    bool Read(Stream& s) { return Detail::ReadScalars(s, &x, 2); }
    bool Write(Stream& s) const { return Detail::WriteScalars(s, &x, 2); }

    T& operator[](i32 i) { return (&x)[i]; }
    const T& operator[](i32 i) const { return (&x)[i]; }
    TVec2 operator+(const TVec2& o) const { return TVec2(x + o.x, y + o.y); }
    TVec2 operator-(const TVec2& o) const { return TVec2(x - o.x, y - o.y); }
    TVec2 operator-() const { return TVec2(-x, -y); }
    TVec2 operator*(T s) const { return TVec2(x * s, y * s); }
    TVec2 operator/(T s) const { return TVec2(x / s, y / s); }
    TVec2& operator+=(const TVec2& o) { return *this = *this + o; }
    TVec2& operator-=(const TVec2& o) { return *this = *this - o; }
    TVec2& operator*=(T s) { return *this = *this * s; }
    // Exact comparison of every component.
    bool operator==(const TVec2& o) const { return x == o.x && y == o.y; }
    T Dot(const TVec2& o) const { return x * o.x + y * o.y; }
    T LengthSquared() const { return Dot(*this); }
    T Length() const { return sqrt(LengthSquared()); }
};

template <class T>
struct TVec3 {
    T x, y, z;

    TVec3() = default;
    constexpr TVec3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

    static TVec3 FromArray(const T* v) { return TVec3(v[0], v[1], v[2]); }
    static TVec3 FromDVec3(const TVec3<double>& v)
        requires IsFloat<T>
    {
        return TVec3(float(v.x), float(v.y), float(v.z));
    }
    static TVec3 FromVec3(const TVec3<float>& v)
        requires IsDouble<T>
    {
        return TVec3(v.x, v.y, v.z);
    }

    // (y, z) for index 0, (x, z) for 1, (x, y) for any other index.
    TVec2<T> DropComponent(i32 index) const;
    // (yaw, pitch, 0) in degrees: yaw about z from +x, pitch up from the xy plane. The zero
    // vector gives (0, 0, 0).
    TVec3 ToAngles() const;

    // this = this * m (row vector); defined with the matrices.
    inline void MulMat3(const TMat3<T>& m)
        requires IsFloat<T>;
    inline void MulDMat3(const TMat3<T>& m)
        requires IsDouble<T>;

    u32 Hash() const { return Detail::HashScalars<T, 3>(&x); }
    bool Read(Stream& s) { return Detail::ReadScalars(s, &x, 3); }
    bool Write(Stream& s) const { return Detail::WriteScalars(s, &x, 3); }

    T& operator[](i32 i) { return (&x)[i]; }
    const T& operator[](i32 i) const { return (&x)[i]; }
    TVec3 operator+(const TVec3& o) const { return TVec3(x + o.x, y + o.y, z + o.z); }
    TVec3 operator-(const TVec3& o) const { return TVec3(x - o.x, y - o.y, z - o.z); }
    TVec3 operator-() const { return TVec3(-x, -y, -z); }
    TVec3 operator*(T s) const { return TVec3(x * s, y * s, z * s); }
    TVec3 operator/(T s) const { return TVec3(x / s, y / s, z / s); }
    TVec3& operator+=(const TVec3& o) { return *this = *this + o; }
    TVec3& operator-=(const TVec3& o) { return *this = *this - o; }
    TVec3& operator*=(T s) { return *this = *this * s; }
    bool operator==(const TVec3& o) const { return x == o.x && y == o.y && z == o.z; }
    T Dot(const TVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    TVec3 Cross(const TVec3& o) const { return TVec3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x); }
    T LengthSquared() const { return Dot(*this); }
    T Length() const { return sqrt(LengthSquared()); }
};

template <class T>
struct TVec4 {
    T x, y, z, w;

    TVec4() = default;
    constexpr TVec4(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr TVec4(const TVec3<T>& v, T w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    static TVec4 FromDVec4(const TVec4<double>& v)
        requires IsFloat<T>
    {
        return TVec4(float(v.x), float(v.y), float(v.z), float(v.w));
    }
    static TVec4 FromVec4(const TVec4<float>& v)
        requires IsDouble<T>
    {
        return TVec4(v.x, v.y, v.z, v.w);
    }

    // Divides x, y, z by their length unless it is 0; w is never touched.
    void Normalize3();
    // (x, y, z) / length (by 1 for the zero length), w as it is.
    TVec4 Normalized3() const;

    // The box of the sphere (centre x, y, z, radius w); a negative radius still gives an
    // ordered box. Defined with the boxes.
    inline Box3 SphereBounds() const
        requires IsFloat<T>;

    u32 Hash() const { return Detail::HashScalars<T, 4>(&x); }
    bool Read(Stream& s) { return Detail::ReadScalars(s, &x, 4); }
    bool Write(Stream& s) const { return Detail::WriteScalars(s, &x, 4); }

    TVec3<T> Xyz() const { return TVec3<T>(x, y, z); }
    T& operator[](i32 i) { return (&x)[i]; }
    const T& operator[](i32 i) const { return (&x)[i]; }
    TVec4 operator+(const TVec4& o) const { return TVec4(x + o.x, y + o.y, z + o.z, w + o.w); }
    TVec4 operator-(const TVec4& o) const { return TVec4(x - o.x, y - o.y, z - o.z, w - o.w); }
    TVec4 operator*(T s) const { return TVec4(x * s, y * s, z * s, w * s); }
    bool operator==(const TVec4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    T Dot(const TVec4& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
};

struct IVec2 {
    i32 x, y;

    IVec2() = default;
    constexpr IVec2(i32 x_, i32 y_) : x(x_), y(y_) {}

    // The raw bytes of both integers.
    u32 Hash() const { return Hash::Data(&x, 8); }
    bool Read(Stream& s) { return Detail::ReadScalars(s, &x, 2); }
    bool Write(Stream& s) const { return Detail::WriteScalars(s, &x, 2); }
    bool operator==(const IVec2& o) const { return x == o.x && y == o.y; }
};

namespace Detail {
// Precision conversion: double to float rounds, float to double is exact.
template <class To, class From>
TVec2<To> Cast(const TVec2<From>& v) {
    return TVec2<To>(To(v.x), To(v.y));
}
template <class To, class From>
TVec3<To> Cast(const TVec3<From>& v) {
    return TVec3<To>(To(v.x), To(v.y), To(v.z));
}
template <class To, class From>
TVec4<To> Cast(const TVec4<From>& v) {
    return TVec4<To>(To(v.x), To(v.y), To(v.z), To(v.w));
}
}  // namespace Detail

using Vec2 = TVec2<float>;
using Vec3 = TVec3<float>;
using Vec4 = TVec4<float>;
using DVec2 = TVec2<double>;
using DVec3 = TVec3<double>;
using DVec4 = TVec4<double>;

static_assert(sizeof(Vec3) == 12 && sizeof(DVec4) == 32 && sizeof(IVec2) == 8);

extern template struct TVec2<float>;
extern template struct TVec2<double>;
extern template struct TVec3<float>;
extern template struct TVec3<double>;
extern template struct TVec4<float>;
extern template struct TVec4<double>;

}  // namespace Geom
