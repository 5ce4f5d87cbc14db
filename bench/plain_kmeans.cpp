/*
 * Groups rows around at most k centres and returns the clustering with the lowest summed squared
 * distance out of ten attempts. Each attempt seeds its centres from random rows, favouring those
 * far from the centres already chosen, then moves rows one at a time until a pass changes nothing
 * or 20 passes are done. Centres are running means, so count must change together with assign.
 */
#include "bench/plain_kmeans.hpp"

#include <fnn/random.hpp>

namespace fnn::bench {

namespace {

using namespace fnn;  // the generator, in whichever namespace the library keeps it

double Distance(int dim, const double* a, const double* b) {
  double s = 0.0;
  for (int i = 0; i < dim; ++i) s = s + (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

PlainClustering Run(int dim, int n, int k, const std::vector<double>& data) {
  auto row = [&](int r) { return data.data() + static_cast<std::size_t>(r) * dim; };
  PlainClustering c;
  c.assign.assign(static_cast<std::size_t>(n), -1);
  std::vector<int> count;
  std::vector<double> dist(static_cast<std::size_t>(n));

  int first = static_cast<int>(RandUniformOpen() * n);
  c.centers.emplace_back(row(first), row(first) + dim);
  c.assign[first] = 0;
  count.push_back(1);
  double s = 0.0;
  for (int r = 0; r < n; ++r) dist[r] = Distance(dim, row(first), row(r));
  for (int r = 0; r < n; ++r) s = s + dist[r];
  // s is 0 once every row coincides with a centre, so fewer than k centres may result.
  while (k > 1 && s > 0) {
    // A row's chance grows with its squared distance: for dist 0, 1, 3 a draw of 0.5 gives t = 2,
    // and the running sums 0, 1, 4 pick row 2.
    const double t = RandUniformOpen() * s;
    double running = 0.0;
    int pick = -1;
    for (int j = 0; j < n; ++j) {
      running = running + dist[j];
      if (running >= t) {
        pick = j;
        break;
      }
    }
    if (pick < 0 || c.assign[pick] >= 0) continue;
    c.assign[pick] = static_cast<int>(c.centers.size());
    c.centers.emplace_back(row(pick), row(pick) + dim);
    count.push_back(1);
    if (static_cast<int>(c.centers.size()) >= k) break;
    for (int r = 0; r < n; ++r) {
      const double d = Distance(dim, row(pick), row(r));
      if (dist[r] > d) dist[r] = d;
    }
    s = 0.0;
    for (int r = 0; r < n; ++r) s = s + dist[r];
  }

  const int found = static_cast<int>(c.centers.size());
  for (int pass = 0; pass < 20; ++pass) {
    bool moved = false;
    for (int j = 0; j < n; ++j) {
      const int old = c.assign[j];
      int best = -1;
      double bestd = 1e35;
      for (int i = 0; i < found; ++i) {
        const double d = Distance(dim, row(j), c.centers[i].data());
        // On a tie the row stays with its old centre, so equal distances cause no move.
        if (i == old && d == bestd) best = old;
        if (bestd > d) {
          best = i;
          bestd = d;
        }
      }
      if (best == old || best < 0) continue;
      count[best] += 1;
      const double h = 1.0 / count[best];
      for (int x = 0; x < dim; ++x) c.centers[best][x] = row(j)[x] * h + c.centers[best][x] * (1.0 - h);
      // Takes the row out of the old mean: removing 6 from 1, 2, 6 (mean 3) gives 3 * 1.5 - 6 *
      // 0.5 = 1.5. A centre left empty keeps its place, which avoids dividing by zero.
      if (old >= 0 && --count[old] > 0) {
        const double v = 1.0 / count[old];
        const double w = v + 1.0;
        for (int x = 0; x < dim; ++x) c.centers[old][x] = c.centers[old][x] * w - row(j)[x] * v;
      }
      c.assign[j] = best;
      moved = true;
    }
    if (!moved) break;
  }
  for (int j = 0; j < n; ++j) c.total = c.total + Distance(dim, row(j), c.centers[c.assign[j]].data());
  return c;
}

}  // namespace

PlainClustering PlainKMeansBest(int dim, int n, int k, const std::vector<double>& rows) {
  PlainClustering kept = Run(dim, n, k, rows);
  for (int run = 1; run < 10; ++run) {
    PlainClustering next = Run(dim, n, k, rows);
    if (kept.total > next.total) kept = std::move(next);
  }
  return kept;
}

}  // namespace fnn::bench
