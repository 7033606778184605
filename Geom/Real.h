#pragma once

#include <math.h>
#include <string.h>

#include <type_traits>

#include "Core/Hash.h"
#include "Core/Types.h"
#include "IO/Stream.h"

// What the float and double forms of the geometry types differ in, and the small helpers
// every type shares: stream transfer of raw little-endian values and hashing of components
// with -0 taken as +0.
namespace Geom {

// The result of every distance and intersection test for a miss.
constexpr float kMiss = 1e37f;

template <class T>
struct Real;

template <>
struct Real<float> {
    static constexpr float kDegToRad = 0.017453292f;
    static constexpr float kRadToDeg = 57.29578f;
    // Below this a length or an off-diagonal sum counts as zero.
    static constexpr float kTiny = 1e-37f;
    // 2 pi / 3 as the eigen solver uses it.
    static constexpr float kTwoPiOver3 = 2.0943952f;
};

template <>
struct Real<double> {
    static constexpr double kDegToRad = 0.017453292519943295;
    static constexpr double kRadToDeg = 57.29577951308232;
    static constexpr double kTiny = 1e-307;
    // The single-precision value widened, so both forms place the third root alike.
    static constexpr double kTwoPiOver3 = 2.094395160675049;
};

template <class T>
concept IsFloat = std::is_same_v<T, float>;
template <class T>
concept IsDouble = std::is_same_v<T, double>;

namespace Detail {

// One call of the stream's operation that must move all count bytes.
inline bool ReadRaw(Stream& stream, void* value, u32 count) {
    u32 done = 0;
    return stream.Read(value, count, &done) && done == count;
}
inline bool WriteRaw(Stream& stream, const void* value, u32 count) {
    u32 done = 0;
    return stream.Write(value, count, &done) && done == count;
}

// Components in order, the first failure ending the transfer.
template <class T>
bool ReadScalars(Stream& stream, T* values, i32 n) {
    for (i32 i = 0; i < n; ++i) {
        if (!ReadRaw(stream, values + i, sizeof(T)))
            return false;
    }
    return true;
}
template <class T>
bool WriteScalars(Stream& stream, const T* values, i32 n) {
    for (i32 i = 0; i < n; ++i) {
        if (!WriteRaw(stream, values + i, sizeof(T)))
            return false;
    }
    return true;
}

// Hash::Data of the components with every zero made +0 (NaN keeps its bits).
template <class T, i32 N>
u32 HashScalars(const T* values) {
    T copy[N];
    for (i32 i = 0; i < N; ++i)
        copy[i] = values[i] == T(0) ? T(0) : values[i];
    return Hash::Data(copy, sizeof(copy));
}

// A determinant that an inverse may divide by: not zero, and its reciprocal finite.
template <class T>
inline bool InvertibleDeterminant(T det, T* reciprocal) {
    if (!(det != T(0)))
        return false;
    T r = T(1) / det;
    if (!isfinite(r))
        return false;
    *reciprocal = r;
    return true;
}

}  // namespace Detail
}  // namespace Geom
