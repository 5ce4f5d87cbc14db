// Squared distance and k-means clustering with k-means++ seeding and restarts.
#ifndef FNN_CLUSTER_HPP_
#define FNN_CLUSTER_HPP_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <fnn/random.hpp>

namespace fnn {

// Squared Euclidean distance of the first count elements of a and b, summed in
// index order into one accumulator. A count of 0 or less gives 0.
[[nodiscard]] double SquaredDistance(int count, const double* a, const double* b) noexcept;

// The record a k-means run hands out; it owns its arrays. The raw functions hand
// it out through a pointer released with KMeansFree; the owning overloads return
// a KMeansResultPtr.
struct KMeansResult {
  std::int32_t nslot = 0;            // centre slots, the k requested
  std::int32_t ncenter = 0;          // centres found, 1 .. nslot; only these are meaningful
  std::vector<std::int32_t> assign;  // n entries: each row's centre
  std::vector<std::int32_t> count;   // nslot entries: rows per found centre
  std::vector<double*> centers;      // nslot centres of dim doubles (rows of values)
  std::vector<double> values;        // the centres' storage, centre by centre

  KMeansResult() = default;
  // The centre rows point into values: a copy would share them.
  KMeansResult(const KMeansResult&) = delete;
  KMeansResult& operator=(const KMeansResult&) = delete;
};

// Releases a result through KMeansFree.
struct KMeansDeleter {
  void operator()(KMeansResult* result) const noexcept;
};
using KMeansResultPtr = std::unique_ptr<KMeansResult, KMeansDeleter>;

// The seeding draws uniforms: the forms with a RandomGenerator draw from it, the
// others from the process-wide default generator. The same generator state gives
// the same clustering.

// Best of 10 runs (the lowest total squared distance; ties keep the earlier run).
// Stores the kept result in *result and returns its ncenter.
int KMeansBest(int dim, int n, int k, const double* const* rows, KMeansResult** result);
// The same clustering, owned.
[[nodiscard]] KMeansResultPtr KMeansBest(int dim, int n, int k, const double* const* rows);
// The same clustering drawing from generator.
[[nodiscard]] KMeansResultPtr KMeansBest(int dim, int n, int k, const double* const* rows, RandomGenerator& generator);
// The same clustering reading stop (when not null; a signal handler may set it)
// before every pass of every run: once it holds true, the run under way ends
// before its next pass (a run's seeding is never cut) and no further run
// starts. The result is then the best of the runs that finished; when the first
// run is the one cut, that run as it stood (after no pass: its seeds, with every
// other row unassigned). While stop stays false the clustering is that of the
// form above, bit for bit, with the same draws.
[[nodiscard]] KMeansResultPtr KMeansBest(int dim, int n, int k, const double* const* rows, RandomGenerator& generator,
                                         const std::atomic<bool>* stop);

// One seeded run of at most 20 passes. Stores the result and its total squared
// distance; returns ncenter.
int KMeansRun(int dim, int n, int k, const double* const* rows, KMeansResult** result,
              double* total);
// The same run, owned.
[[nodiscard]] KMeansResultPtr KMeansRun(int dim, int n, int k, const double* const* rows,
                                        double* total);
// The same run drawing from generator.
[[nodiscard]] KMeansResultPtr KMeansRun(int dim, int n, int k, const double* const* rows, double* total,
                                        RandomGenerator& generator);

// k-means++ seeding into k centre slots, n assignments (-1 for rows that are not
// seeds) and k counts. Returns the number of centres chosen.
int KMeansSeed(int dim, int n, int k, const double* const* rows, double** centers,
               std::int32_t* assign, std::int32_t* count);
// The same seeding drawing from generator.
int KMeansSeed(int dim, int n, int k, const double* const* rows, double** centers, std::int32_t* assign,
               std::int32_t* count, RandomGenerator& generator);

// A new result with nslot = k, ncenter = 0 and every array allocated.
// Ends the process with "KMeans out of memory\n" when the memory cannot be had.
[[nodiscard]] KMeansResult* KMeansNew(int dim, int n, int k);

// Releases a result; null is ignored.
void KMeansFree(KMeansResult* result) noexcept;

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
