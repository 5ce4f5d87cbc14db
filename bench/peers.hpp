// The peer implementations measured beside fnn. Each lives in its own translation
// unit with its own flags (Eigen: -O3 -march=native); this header names no peer
// library, so the rest of the benchmark builds without them.
#ifndef FNN_BENCH_PEERS_HPP_
#define FNN_BENCH_PEERS_HPP_

#include <memory>

#include "bench/nets.hpp"

namespace fnn::bench {

// One network of a peer, evaluated for one input vector at a time.
class PeerNet {
 public:
  virtual ~PeerNet() = default;
  virtual void Predict(const double* x, double* y) = 0;
};

// Null when the benchmark was configured without the peer.
std::unique_ptr<PeerNet> MakeEigenMlp(const MlpNet& net);
std::unique_ptr<PeerNet> MakeEigenRbf(const RbfNet& net);
std::unique_ptr<PeerNet> MakeFannMlp(const MlpNet& net);

}  // namespace fnn::bench

#endif  // FNN_BENCH_PEERS_HPP_
