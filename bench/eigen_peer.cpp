// A plain Eigen forward pass, built -O3 -march=native: matrix-vector products with
// fused multiply-add and Eigen's own vectorised exp.
#include <memory>

#include "bench/peers.hpp"

#ifdef FNN_BENCH_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace fnn::bench {

#ifdef FNN_BENCH_HAVE_EIGEN
namespace {

// Layer l's weights become an n by nin matrix, so a layer is one matrix-vector product. Predict
// overwrites input_ and values_, so one object must not run in two threads at once.
class EigenMlp final : public PeerNet {
 public:
  explicit EigenMlp(const MlpNet& net) {
    for (std::size_t l = 1; l < net.widths.size(); ++l) {
      const int nin = net.widths[l - 1];
      const int n = net.widths[l];
      Eigen::MatrixXd w(n, nin);
      Eigen::VectorXd b(n);
      for (int j = 0; j < n; ++j) {
        // A source row holds the bias and then nin weights. With nin 2, neuron 1 starts at index
        // 3: bias at 3, weights at 4 and 5.
        const double* row = net.weights[l - 1].data() + static_cast<std::size_t>(j) * (nin + 1);
        b(j) = row[0];
        for (int k = 0; k < nin; ++k) w(j, k) = row[1 + k];
      }
      weights_.push_back(std::move(w));
      biases_.push_back(std::move(b));
      values_.emplace_back(n);
    }
    input_.resize(net.widths.front());
  }

  void Predict(const double* x, double* y) override {
    input_ = Eigen::Map<const Eigen::VectorXd>(x, input_.size());
    const Eigen::VectorXd* u = &input_;
    const std::size_t last = weights_.size() - 1;
    for (std::size_t l = 0; l < weights_.size(); ++l) {
      Eigen::VectorXd& v = values_[l];
      // noalias writes the product straight into v without a temporary. That holds because u
      // points to input_ or to the preceding layer's values, never to v itself.
      v.noalias() = weights_[l] * *u;
      v += biases_[l];
      // The last layer skips the logistic function and stays linear, as in MlpReference.
      if (l != last) v = (1.0 + (-v.array()).exp()).inverse().matrix();
      u = &v;
    }
    Eigen::Map<Eigen::VectorXd>(y, u->size()) = *u;
  }

 private:
  std::vector<Eigen::MatrixXd> weights_;
  std::vector<Eigen::VectorXd> biases_;
  std::vector<Eigen::VectorXd> values_;
  Eigen::VectorXd input_;
};

class EigenRbf final : public PeerNet {
 public:
  // Centres are stored one per column, so that Predict can subtract the input column by column.
  explicit EigenRbf(const RbfNet& net)
      : centers_(net.ninp, net.nbasis), inv_widths_(net.nbasis), weights_(net.nbasis), d2_(net.nbasis) {
    for (int i = 0; i < net.nbasis; ++i) {
      for (int k = 0; k < net.ninp; ++k) centers_(k, i) = net.centers[static_cast<std::size_t>(i) * net.ninp + k];
      // The reciprocal turns Predict's division into a multiplication; the rounding may differ
      // slightly from RbfReference, which divides.
      inv_widths_(i) = 1.0 / net.widths[i];
      weights_(i) = net.weights[1 + i];
    }
    bias_ = net.weights[0];
  }

  void Predict(const double* x, double* y) override {
    const Eigen::Map<const Eigen::VectorXd> u(x, centers_.rows());
    d2_ = (centers_.colwise() - u).colwise().squaredNorm().transpose();
    y[0] = bias_ + (-(d2_.array() * inv_widths_.array())).exp().matrix().dot(weights_);
  }

 private:
  Eigen::MatrixXd centers_;
  Eigen::VectorXd inv_widths_;
  Eigen::VectorXd weights_;
  Eigen::VectorXd d2_;
  double bias_ = 0.0;
};

}  // namespace

std::unique_ptr<PeerNet> MakeEigenMlp(const MlpNet& net) { return std::make_unique<EigenMlp>(net); }
std::unique_ptr<PeerNet> MakeEigenRbf(const RbfNet& net) { return std::make_unique<EigenRbf>(net); }
#else
// Without Eigen the factories return null, and the benchmark program then registers no Eigen case.
std::unique_ptr<PeerNet> MakeEigenMlp(const MlpNet&) { return nullptr; }
std::unique_ptr<PeerNet> MakeEigenRbf(const RbfNet&) { return nullptr; }
#endif

}  // namespace fnn::bench
