/*
 * Holds the larger vector members, which the templates declare in the header and the explicit
 * instantiations at the end compile once for float and double. The header's matching extern
 * declarations keep other units from instantiating them again.
 */
#include "Geom/Vector.h"

// The members defined with the matrices and boxes are instantiated here with the rest.
#include "Geom/Box.h"
#include "Geom/Mat2.h"
#include "Geom/Mat3.h"

namespace Geom {

template <class T>
TVec3<T> TVec2<T>::InsertComponent(i32 index, T value) const {
    if (index == 0)
        return TVec3<T>(value, x, y);
    if (index == 1)
        return TVec3<T>(x, value, y);
    return TVec3<T>(x, y, value);
}

template <class T>
TVec2<T> TVec3<T>::DropComponent(i32 index) const {
    if (index == 0)
        return TVec2<T>(y, z);
    if (index == 1)
        return TVec2<T>(x, z);
    return TVec2<T>(x, y);
}

template <class T>
TVec3<T> TVec3<T>::ToAngles() const {
    T yaw = (x == T(0) && y == T(0)) ? T(0) : T(atan2(y, x)) * Real<T>::kRadToDeg;
    T r = sqrt(x * x + y * y + z * z);
    if (r == T(0))
        r = T(1);
    T c = z / r;
    // Rounding can push z / r just past 1 or -1, where acos gives NaN.
    c = c < T(-1) ? T(-1) : (c > T(1) ? T(1) : c);
    // (0, 0, 5) has c = 1, acos 0 and pitch 90; a vector in the xy plane has c = 0 and pitch 0.
    T pitch = T(90) - T(acos(c)) * Real<T>::kRadToDeg;
    return TVec3<T>(yaw, pitch, T(0));
}

template <class T>
void TVec4<T>::Normalize3() {
    T l = sqrt(x * x + y * y + z * z);
    if (l == T(0))
        return;
    x /= l;
    y /= l;
    z /= l;
}

template <class T>
TVec4<T> TVec4<T>::Normalized3() const {
    T l = sqrt(x * x + y * y + z * z);
    if (l == T(0))
        l = T(1);
    return TVec4<T>(x / l, y / l, z / l, w);
}

template struct TVec2<float>;
template struct TVec2<double>;
template struct TVec3<float>;
template struct TVec3<double>;
template struct TVec4<float>;
template struct TVec4<double>;

}  // namespace Geom
