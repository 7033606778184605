/*
 * Runs each matrix operation twice over the same inputs, once with Geom's own methods and once
 * with Eigen. The inputs come from generators with fixed seeds, so both sides of a pair get equal
 * data, and they are made before the timed loops. Eigen works on Geom's storage through row-major
 * maps, without converting the arrays first. Each pass covers a whole array and reports its
 * elements as items, so the rates read as matrices or points per second.
 */
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <random>
#include <vector>

#include "Geom/Mat4.h"

// The fixed-size matrix work of Geom against Eigen on the same data: 4x4 products and
// inverses over arrays of matrices, row vectors times one 3x3 matrix over a million points,
// and the closed-form symmetric 3x3 eigen solver (values and vectors).

namespace {

using Geom::Mat3;
using Geom::Mat4;
using Geom::Vec3;
using RowMat4 = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
using RowMat3 = Eigen::Matrix<float, 3, 3, Eigen::RowMajor>;

constexpr i32 kMatrices = 4096;
// 1,048,576 points; at three floats each, an array takes 12 MiB.
constexpr i32 kPoints = 1 << 20;

std::vector<Mat4> RandomMat4s(u32 seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<Mat4> m(kMatrices);
    for (Mat4& x : m) {
        // Indices 0, 5, 10 and 15 are the diagonal, so those values fall between 2 and 4 and the
        // others between -1 and 1.
        for (i32 i = 0; i < 16; ++i)
            x.Data()[i] = u(rng) + (i % 5 == 0 ? 3.0f : 0.0f);  // diagonally dominant: invertible
    }
    return m;
}

// Also the input of the inverse benchmarks. B has another seed, so the products are not squares of
// one matrix.
const std::vector<Mat4>& A() {
    static std::vector<Mat4> a = RandomMat4s(1);
    return a;
}
const std::vector<Mat4>& B() {
    static std::vector<Mat4> b = RandomMat4s(2);
    return b;
}

void BM_Mat4Multiply_Geom(benchmark::State& state) {
    const std::vector<Mat4>&a = A(), &b = B();
    std::vector<Mat4> c(kMatrices);
    for (auto _ : state) {
        for (i32 i = 0; i < kMatrices; ++i)
            c[size_t(i)] = a[size_t(i)] * b[size_t(i)];
        // The two calls make the compiler treat the results as read and memory as changed. Without
        // them it could drop the work or do it once for all passes.
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_Mat4Multiply_Geom);

void BM_Mat4Multiply_Eigen(benchmark::State& state) {
    const std::vector<Mat4>&a = A(), &b = B();
    std::vector<Mat4> c(kMatrices);
    for (auto _ : state) {
        for (i32 i = 0; i < kMatrices; ++i) {
            // The maps must be row-major: Eigen's default column order would read both inputs
            // transposed and so leave b * a in c. noalias writes straight into c, which is allowed
            // because c overlaps neither input.
            Eigen::Map<RowMat4> out(c[size_t(i)].Data());
            out.noalias() = Eigen::Map<const RowMat4>(a[size_t(i)].Data()) * Eigen::Map<const RowMat4>(b[size_t(i)].Data());
        }
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_Mat4Multiply_Eigen);

void BM_Mat4Inverse_Geom(benchmark::State& state) {
    const std::vector<Mat4>& a = A();
    std::vector<Mat4> c(kMatrices);
    for (auto _ : state) {
        for (i32 i = 0; i < kMatrices; ++i)
            a[size_t(i)].Inverse(c[size_t(i)]);
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_Mat4Inverse_Geom);

void BM_Mat4Inverse_Eigen(benchmark::State& state) {
    const std::vector<Mat4>& a = A();
    std::vector<Mat4> c(kMatrices);
    for (auto _ : state) {
        // Source and target are separate arrays; assigning a small matrix's inverse onto itself
        // would overwrite values still to be read.
        for (i32 i = 0; i < kMatrices; ++i)
            Eigen::Map<RowMat4>(c[size_t(i)].Data()) = Eigen::Map<const RowMat4>(a[size_t(i)].Data()).inverse();
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_Mat4Inverse_Eigen);

struct PointSet {
    std::vector<Vec3> points;
    Mat3 m;
    PointSet() : points(kPoints) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-100, 100);
        // C++ leaves the order of the three draws open, so compilers may assign them to x, y and z
        // differently. Both benchmarks read this one set, so their comparison holds either way.
        for (Vec3& p : points)
            p = Vec3(u(rng), u(rng), u(rng));
        m = Mat3::FromEuler(30, 20, 10);
        m.Scale(1.5f);
    }
};

const PointSet& Points() {
    static PointSet s;
    return s;
}

void BM_Vec3MulMat3_Geom(benchmark::State& state) {
    const PointSet& s = Points();
    std::vector<Vec3> out(kPoints);
    for (auto _ : state) {
        for (i32 i = 0; i < kPoints; ++i) {
            // MulMat3 changes the vector in place and the set is const, so each point is copied
            // first; the copy is part of the measured time.
            Vec3 v = s.points[size_t(i)];
            v.MulMat3(s.m);
            out[size_t(i)] = v;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_Vec3MulMat3_Geom);

void BM_Vec3MulMat3_Eigen(benchmark::State& state) {
    const PointSet& s = Points();
    std::vector<Vec3> out(kPoints);
    using Rows = Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor>;
    // Views the points as one matrix of kPoints rows by 3 columns. This relies on Vec3 being
    // exactly three floats with no padding, and the map of m below likewise on its rows lying back
    // to back.
    Eigen::Map<const Rows> in(&s.points[0].x, kPoints, 3);
    Eigen::Map<Rows> result(&out[0].x, kPoints, 3);
    Eigen::Map<const RowMat3> m(&s.m.rows[0].x);
    for (auto _ : state) {
        // One product transforms all points, each row being a row vector times m. Without noalias
        // Eigen would build the result in a temporary of the same size and copy it over.
        result.noalias() = in * m;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_Vec3MulMat3_Eigen);

std::vector<Mat3> SymmetricMatrices() {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<Mat3> m(kMatrices);
    for (Mat3& x : m) {
        Mat3 b;
        for (i32 i = 0; i < 3; ++i)
            for (i32 j = 0; j < 3; ++j)
                b(i, j) = u(rng);
        // Entry (i, j) becomes b(i, j) + b(j, i), the same sum on both sides of the diagonal: 0.5
        // and -0.25 give 0.25 in both places. Values lie between -2 and 2.
        x = b + b.Transposed();
    }
    return m;
}

void BM_SymmetricEigen_Geom(benchmark::State& state) {
    std::vector<Mat3> m = SymmetricMatrices();
    // Three vectors per matrix, stored in a row: matrix 2 starts at index 6.
    std::vector<Vec3> vectors(size_t(kMatrices) * 3);
    for (auto _ : state) {
        for (i32 i = 0; i < kMatrices; ++i) {
            // The values are an input to the vector step, so they come first. Both steps are
            // timed, as computeDirect also does both.
            Vec3 values = Mat3::SymmetricEigenvalues(m[size_t(i)]);
            Mat3::SymmetricEigenvectors(m[size_t(i)], values, &vectors[size_t(i) * 3]);
        }
        benchmark::DoNotOptimize(vectors.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_SymmetricEigen_Geom);

// Eigen's closed-form path for 3x3 (computeDirect), values and vectors.
void BM_SymmetricEigen_Eigen(benchmark::State& state) {
    std::vector<Mat3> m = SymmetricMatrices();
    std::vector<Eigen::Matrix3f> vectors(kMatrices);
    // One solver serves all matrices; its size is fixed, so it needs no heap memory.
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> solver;
    for (auto _ : state) {
        for (i32 i = 0; i < kMatrices; ++i) {
            // The row-major map is turned into a column-major Matrix3f here, which changes nothing
            // for a symmetric matrix.
            solver.computeDirect(Eigen::Map<const RowMat3>(&m[size_t(i)].rows[0].x));
            // Copied out because the next computeDirect overwrites the solver's result.
            vectors[size_t(i)] = solver.eigenvectors();
        }
        benchmark::DoNotOptimize(vectors.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_SymmetricEigen_Eigen);

}  // namespace
