/*
 * Converts quaternions to and from axis-angle, matrix and packed bit forms, and builds matrices
 * from Euler angles or from rotation, translation and scale. The quaternion is the hub: the matrix
 * builders go through ToMat3, and Decompose returns through FromMat3. Pack32 and Pack64 share the
 * smallest-three helpers and differ in field width, while Pack48 drops w. Most conversions rely on
 * unit-length input and do not normalise it themselves.
 */
#include "Geom/Quat.h"

namespace Geom {

namespace {

// Round half away from zero (by the sign bit, so -0 goes down), then clamp to [0, hi];
// NaN gives 0.
template <class T>
u32 RoundToField(T v, u32 hi) {
    // The negated test also catches NaN. Both limits lie one step outside [0, hi], so the cast to
    // i32 below stays in range; an out-of-range conversion is undefined.
    if (!(v >= T(-1)))
        v = T(-1);
    if (v > T(hi) + T(1))
        v = T(hi) + T(1);
    // With hi = 1023, 1023.6 becomes 1024 and is clamped to 1023, while -0.7 becomes -1 and gives
    // 0.
    i32 r = i32(signbit(v) ? v - T(0.5) : v + T(0.5));
    if (r < 0)
        return 0;
    return u32(r) > hi ? hi : u32(r);
}

// Index of the component of largest magnitude; ties go to the lower index.
template <class T>
i32 LargestComponent(const TQuat<T>& q) {
    T a[4] = {fabs(q.x), fabs(q.y), fabs(q.z), fabs(q.w)};
    for (i32 i = 0; i < 3; ++i) {
        bool largest = true;
        for (i32 j = 0; j < 4; ++j) {
            // Written as a negated >= so that a NaN in any component rules out x, y and z, and the
            // function falls through to 3.
            if (j != i && !(a[i] >= a[j]))
                largest = false;
        }
        if (largest)
            return i;
    }
    return 3;
}

// The three fields of the smallest-three forms, each (c / q_i + 1) * half.
template <class T>
i32 SmallestThree(const TQuat<T>& in, T half, u32 hi, u32 fields[3]) {
    TQuat<T> q = in;
    i32 i = LargestComponent(q);
    if (q[i] < T(0))
        q = TQuat<T>(-q.x, -q.y, -q.z, -q.w);
    i32 k = 0;
    for (i32 j = 0; j < 4; ++j) {
        // The ratio lies in [-1, 1] because q[i] has the largest magnitude. With half = 512, a
        // ratio of 0 maps to 512 and a ratio of 1 to 1024, clamped to 1023. A zero quaternion
        // gives index 0 and NaN ratios, stored as 0.
        if (j != i)
            fields[k++] = RoundToField((q[j] / q[i] + T(1)) * half, hi);
    }
    return i;
}

// Restores the ratios with the largest component as 1, then divides by the length, which is
// therefore at least 1. The largest component comes back positive, so the result may be the
// negated input, which is the same rotation.
template <class T>
TQuat<T> FromSmallestThree(i32 index, const u32 fields[3], T half) {
    TQuat<T> q;
    i32 k = 0;
    for (i32 j = 0; j < 4; ++j)
        q[j] = j == index ? T(1) : (T(fields[k++]) - half) / half;
    T len = q.Length();
    return TQuat<T>(q.x / len, q.y / len, q.z / len, q.w / len);
}

template <class T>
TMat3<T> Rotation(const TVec3<T>& axis, T degrees) {
    return TQuat<T>::FromUnitAxisAngle(axis, degrees).ToMat3();
}

}  // namespace

template <class T>
TQuat<T> TQuat<T>::FromAxisAngle(const TVec3<T>& axis, T degrees) {
    // A zero axis is divided by 1 instead of 0, which leaves (0, 0, 0, cos h).
    T len = axis.Length();
    return FromUnitAxisAngle(axis / (len == T(0) ? T(1) : len), degrees);
}

template <class T>
TQuat<T> TQuat<T>::FromUnitAxisAngle(const TVec3<T>& axis, T degrees) {
    // Half the angle, in radians: 90 degrees about z gives (0, 0, 0.7071, 0.7071).
    T h = degrees * T(0.5) * Real<T>::kDegToRad;
    T s = sin(h);
    return TQuat(axis.x * s, axis.y * s, axis.z * s, cos(h));
}

template <class T>
TQuat<T> TQuat<T>::FromMat3(const TMat3<T>& m) {
    // For a rotation matrix the trace is 4w^2 - 1, so the first branch has s = 2w and k = 1 /
    // (4w), and m(1, 2) - m(2, 1) = 4xw yields x. With a trace of 0 or less, w may be near 0, so
    // the other branches divide by the largest of x, y and z, whose square is then at least 1/4.
    // Scale must be removed beforehand, as Decompose does.
    T t = m(0, 0) + m(1, 1) + m(2, 2);
    TQuat q;
    if (t > T(0)) {
        T s = sqrt(t + T(1));
        T k = T(0.5) / s;
        q = TQuat((m(1, 2) - m(2, 1)) * k, (m(2, 0) - m(0, 2)) * k, (m(0, 1) - m(1, 0)) * k, s / T(2));
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        T s = sqrt(m(0, 0) - m(1, 1) - m(2, 2) + T(1));
        T k = T(0.5) / s;
        q = TQuat(s / T(2), (m(0, 1) + m(1, 0)) * k, (m(0, 2) + m(2, 0)) * k, (m(1, 2) - m(2, 1)) * k);
    } else if (m(1, 1) > m(2, 2)) {
        T s = sqrt(m(1, 1) - m(0, 0) - m(2, 2) + T(1));
        T k = T(0.5) / s;
        q = TQuat((m(0, 1) + m(1, 0)) * k, s / T(2), (m(1, 2) + m(2, 1)) * k, (m(2, 0) - m(0, 2)) * k);
    } else {
        T s = sqrt(m(2, 2) - m(0, 0) - m(1, 1) + T(1));
        T k = T(0.5) / s;
        q = TQuat((m(0, 2) + m(2, 0)) * k, (m(1, 2) + m(2, 1)) * k, s / T(2), (m(0, 1) - m(1, 0)) * k);
    }
    return q;
}

template <class T>
TQuat<T> TQuat<T>::FromMat4(const TMat4<T>& m) {
    return FromMat3(TMat3<T>(m.rows[0].Xyz(), m.rows[1].Xyz(), m.rows[2].Xyz()));
}

template <class T>
TQuat<T>& TQuat<T>::Normalize() {
    T len = Length();
    if (fabs(len) <= Real<T>::kTiny)
        return *this;
    T k = T(1) / len;
    x *= k;
    y *= k;
    z *= k;
    w *= k;
    return *this;
}

// The 1 - 2(...) form holds for unit length. For (0, 0, 0.7071, 0.7071) the first row is (0, 1,
// 0): the x axis turns onto y.
template <class T>
TMat3<T> TQuat<T>::ToMat3() const {
    return TMat3<T>(TVec3<T>(T(1) - T(2) * (y * y + z * z), T(2) * (x * y + z * w), T(2) * (x * z - y * w)),
                    TVec3<T>(T(2) * (x * y - z * w), T(1) - T(2) * (x * x + z * z), T(2) * (y * z + x * w)),
                    TVec3<T>(T(2) * (x * z + y * w), T(2) * (y * z - x * w), T(1) - T(2) * (x * x + y * y)));
}

template <class T>
void TQuat<T>::ToAxisAngle(T& degrees, TVec3<T>& axis) const {
    // Rounding can push w slightly past 1, where acos would return NaN.
    T c = w < T(-1) ? T(-1) : (w > T(1) ? T(1) : w);
    degrees = T(2) * (acos(c) * Real<T>::kRadToDeg);
    axis = TVec3<T>(x, y, z);
    T len = axis.Length();
    if (len != T(0))
        axis = axis / len;
}

template <class T>
TQuat<T>& TQuat<T>::Nlerp(const TQuat& b, T t) {
    // q and -q are the same rotation, so negating one end makes the blend take the shorter arc.
    if (Dot(b) < T(0))
        *this = TQuat(-x, -y, -z, -w);
    *this = TQuat(x + t * (b.x - x), y + t * (b.y - y), z + t * (b.z - z), w + t * (b.w - w));
    return Normalize();
}

// omega is in radians, unlike the degrees used elsewhere: from the identity, (0, 0, 0.02) gives
// (0, 0, 0.01, 1), close to the sine and cosine of the half angle. The length grows by sqrt(1 +
// |omega|^2 / 4) per step, so repeated steps need Normalize.
template <class T>
TQuat<T>& TQuat<T>::Integrate(const TVec3<T>& omega) {
    T a = omega.x, b = omega.y, c = omega.z;
    // The copy is needed because x, y and z are overwritten while later lines still use their old
    // values.
    TQuat q = *this;
    x = q.x + T(0.5) * (a * q.w + c * q.y - b * q.z);
    y = q.y + T(0.5) * (b * q.w + a * q.z - c * q.x);
    z = q.z + T(0.5) * (c * q.w + b * q.x - a * q.y);
    w = q.w - T(0.5) * (a * q.x + b * q.y + c * q.z);
    return *this;
}

// The identity has index 3 and three fields of 512, which packs to 0xE0080200 and unpacks exactly.
template <class T>
u32 TQuat<T>::Pack32() const {
    u32 f[3];
    i32 i = SmallestThree(*this, T(512), 1023, f);
    return u32(i) << 30 | f[2] << 20 | f[1] << 10 | f[0];
}

template <class T>
TQuat<T> TQuat<T>::Unpack32(u32 bits) {
    u32 f[3] = {bits & 0x3FF, (bits >> 10) & 0x3FF, (bits >> 20) & 0x3FF};
    return FromSmallestThree<T>(i32(bits >> 30), f, T(512));
}

template <class T>
u64 TQuat<T>::Pack64() const {
    u32 f[3];
    i32 i = SmallestThree(*this, T(32768), 65535, f);
    return u64(i) << 62 | u64(f[2]) << 46 | u64(f[1]) << 30 | u64(f[0]) << 14;
}

template <class T>
TQuat<T> TQuat<T>::Unpack64(u64 bits) {
    u32 f[3] = {u32(bits >> 14) & 0xFFFF, u32(bits >> 30) & 0xFFFF, u32(bits >> 46) & 0xFFFF};
    return FromSmallestThree<T>(i32(bits >> 62), f, T(32768));
}

template <class T>
void TQuat<T>::Pack48(u16 out[3]) const {
    // The sign of w is not stored, so the quaternion is negated where needed to make w
    // non-negative, matching the root Unpack48 takes.
    T s = w < T(0) ? T(-1) : T(1);
    out[0] = u16(RoundToField((s * x + T(1)) * T(32768), 65535));
    out[1] = u16(RoundToField((s * y + T(1)) * T(32768), 65535));
    out[2] = u16(RoundToField((s * z + T(1)) * T(32768), 65535));
}

template <class T>
TQuat<T> TQuat<T>::Unpack48(const u16 in[3]) {
    TQuat q;
    q.x = (T(in[0]) - T(32768)) / T(32768);
    q.y = (T(in[1]) - T(32768)) / T(32768);
    q.z = (T(in[2]) - T(32768)) / T(32768);
    // Rounded fields can make the sum of squares exceed 1; w is then 0 rather than the NaN of a
    // negative root.
    T ww = T(1) - q.x * q.x - q.y * q.y - q.z * q.z;
    q.w = ww >= T(0) ? sqrt(ww) : T(0);
    return q;
}

// ---- Rotation builders of the matrices ------------------------------------------------

template <class T>
TMat3<T> TMat3<T>::FromEuler(T yaw, T pitch, T roll) {
    // The turns follow the moving axes: yaw about z, pitch about the yawed y axis (row 1), roll
    // about the resulting x axis (row 0). The rows stay unit length, as Rotation requires. Pitch
    // is negated so that a positive value tilts the x axis towards +z.
    TMat3 r = Rotation(TVec3<T>(0, 0, 1), yaw);
    if (pitch != T(0))  // NaN too
        r = r * Rotation(r.rows[1], -pitch);
    if (roll != T(0))
        r = r * Rotation(r.rows[0], roll);
    return r;
}

template <class T>
TVec3<T> TMat3<T>::ToEuler() const {
    TVec3<T> angles = rows[0].ToAngles();
    // Rebuilds the frame without roll; the actual y axis then equals cos(roll) times its row 1
    // plus sin(roll) times its row 2, which atan2 turns into the angle. A zero row 1 in this
    // matrix is given roll 0 explicitly, since atan2 on signed zeros can return 180 degrees.
    TMat3 r = FromEuler(angles.x, angles.y, T(0));
    T d1 = r.rows[1].Dot(rows[1]);
    T d2 = r.rows[2].Dot(rows[1]);
    angles.z = (d1 == T(0) && d2 == T(0)) ? T(0) : T(atan2(d2, d1)) * Real<T>::kRadToDeg;
    return angles;
}

template <class T>
TMat4<T> TMat4<T>::FromEuler(T yaw, T pitch, T roll) {
    return FromMat3Rows(TMat3<T>::FromEuler(yaw, pitch, roll));
}

// Scales the columns, so under the row-vector convention scaling acts after the rotation, along
// the outer axes.
template <class T>
TMat4<T> TMat4<T>::Compose(const TQuat<T>& q, const TVec3<T>& t, const TVec3<T>& s) {
    TMat3<T> r = q.ToMat3();
    TMat4 m;
    for (i32 i = 0; i < 3; ++i)
        m.rows[i] = TVec4<T>(r(i, 0) * s.x, r(i, 1) * s.y, r(i, 2) * s.z, 0);
    m.rows[3] = TVec4<T>(t, 1);
    return m;
}

template <class T>
TQuat<T> TMat4<T>::Decompose(TQuat<T>& q, TVec3<T>& t, TVec3<T>& s) const {
    t = rows[3].Xyz();
    // Compose scales columns, so the transpose turns them into rows whose lengths are the scales.
    // Lengths are non-negative, so this inverts Compose for positive scales. A zero column stays
    // zero instead of being divided.
    TMat3<T> c = TMat3<T>(rows[0].Xyz(), rows[1].Xyz(), rows[2].Xyz()).Transposed();
    for (i32 i = 0; i < 3; ++i) {
        T len = c.rows[i].Length();
        s[i] = len;
        if (len != T(0))
            c.rows[i] = c.rows[i] / len;
    }
    q = TQuat<T>::FromMat3(c.Transposed());
    return q;
}

// The template bodies are in this source file, so the types other files link against must be
// instantiated here. The matrix members are listed one by one, and a new one defined here needs
// its own lines.
template struct TQuat<float>;
template struct TQuat<double>;
template TMat3<float> TMat3<float>::FromEuler(float, float, float);
template TMat3<double> TMat3<double>::FromEuler(double, double, double);
template TVec3<float> TMat3<float>::ToEuler() const;
template TVec3<double> TMat3<double>::ToEuler() const;
template TMat4<float> TMat4<float>::FromEuler(float, float, float);
template TMat4<double> TMat4<double>::FromEuler(double, double, double);
template TMat4<float> TMat4<float>::Compose(const TQuat<float>&, const TVec3<float>&, const TVec3<float>&);
template TMat4<double> TMat4<double>::Compose(const TQuat<double>&, const TVec3<double>&, const TVec3<double>&);
template TQuat<float> TMat4<float>::Decompose(TQuat<float>&, TVec3<float>&, TVec3<float>&) const;
template TQuat<double> TMat4<double>::Decompose(TQuat<double>&, TVec3<double>&, TVec3<double>&) const;

}  // namespace Geom
