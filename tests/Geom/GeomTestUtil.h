/*
 * Supplies the matrix and vector tests with repeatable random input and with comparisons against
 * Eigen. A test draws matrices from Random, converts them with ToEigen, does the same operation on
 * both sides and bounds the result with MaxDiff or Near3. The size n is passed by the caller and
 * must fit the matrix type.
 */
#pragma once

#include <gtest/gtest.h>
#include <math.h>

#include <Eigen/Dense>
#include <random>

#include "Geom/Mat2.h"
#include "Geom/Mat4.h"

// Random inputs and conversions to the reference library for the Geom tests.
namespace GeomTest {

using namespace Geom;

class Random {
public:
    // The engine is the only state, so a fixed seed repeats the same inputs in each run, and
    // adding a draw shifts all later ones.
    explicit Random(u32 seed = 12345) : m_engine(seed) {}
    double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(m_engine); }
    i32 Int(i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(m_engine); }
    template <class T>
    TVec3<T> Vec3In(double lo, double hi) {
        return TVec3<T>(T(Uniform(lo, hi)), T(Uniform(lo, hi)), T(Uniform(lo, hi)));
    }
    // A matrix with entries in [-1, 1]; dominant adds that much to the diagonal.
    template <class M>
    M Matrix(i32 n, double dominant = 0.0) {
        M m;
        // Adding 0 inside decltype turns the element reference into its plain value type, float or
        // double, which the cast needs. With dominant = 3 the diagonal lies in [2, 4].
        for (i32 i = 0; i < n; ++i)
            for (i32 j = 0; j < n; ++j)
                m(i, j) = decltype(m(0, 0) + 0)(Uniform(-1, 1) + (i == j ? dominant : 0.0));
        return m;
    }

private:
    std::mt19937 m_engine;
};

template <class M>
Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic> ToEigen(const M& m, i32 n) {
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic> e(n, n);
    for (i32 i = 0; i < n; ++i)
        for (i32 j = 0; j < n; ++j)
            e(i, j) = double(m(i, j));
    return e;
}

// Largest element-wise difference between ours and the reference.
template <class M>
double MaxDiff(const M& ours, const Eigen::MatrixXd& ref, i32 n) {
    // The result is an absolute difference, so a caller with large entries has to scale its
    // tolerance.
    double worst = 0;
    for (i32 i = 0; i < n; ++i)
        for (i32 j = 0; j < n; ++j)
            worst = fmax(worst, fabs(double(ours(i, j)) - ref(i, j)));
    return worst;
}

inline ::testing::AssertionResult Near3(const Vec3& a, const Vec3& b, float tol) {
    // A NaN component makes its comparison false and so counts as a failure.
    if (fabsf(a.x - b.x) <= tol && fabsf(a.y - b.y) <= tol && fabsf(a.z - b.z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

}  // namespace GeomTest
