// k-means written the plain way: the same seeding, the same sequential passes with
// incremental centre updates and the same ten runs as KMeansBest, one distance at
// a time. It draws from the library's generator, so from the same state it must
// reach the same clustering; the benchmark checks that before timing either.
#ifndef FNN_BENCH_PLAIN_KMEANS_HPP_
#define FNN_BENCH_PLAIN_KMEANS_HPP_

#include <vector>

namespace fnn::bench {

struct PlainClustering {
  std::vector<std::vector<double>> centers;
  std::vector<int> assign;
  double total = 0.0;
};

// rows: n rows of dim values, row after row.
PlainClustering PlainKMeansBest(int dim, int n, int k, const std::vector<double>& rows);

}  // namespace fnn::bench

#endif  // FNN_BENCH_PLAIN_KMEANS_HPP_
