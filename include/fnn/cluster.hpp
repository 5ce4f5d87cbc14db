// Squared distance and k-means clustering with k-means++ seeding and restarts.
#ifndef FNN_CLUSTER_HPP_
#define FNN_CLUSTER_HPP_

#include <cstdint>

namespace fnn {

// Squared Euclidean distance of the first count elements of a and b, summed in
// index order into one accumulator. A count of 0 or less gives 0.
double SquaredDistance(int count, const double* a, const double* b);

// The record a k-means run hands out; release it with KMeansFree.
struct KMeansResult {
  std::int32_t nslot;    // centre slots, the k requested
  std::int32_t ncenter;  // centres found, 1 .. nslot; only these are meaningful
  std::int32_t* assign;  // n entries: each row's centre
  std::int32_t* count;   // nslot entries: rows per found centre
  double** centers;      // nslot centres of dim doubles
};

// Best of 10 runs (the lowest total squared distance; ties keep the earlier run).
// Stores the kept result in *result and returns its ncenter.
int KMeansBest(int dim, int n, int k, const double* const* rows, KMeansResult** result);

// One seeded run of at most 20 passes. Stores the result and its total squared
// distance; returns ncenter.
int KMeansRun(int dim, int n, int k, const double* const* rows, KMeansResult** result,
              double* total);

// k-means++ seeding into k centre slots, n assignments (-1 for rows that are not
// seeds) and k counts. Returns the number of centres chosen.
int KMeansSeed(int dim, int n, int k, const double* const* rows, double** centers,
               std::int32_t* assign, std::int32_t* count);

// A new result with nslot = k, ncenter = 0 and every array allocated.
KMeansResult* KMeansNew(int dim, int n, int k);

// Releases a result; null is ignored.
void KMeansFree(KMeansResult* result);

// Index of the centre nearest to x among ncenter centres, by the tie rule: a
// strictly smaller distance wins, the earlier centre keeps an equal distance,
// except that x's current centre takes over an equal distance met before it.
// Returns -1 when no distance is below 1e35. Stores the distance to the current
// centre (when current is among them) and the smallest distance, each when its
// pointer is not null.
int KMeansNearest(int dim, int ncenter, const double* x, const double* const* centers,
                  int current, double* current_distance, double* best_distance);

}  // namespace fnn

#endif  // FNN_CLUSTER_HPP_
