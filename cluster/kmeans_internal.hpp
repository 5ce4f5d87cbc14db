// Internal entry of the k-means run for measurements: the run itself, which also
// reports how many passes it made.
#ifndef FNN_CLUSTER_KMEANS_INTERNAL_HPP_
#define FNN_CLUSTER_KMEANS_INTERNAL_HPP_

#include <fnn/cluster.hpp>

namespace fnn {

// KMeansRun, and in *passes (when not null) the number of passes made: 1 to 20,
// the last one being the pass without a move unless the limit ended the run.
// The words are drawn from generator.
int KMeansRunCountingPasses(int dim, int n, int k, const double* const* rows, KMeansResult** result, double* total,
                            int* passes, RandomGenerator& generator);

}  // namespace fnn

#endif  // FNN_CLUSTER_KMEANS_INTERNAL_HPP_
