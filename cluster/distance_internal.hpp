// The AVX2 forms of the distance loops (cluster/distance_avx2.cpp): several
// centres' squared distances side by side, each lane summing in index order, so
// every value has the bits SquaredDistance gives. Call only when simd::UseAvx2()
// said yes.
#ifndef FNN_CLUSTER_DISTANCE_INTERNAL_HPP_
#define FNN_CLUSTER_DISTANCE_INTERNAL_HPP_

#include <cstddef>

namespace fnn::detail {

// out[i] = SquaredDistance(dim, x, centers[i]) for i = 0 .. 3.
void SquaredDistances4Avx2(int dim, const double* x, const double* const* centers, double* out);

// out[i] = SquaredDistance(dim, x, vectors[i]) for i = 0 .. n - 1.
void SquaredDistancesAvx2(int dim, int n, const double* x, const double* const* vectors, double* out);

// The index of the centre nearest to x among the ncenter centres, by the tie rule
// of NearestSearch (cluster/nearest_search.hpp), or -1; current is x's centre or -1.
// The centres are stored by coordinate: coordinate k of centre i is
// by_coord[k * stride + i], the stride a multiple of 4 not below ncenter (the
// padding is read, never considered). The distances are formed sixteen
// centres side by side, each lane summing in index order: the bits of
// SquaredDistance, and so the plain search's answer.
int NearestByCoordinateAvx2(int dim, int ncenter, const double* x, const double* by_coord, std::size_t stride,
                            int current);

// For the four basis functions i = 0 .. 3 of an RBF network: d2[i] = the squared
// distance of u to centre i and arg[i] = -((d2[i] * factor) / widths[i]), the
// argument of its exponential.
void RbfBasis4Avx2(int dim, const double* u, const double* const* centers, const double* widths, double factor,
                   double* d2, double* arg);

}  // namespace fnn::detail

#endif  // FNN_CLUSTER_DISTANCE_INTERNAL_HPP_
