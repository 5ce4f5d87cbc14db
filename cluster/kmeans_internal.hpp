// Internal entries of k-means: the run that also reports how many passes it made
// (for measurements), and the run and the best of ten asking whether to stop.
#ifndef FNN_CLUSTER_KMEANS_INTERNAL_HPP_
#define FNN_CLUSTER_KMEANS_INTERNAL_HPP_

#include <functional>

#include <fnn/cluster.hpp>

namespace fnn {

// KMeansRun, and in *passes (when not null) the number of passes made: 1 to 20,
// the last one being the pass without a move unless the limit ended the run.
// The words are drawn from generator.
int KMeansRunCountingPasses(int dim, int n, int k, const double* const* rows, KMeansResult** result, double* total,
                            int* passes, RandomGenerator& generator);

// Asked before every pass of a run; true cuts the run there.
using KMeansStop = std::function<bool()>;

// KMeansRunCountingPasses asking stop (when not null) before every pass: an
// answer true ends the run before that pass, with the centres and assignments
// its passes so far left (after none: the seeds, every other row unassigned),
// and sets *stopped (when not null; false for a run that was not cut).
int KMeansRunWatched(int dim, int n, int k, const double* const* rows, KMeansResult** result, double* total,
                     int* passes, RandomGenerator& generator, const KMeansStop* stop, bool* stopped);

// KMeansBest asking stop before every pass of every run; once it answers true
// no further question is asked and no further run starts. The result is the
// best finished run, or the first run as the cut left it when that run was the
// one cut. *runs (when not null) receives the runs started, 1 .. 10.
KMeansResultPtr KMeansBestWatched(int dim, int n, int k, const double* const* rows, RandomGenerator& generator,
                                  const KMeansStop* stop, int* runs);

}  // namespace fnn

#endif  // FNN_CLUSTER_KMEANS_INTERNAL_HPP_
