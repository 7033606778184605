/*
 * Tests the 3x3 matrices: eigenvalues and eigenvectors of symmetric input, covariance, bases built
 * from two axes, and the basic algebra. Cases small enough to work out by hand pin down order,
 * sign and edge behaviour, and random input is then compared with Eigen. The eigenvector routine
 * takes the eigenvalues as an argument, so SymmetricEigenvalues runs first wherever real results
 * are wanted.
 */
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>

#include "Geom/Mat3.h"
#include "tests/Geom/GeomTestUtil.h"

using namespace Geom;
using namespace GeomTest;

TEST(Mat3Test, EigenvaluesOfSmallCases) {
    // The values come back in descending order, whatever their order on the diagonal.
    EXPECT_EQ(Mat3::SymmetricEigenvalues(Mat3::FromScale(Vec3(1, 3, 2))), Vec3(3, 2, 1));
    EXPECT_EQ(Mat3::SymmetricEigenvalues(Mat3::FromScale(Vec3(0, 0, 0))), Vec3(0, 0, 0));
    Mat3 a(Vec3(2, 1, 0), Vec3(1, 2, 0), Vec3(0, 0, 1));
    Vec3 values = Mat3::SymmetricEigenvalues(a);
    EXPECT_TRUE(Near3(values, Vec3(3, 1, 1), 1e-5f));
    Vec3 vectors[3];
    EXPECT_EQ(Mat3::SymmetricEigenvectors(a, values, vectors), 3);
    // An eigenvector is fixed only up to its sign, so both directions pass. The other two vectors
    // are not compared, because the repeated eigenvalue 1 allows any direction in a whole plane.
    EXPECT_TRUE(Near3(vectors[0], Vec3(0.70710678f, 0.70710678f, 0), 1e-5f) ||
                Near3(vectors[0], Vec3(-0.70710678f, -0.70710678f, 0), 1e-5f));
    // Only the third candidate (row 0 x row 1) is non-zero here; it is used whole.
    Mat3 d = Mat3::FromScale(Vec3(1, 2, 3));
    // Subtracting 3 from the diagonal leaves the rows (-2, 0, 0), (0, -1, 0) and (0, 0, 0). Rows 0
    // and 1 have the cross product (0, 0, 2), which normalizes to the z axis.
    Vec3 v3[3];
    Mat3::SymmetricEigenvectors(d, Vec3(3, 3, 3), v3);
    EXPECT_EQ(v3[0], Vec3(0, 0, 1));
}

TEST(Mat3Test, CovarianceEdgeCases) {
    Vec3 pts[2] = {{0, 0, 0}, {2, 0, 0}};
    Mat3 c = Mat3::Covariance(pts, 2);
    EXPECT_EQ(c, Mat3(Vec3(2, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 0)));
    // Even an entry whose deviations are all zero becomes NaN for one point, since it is 0 / 0.
    EXPECT_TRUE(isnan(Mat3::Covariance(pts, 1)(1, 2)));
    Mat3 none = Mat3::Covariance(pts, 0);
    EXPECT_EQ(none(0, 0), 0.0f);
    // For no points the divisor n - 1 is -1, and 0 / -1 is -0.
    EXPECT_TRUE(signbit(none(0, 0)));
    // The weight is in w. The sum of squares in x is 2 and the result is 2, so the divisor is 1,
    // not the 2 that three counted points would give.
    Vec4 weighted[3] = {{0, 0, 0, 1}, {2, 0, 0, 1}, {5, 5, 5, 0}};
    EXPECT_EQ(Mat3::WeightedCovariance(weighted, 3), c);  // a zero weight adds nothing
}

TEST(Mat3Test, FromAxesBuildsRightHandedBasis) {
    // The last argument is the row to derive, here row 2. The first vector is normalized to (0, 0,
    // 1), the second loses its part along the first and becomes (1, 0, 0), and their cross product
    // (0, 1, 0) fills row 2.
    Mat3 m = Mat3::FromAxes(Vec3(0, 0, 2), Vec3(1, 0, 1), 2);
    EXPECT_EQ(m, Mat3(Vec3(0, 0, 1), Vec3(1, 0, 0), Vec3(0, 1, 0)));
    // The first vector sets row 0 and the second, made perpendicular to it, row 2. Row 1 is row 2
    // x row 0: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
    Mat3 xz = Mat3::FromAxesXZ(Vec3(0, 2, 0), Vec3(1, 3, 0));
    EXPECT_EQ(xz, Mat3(Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)));
    // When row 0 is derived, the two vectors fill rows 1 and 2, and y x z gives x.
    Mat3 yz = Mat3::FromAxes(Vec3(0, 1, 0), Vec3(0, 0, 1), 0);
    EXPECT_EQ(yz, Mat3::Identity());
}

TEST(Mat3Test, ScalarDivisionAndSingularInverse) {
    Mat3 m = Mat3::FromScale(Vec3(1, 2, 3));
    m /= 0.0f;
    EXPECT_EQ(m, Mat3::FromScale(Vec3(1, 2, 3)));
    // Row 1 is twice row 0, so the determinant is 0. The adjugate still exists, and its product
    // with the matrix is the determinant times the identity, here all zeros.
    Mat3 singular(Vec3(1, 2, 3), Vec3(2, 4, 6), Vec3(0, 1, 0));
    Mat3 out = Mat3::Identity();
    EXPECT_FALSE(singular.Inverse(out));
    EXPECT_EQ(out, Mat3::Identity());
    EXPECT_EQ(singular.Adjugate() * singular, Mat3::FromScale(Vec3(0, 0, 0)));
}

// Reference checks on random input. Tolerances: products and determinants within a few
// rounding steps of the entries' scale (1e-5 float, 1e-13 double); inverses of
// diagonally dominant matrices 1e-4 / 1e-12; eigenvalues of random symmetric matrices
// 2e-4 / 1e-6 of the spectral radius (the closed form loses digits in acos, and the double
// form shifts the third root by the single-precision 2 pi / 3); eigenvectors
// up to sign to 1e-3 / 1e-7 when the eigenvalues are at least 1e-2 apart; covariance 1e-5
// / 1e-12 relative.
TEST(Mat3Test, AlgebraMatchesReference) {
    Random rnd(3);
    for (i32 i = 0; i < 1000; ++i) {
        DMat3 a = rnd.Matrix<DMat3>(3, 2.0), b = rnd.Matrix<DMat3>(3);
        Eigen::MatrixXd ea = ToEigen(a, 3), eb = ToEigen(b, 3);
        EXPECT_LE(MaxDiff(a * b, ea * eb, 3), 1e-13);
        EXPECT_NEAR(a.Determinant(), ea.determinant(), 1e-12);
        DMat3 inv;
        ASSERT_TRUE(a.Inverse(inv));
        EXPECT_LE(MaxDiff(inv, ea.inverse(), 3), 1e-12);

        Mat3 fa = Mat3::FromDMat3(a), fb = Mat3::FromDMat3(b);
        Eigen::MatrixXd efa = ToEigen(fa, 3), efb = ToEigen(fb, 3);
        EXPECT_LE(MaxDiff(fa * fb, efa * efb, 3), 1e-5);
        // The added 1e-5 keeps the bound usable when the determinant itself is close to zero.
        EXPECT_NEAR(fa.Determinant(), efa.determinant(), 1e-5 * fabs(efa.determinant()) + 1e-5);
        Mat3 finv;
        ASSERT_TRUE(fa.Inverse(finv));
        EXPECT_LE(MaxDiff(finv, efa.inverse(), 3), 1e-4);
        Vec3 v = rnd.Vec3In<float>(-1, 1);
        // The row product and the column product below differ unless the matrix is symmetric, so
        // each method is held to its own convention.
        Eigen::RowVector3d row = Eigen::RowVector3d(v.x, v.y, v.z) * efa;
        Vec3 w = v;
        w.MulMat3(fa);
        EXPECT_TRUE(Near3(w, Vec3(float(row(0)), float(row(1)), float(row(2))), 1e-5f));
        Eigen::Vector3d col = efa * Eigen::Vector3d(v.x, v.y, v.z);
        EXPECT_TRUE(Near3(fa.MulVec3(v), Vec3(float(col(0)), float(col(1)), float(col(2))), 1e-5f));
    }
}

// Compares the solver with Eigen on 2000 random symmetric matrices. The tolerances are passed in
// because float and double lose different numbers of digits; valueTol is relative to the largest
// absolute eigenvalue.
template <class T>
void CheckEigenSolver(u32 seed, double valueTol, double vectorTol) {
    Random rnd(seed);
    i32 vectorChecks = 0;
    for (i32 i = 0; i < 2000; ++i) {
        TMat3<T> b = rnd.Matrix<TMat3<T>>(3);
        // Adding the transpose makes the matrix symmetric, and the random factor then varies its
        // size over four decades.
        TMat3<T> a = b + b.Transposed();
        a.Scale(T(rnd.Uniform(0.01, 100)));
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> ref(ToEigen(a, 3));
        Eigen::Vector3d lambda = ref.eigenvalues();  // ascending
        double scale = lambda.cwiseAbs().maxCoeff();
        TVec3<T> ours = TMat3<T>::SymmetricEigenvalues(a);
        // The reference is ascending and ours descending, hence the index 2 - k here and for the
        // vectors.
        for (i32 k = 0; k < 3; ++k)
            EXPECT_NEAR(ours[k], lambda(2 - k), valueTol * scale) << i;
        // When two eigenvalues nearly meet, their eigenvectors can turn freely within a plane, so
        // a comparison would say nothing.
        if (lambda(1) - lambda(0) < 1e-2 * scale || lambda(2) - lambda(1) < 1e-2 * scale)
            continue;
        ++vectorChecks;
        TVec3<T> vectors[3];
        TMat3<T>::SymmetricEigenvectors(a, ours, vectors);
        for (i32 k = 0; k < 3; ++k) {
            Eigen::Vector3d r = ref.eigenvectors().col(2 - k);
            // For unit vectors the absolute dot product is 1 exactly when they agree up to sign.
            double dot = fabs(vectors[k].x * r(0) + vectors[k].y * r(1) + vectors[k].z * r(2));
            EXPECT_NEAR(dot, 1.0, vectorTol) << i << " vector " << k;
        }
    }
    // Makes sure that the gap test above has not skipped so many matrices that the vectors go
    // almost unchecked.
    EXPECT_GT(vectorChecks, 1500);
}

TEST(Mat3Test, SymmetricEigenSolverMatchesReference) {
    CheckEigenSolver<float>(4, 2e-4, 1e-3);
    CheckEigenSolver<double>(5, 1e-6, 1e-7);
}

TEST(Mat3Test, CovarianceMatchesReference) {
    Random rnd(6);
    for (i32 i = 0; i < 200; ++i) {
        // Starts at 2, because one point would make the divisor n - 1 zero.
        i32 n = rnd.Int(2, 40);
        Array<DVec3> pts;
        Eigen::MatrixXd m(n, 3);
        for (i32 k = 0; k < n; ++k) {
            pts.PushBack(rnd.Vec3In<double>(-10, 10));
            m.row(k) << pts[k].x, pts[k].y, pts[k].z;
        }
        // Points are rows, so subtracting the column means and multiplying the transpose by the
        // matrix gives the 3x3 sums.
        Eigen::MatrixXd centred = m.rowwise() - m.colwise().mean();
        Eigen::MatrixXd ref = centred.transpose() * centred / double(n - 1);
        DMat3 c = DMat3::Covariance(pts.Data(), n);
        EXPECT_LE(MaxDiff(c, ref, 3), 1e-12 * ref.cwiseAbs().maxCoeff());
        // The float points are compared with the double reference, so the 1e-5 bound also has to
        // cover the narrowing.
        Array<Vec3> fpts;
        for (const DVec3& p : pts)
            fpts.PushBack(Vec3::FromDVec3(p));
        Mat3 fc = Mat3::Covariance(fpts.Data(), n);
        EXPECT_LE(MaxDiff(fc, ref, 3), 1e-5 * ref.cwiseAbs().maxCoeff());
    }
}
