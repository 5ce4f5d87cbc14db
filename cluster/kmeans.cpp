// k-means clustering: k-means++ seeding, sequential passes with incremental centre
// updates, and the best of ten seeded runs.
//
// Choices where the method itself gives no answer:
// - A centre whose last row moves away (only rounding can make a single-member
//   centre lose its row) keeps its coordinates and a count of 0 instead of going
//   through the removal formula, which would divide by zero. It stays in the
//   nearest-centre search, so a later row may move into it again (its first member
//   then replaces its coordinates exactly, since h = 1).
// - A row that finds no nearest centre (NaN coordinates, or every distance 1e35 or
//   more) stays where it is: unassigned (-1) when it never had a centre, or with
//   its centre when it has one. Unassigned rows add nothing to the total.
// - The seeding ends early when its sum is infinite and the draw lands on a row that
//   is already a centre: every further draw would land there too.
// - n <= 0 or k <= 0 chooses no centre and reads no row; a run then reports 0
//   centres and a total of 0.
// - A stop asked for during the clustering cuts the run under way before its next
//   pass. A cut run is no candidate for the best (after no pass its total counts
//   the seeds alone, which would beat every finished run); it is the result only
//   when it is the first run, there being no other.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <fnn/cluster.hpp>
#include <fnn/diag.hpp>
#include <fnn/random.hpp>

#include "cluster/distance_internal.hpp"
#include "cluster/kmeans_internal.hpp"
#include "cluster/nearest_search.hpp"
#include "util/simd.hpp"

namespace fnn {

namespace {

constexpr int kRuns = 10;            // seeded runs per clustering
constexpr int kMaxPasses = 20;       // passes per run at most
using detail::NearestSearch;         // the tie rule of every nearest-centre search

// A count as a vector size: negative counts are empty.
std::size_t Count(std::int64_t count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

// The clustering has no failure return: memory it cannot have ends the process.
[[noreturn]] void OutOfMemory() { MsgFatal("KMeans out of memory\n"); }

// The nearest-centre search of the passes: the tie rule of KMeansNearest, with the
// distances to a block of centres formed side by side. Each distance keeps its own
// accumulator and adds its terms in index order, so every value has the bits
// SquaredDistance gives; the comparisons then run in centre order.
template <int B>
void Distances(int dim, const double* x, const double* const* c, double* out) {
  double s[B];
  for (int b = 0; b < B; ++b) s[b] = 0.0;
  for (int i = 0; i < dim; ++i) {
    const double v = x[i];
    for (int b = 0; b < B; ++b) {
      const double e = v - c[b][i];
      s[b] = s[b] + e * e;
    }
  }
  for (int b = 0; b < B; ++b) out[b] = s[b];
}

int Nearest(int dim, int ncenter, const double* x, const double* const* centers, int current) {
  NearestSearch search{current};
  // Blocks of four measured fastest; eight accumulators gained nothing.
  double d[4];
  int i = 0;
  for (; i + 4 <= ncenter; i += 4) {
    Distances<4>(dim, x, centers + i, d);
    for (int b = 0; b < 4; ++b) search.Consider(i + b, d[b]);
  }
  for (; i < ncenter; ++i) search.Consider(i, SquaredDistance(dim, x, centers[i]));
  return search.best;
}

// out[r] = SquaredDistance(dim, x, rows[r]) for the n rows.
void DistancesToAllRows(int dim, int n, const double* x, const double* const* rows, double* out) {
  if (simd::UseAvx2()) {
    detail::SquaredDistancesAvx2(dim, n, x, rows, out);
    return;
  }
  for (int r = 0; r < n; ++r) out[r] = SquaredDistance(dim, x, rows[r]);
}

// Sum of D in row order, from 0.
double SumInOrder(int n, const double* d) {
  double s = 0.0;
  for (int r = 0; r < n; ++r) s = s + d[r];
  return s;
}

}  // namespace

KMeansResult* KMeansNew(int dim, int n, int k) {
  try {
    auto result = std::make_unique<KMeansResult>();
    const std::size_t slots = Count(k);
    const std::size_t width = Count(dim);
    result->nslot = k;
    result->ncenter = 0;
    result->assign.resize(Count(n));
    result->count.resize(slots);
    result->values.resize(slots * width);
    result->centers.resize(slots);
    for (std::size_t i = 0; i < slots; ++i) result->centers[i] = result->values.data() + i * width;
    return result.release();
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
}

void KMeansFree(KMeansResult* result) noexcept { delete result; }

void KMeansDeleter::operator()(KMeansResult* result) const noexcept { KMeansFree(result); }

int KMeansNearest(int dim, int ncenter, const double* x, const double* const* centers,
                  int current, double* current_distance, double* best_distance) {
  NearestSearch search{current};
  for (int i = 0; i < ncenter; ++i) {
    const double d = SquaredDistance(dim, x, centers[i]);
    if (i == current && current_distance != nullptr) *current_distance = d;
    search.Consider(i, d);
  }
  if (best_distance != nullptr) *best_distance = search.bestd;
  return search.best;
}

int KMeansSeed(int dim, int n, int k, const double* const* rows, double** centers, std::int32_t* assign,
               std::int32_t* count, RandomGenerator& generator) {
  if (n <= 0) return 0;
  for (int r = 0; r < n; ++r) assign[r] = -1;
  if (k <= 0) return 0;

  std::vector<double> dist;
  std::vector<double> fresh;  // distances to the centre just chosen
  try {
    dist.resize(Count(n));
    if (k > 1) fresh.resize(Count(n));
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
  const double u = generator.UniformOpen();
  int first = static_cast<int>(u * n);
  if (first >= n) first = n - 1;  // u < 1 keeps the product below n; kept for safety
  std::memcpy(centers[0], rows[first], static_cast<std::size_t>(dim > 0 ? dim : 0) * sizeof(double));
  assign[first] = 0;
  count[0] = 1;
  int found = 1;

  DistancesToAllRows(dim, n, rows[first], rows, dist.data());
  double s = SumInOrder(n, dist.data());

  // A NaN sum (a row with a NaN coordinate) ends the seeding like a sum of 0.
  if (k > 1) {
    while (s > 0) {
      const double t = generator.UniformOpen() * s;
      double running = 0.0;
      int pick = -1;
      for (int j = 0; j < n; ++j) {
        running = running + dist[j];
        if (running >= t) {
          pick = j;
          break;
        }
      }
      if (pick < 0) continue;
      if (assign[pick] >= 0) {
        // An infinite sum gives t = infinity whatever the draw, so every redraw picks
        // this same centre again (a row with an infinite coordinate keeps D infinite,
        // its distance to itself being NaN): the seeding ends here instead.
        if (std::isinf(s)) break;
        continue;
      }

      std::memcpy(centers[found], rows[pick],
                  static_cast<std::size_t>(dim > 0 ? dim : 0) * sizeof(double));
      assign[pick] = found;
      count[found] = 1;
      ++found;
      if (found >= k) break;

      DistancesToAllRows(dim, n, rows[pick], rows, fresh.data());
      for (int r = 0; r < n; ++r) {
        const double d = fresh[r];
        if (dist[r] > d) dist[r] = d;
      }
      s = SumInOrder(n, dist.data());
    }
  }
  return found;
}

int KMeansSeed(int dim, int n, int k, const double* const* rows, double** centers, std::int32_t* assign,
               std::int32_t* count) {
  return KMeansSeed(dim, n, k, rows, centers, assign, count, DefaultRandomGenerator());
}

int KMeansRunCountingPasses(int dim, int n, int k, const double* const* rows, KMeansResult** result, double* total,
                            int* passes, RandomGenerator& generator) {
  return KMeansRunWatched(dim, n, k, rows, result, total, passes, generator, nullptr, nullptr);
}

int KMeansRunWatched(int dim, int n, int k, const double* const* rows, KMeansResult** result, double* total,
                     int* passes, RandomGenerator& generator, const KMeansStop* stop, bool* stopped) {
  KMeansResultPtr res(KMeansNew(dim, n, k));
  const int found = KMeansSeed(dim, n, k, rows, res->centers.data(), res->assign.data(), res->count.data(), generator);
  double* const* centers = res->centers.data();
  std::int32_t* assign = res->assign.data();
  std::int32_t* count = res->count.data();

  // The vector search reads the centres by coordinate (sixteen centres' coordinate
  // k side by side), from a copy that every move below keeps up to date.
  const bool by_coord = simd::UseAvx2() && dim > 0 && found > 0;
  const std::size_t stride = (static_cast<std::size_t>(found) + 3) / 4 * 4;  // whole blocks of four
  std::vector<double> coord;
  if (by_coord) {
    try {
      coord.resize(stride * static_cast<std::size_t>(dim));
    } catch (const std::bad_alloc&) {
      OutOfMemory();
    }
  }
  auto copy_centre = [&](int i) {
    for (int c = 0; c < dim; ++c)
      coord[static_cast<std::size_t>(c) * stride + static_cast<std::size_t>(i)] = centers[i][c];
  };
  if (by_coord) {
    for (int i = 0; i < found; ++i) copy_centre(i);
  }

  int pass = 0;
  bool cut = false;
  while (pass < kMaxPasses) {
    if (stop != nullptr && (*stop)()) {
      cut = true;
      break;
    }
    ++pass;
    bool moved = false;
    for (int j = 0; j < n; ++j) {
      const double* row = rows[j];
      const int old = assign[j];
      const int best = by_coord ? detail::NearestByCoordinateAvx2(dim, found, row, coord.data(), stride, old)
                                : Nearest(dim, found, row, centers, old);
      // best < 0: no centre is near enough to measure; the row stays put.
      if (best == old || best < 0) continue;

      count[best] = count[best] + 1;
      const double h = 1.0 / count[best];
      double* gain = centers[best];
      for (int c = 0; c < dim; ++c) gain[c] = row[c] * h + gain[c] * (1.0 - h);
      if (by_coord) copy_centre(best);

      if (old >= 0) {
        count[old] = count[old] - 1;
        // With no member left the mean is undefined: the centre stays where it is.
        if (count[old] > 0) {
          const double v = 1.0 / count[old];
          const double w = v + 1.0;
          double* lose = centers[old];
          for (int c = 0; c < dim; ++c) lose[c] = lose[c] * w - row[c] * v;
          if (by_coord) copy_centre(old);
        }
      }
      assign[j] = best;
      moved = true;
    }
    if (!moved) break;
  }

  double sum = 0.0;
  for (int j = 0; j < n; ++j) {
    if (assign[j] >= 0) sum = sum + SquaredDistance(dim, rows[j], centers[assign[j]]);
  }
  res->ncenter = found;
  *result = res.release();
  if (total != nullptr) *total = sum;
  if (passes != nullptr) *passes = pass;
  if (stopped != nullptr) *stopped = cut;
  return found;
}

int KMeansRun(int dim, int n, int k, const double* const* rows, KMeansResult** result,
              double* total) {
  return KMeansRunCountingPasses(dim, n, k, rows, result, total, nullptr, DefaultRandomGenerator());
}

KMeansResultPtr KMeansRun(int dim, int n, int k, const double* const* rows, double* total, RandomGenerator& generator) {
  KMeansResult* result = nullptr;
  KMeansRunCountingPasses(dim, n, k, rows, &result, total, nullptr, generator);
  return KMeansResultPtr(result);
}

KMeansResultPtr KMeansRun(int dim, int n, int k, const double* const* rows, double* total) {
  return KMeansRun(dim, n, k, rows, total, DefaultRandomGenerator());
}

KMeansResultPtr KMeansBestWatched(int dim, int n, int k, const double* const* rows, RandomGenerator& generator,
                                  const KMeansStop* stop, int* runs) {
  double kept_total = 0.0;
  bool cut = false;
  KMeansResult* raw = nullptr;
  KMeansRunWatched(dim, n, k, rows, &raw, &kept_total, nullptr, generator, stop, &cut);
  KMeansResultPtr kept(raw);
  int run = 1;
  for (; run < kRuns && !cut; ++run) {
    double next_total = 0.0;
    KMeansRunWatched(dim, n, k, rows, &raw, &next_total, nullptr, generator, stop, &cut);
    KMeansResultPtr next(raw);
    // A run cut short is no candidate: the clustering keeps the best finished run.
    if (!cut && kept_total > next_total) {
      kept = std::move(next);
      kept_total = next_total;
    }
  }
  if (runs != nullptr) *runs = run;
  return kept;
}

KMeansResultPtr KMeansBest(int dim, int n, int k, const double* const* rows, RandomGenerator& generator) {
  return KMeansBestWatched(dim, n, k, rows, generator, nullptr, nullptr);
}

KMeansResultPtr KMeansBest(int dim, int n, int k, const double* const* rows, RandomGenerator& generator,
                           const std::atomic<bool>* stop) {
  if (stop == nullptr) return KMeansBest(dim, n, k, rows, generator);
  const KMeansStop poll = [stop] { return stop->load(std::memory_order_relaxed); };
  return KMeansBestWatched(dim, n, k, rows, generator, &poll, nullptr);
}

KMeansResultPtr KMeansBest(int dim, int n, int k, const double* const* rows) {
  return KMeansBest(dim, n, k, rows, DefaultRandomGenerator());
}

int KMeansBest(int dim, int n, int k, const double* const* rows, KMeansResult** result) {
  KMeansResultPtr kept = KMeansBest(dim, n, k, rows);
  const int found = kept->ncenter;
  *result = kept.release();
  return found;
}

}  // namespace fnn
