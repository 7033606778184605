#pragma once

#include "Geom/Mat4.h"

// Rotation quaternions, Quat (floats) and DQuat (doubles): vector part (x, y, z), scalar
// part w; the identity is (0, 0, 0, 1). Under the row-vector convention the matrix of a
// quaternion has the images of the x, y and z axes as its rows. Angles are in degrees.
//
// Compact forms (bit 0 the least significant): Pack32 puts the index of the largest
// component in bits 30-31 and the other three, divided by it, in 10-bit fields (bits 0-9,
// 10-19, 20-29); Pack64 the same in 16-bit fields at bits 14-29, 30-45, 46-61 with bits 0-13
// zero; Pack48 stores x, y, z as three 16-bit values and rebuilds w on unpacking. Values
// are rounded half away from zero and clamped to their field.
namespace Geom {

template <class T>
struct TQuat {
    T x, y, z, w;

    TQuat() = default;
    constexpr TQuat(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}

    static constexpr TQuat Identity() { return TQuat(0, 0, 0, 1); }
    static TQuat FromDQuat(const TQuat<double>& q)
        requires IsFloat<T>
    {
        return TQuat(float(q.x), float(q.y), float(q.z), float(q.w));
    }
    static TQuat FromQuat(const TQuat<float>& q)
        requires IsDouble<T>
    {
        return TQuat(q.x, q.y, q.z, q.w);
    }
    // The axis is normalised first (a zero axis stays zero).
    static TQuat FromAxisAngle(const TVec3<T>& axis, T degrees);
    // (axis sin h, cos h) with h = degrees / 2, the axis taken as it is.
    static TQuat FromUnitAxisAngle(const TVec3<T>& axis, T degrees);
    static TQuat FromMat3(const TMat3<T>& m);
    static TQuat FromMat4(const TMat4<T>& m);

    T LengthSquared() const { return x * x + y * y + z * z + w * w; }
    T Length() const { return sqrt(LengthSquared()); }
    T Dot(const TQuat& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    // Unchanged when the length is at most 1e-37 (1e-307 for doubles).
    TQuat& Normalize();
    // The rotation matrix; the quaternion is not normalised first.
    TMat3<T> ToMat3() const;
    // Angle in degrees and the unit axis (the vector part as it is when its length is 0).
    void ToAxisAngle(T& degrees, TVec3<T>& axis) const;
    // Normalised linear interpolation towards other along the shorter arc, in place.
    TQuat& Nlerp(const TQuat& other, T t);
    // One step of q += q (x) (omega, 0) / 2 for an angular step in the rotating frame; no
    // renormalisation.
    TQuat& Integrate(const TVec3<T>& omega);

    u32 Pack32() const;
    static TQuat Unpack32(u32 bits);
    void Pack48(u16 out[3]) const;
    static TQuat Unpack48(const u16 in[3]);
    u64 Pack64() const;
    static TQuat Unpack64(u64 bits);

    bool Read(Stream& s) { return Detail::ReadScalars(s, &x, 4); }
    bool Write(Stream& s) const { return Detail::WriteScalars(s, &x, 4); }

    T& operator[](i32 i) { return (&x)[i]; }
    const T& operator[](i32 i) const { return (&x)[i]; }
    bool operator==(const TQuat& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
};

using Quat = TQuat<float>;
using DQuat = TQuat<double>;

extern template struct TQuat<float>;
extern template struct TQuat<double>;

}  // namespace Geom
