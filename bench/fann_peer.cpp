// FANN's double build: logistic hidden layers (FANN_SIGMOID at steepness 0.5 is
// 1 / (1 + exp(-a))), linear output layer.
#include <memory>
#include <vector>

#include "bench/peers.hpp"

#ifdef FNN_BENCH_HAVE_FANN
#include <doublefann.h>
#endif

namespace fnn::bench {

#ifdef FNN_BENCH_HAVE_FANN
namespace {

class FannMlp final : public PeerNet {
 public:
  explicit FannMlp(const MlpNet& net) : noutp_(net.widths.back()) {
    std::vector<unsigned int> layers(net.widths.begin(), net.widths.end());
    ann_ = fann_create_standard_array(static_cast<unsigned int>(layers.size()), layers.data());
    fann_set_activation_function_hidden(ann_, FANN_SIGMOID);
    fann_set_activation_steepness_hidden(ann_, 0.5);
    fann_set_activation_function_output(ann_, FANN_LINEAR);
    fann_set_activation_steepness_output(ann_, 1.0);

    // Neurons are numbered through all layers, each layer followed by its bias
    // neuron; a connection from the previous layer's bias neuron carries the bias.
    std::vector<unsigned int> first(layers.size());
    unsigned int next = 0;
    for (std::size_t l = 0; l < layers.size(); ++l) {
      first[l] = next;
      next += layers[l] + 1;
    }
    const unsigned int total = fann_get_total_connections(ann_);
    std::vector<fann_connection> connections(total);
    fann_get_connection_array(ann_, connections.data());
    // The connection array lists the connections in the order of the weight array
    // (fann_set_weight_array would search all connections for each weight).
    for (const fann_connection& c : connections) {
      std::size_t l = 1;
      while (l + 1 < layers.size() && c.to_neuron >= first[l + 1]) ++l;
      const unsigned int j = c.to_neuron - first[l];
      const unsigned int k = c.from_neuron - first[l - 1];
      const unsigned int nin = layers[l - 1];
      const double* row = net.weights[l - 1].data() + static_cast<std::size_t>(j) * (nin + 1);
      ann_->weights[&c - connections.data()] = k == nin ? row[0] : row[1 + k];
    }
  }
  ~FannMlp() override { fann_destroy(ann_); }
  FannMlp(const FannMlp&) = delete;
  FannMlp& operator=(const FannMlp&) = delete;

  void Predict(const double* x, double* y) override {
    const fann_type* out = fann_run(ann_, const_cast<fann_type*>(x));
    for (int j = 0; j < noutp_; ++j) y[j] = out[j];
  }

 private:
  fann* ann_ = nullptr;
  int noutp_;
};

}  // namespace

std::unique_ptr<PeerNet> MakeFannMlp(const MlpNet& net) { return std::make_unique<FannMlp>(net); }
#else
std::unique_ptr<PeerNet> MakeFannMlp(const MlpNet&) { return nullptr; }
#endif

}  // namespace fnn::bench
