/*
 * Makes random networks, packs them into the library's model format and evaluates them with plain
 * loops, so that the library and its peers can be compared on identical weights. A generated
 * network goes through its blob function and WriteModelFile to become a loadable file, while the
 * same structure feeds the reference function. Both paths rely on one layout: in each row of
 * weights the bias comes first. The order of the Put calls is the file format, so it must match
 * what the library's restore reads.
 */
#include "bench/nets.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <fnn/mlp.hpp>
#include <fnn/model.hpp>

namespace fnn::bench {

namespace {

constexpr int kMlpType = 1;
constexpr int kRbfType = 2;
constexpr int kVersion = 100;

// One record for each input and then each output. The reference functions do no scaling, so these
// records must leave values unchanged for the outputs to agree.
void IdentityScalers(PackBuffer& s, int count) {
  for (int i = 0; i < count; ++i) {
    s.PutInt(0);
    s.PutDouble(0.0);
    s.PutDouble(1.0);
  }
}

}  // namespace

MlpNet MakeMlp(const std::vector<int>& widths, std::uint32_t seed) {
  std::mt19937 gen(seed);
  MlpNet net;
  net.widths = widths;
  for (std::size_t l = 1; l < widths.size(); ++l) {
    const int nin = widths[l - 1];
    // The range shrinks with the square root of the input count, which keeps a neuron's sum at a
    // similar spread for any width: 64 inputs give weights within 0.1875 of zero.
    std::uniform_real_distribution<double> weight(-1.5 / std::sqrt(nin), 1.5 / std::sqrt(nin));
    std::vector<double> w(static_cast<std::size_t>(widths[l]) * (nin + 1));
    for (double& v : w) v = weight(gen);
    net.weights.push_back(std::move(w));
  }
  return net;
}

RbfNet MakeRbf(int ninp, int nbasis, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  RbfNet net;
  net.ninp = ninp;
  net.nbasis = nbasis;
  for (int i = 0; i < ninp * nbasis; ++i) net.centers.push_back(unit(gen));
  // Maps [-1, 1) to [0.5, 1.5), so no width is near zero; both RbfReference and the Eigen peer
  // divide by it.
  for (int i = 0; i < nbasis; ++i) net.widths.push_back(0.5 + 0.5 * (unit(gen) + 1.0));
  // Runs to nbasis inclusive, because weights[0] is the bias.
  for (int i = 0; i <= nbasis; ++i) net.weights.push_back(unit(gen));
  return net;
}

std::vector<unsigned char> MlpBlob(const MlpNet& net) {
  return PackedBlob([&](PackBuffer& s) {
    const auto& widths = net.widths;
    s.PutInt(kMlpType);
    s.PutInt(kVersion);
    s.PutInt(widths.front());
    s.PutInt(widths.back());
    IdentityScalers(s, widths.front() + widths.back());
    // Counts the layers that have weights, so the input layer is left out: 2-3-1 stores 2.
    s.PutInt(static_cast<int>(widths.size()) - 1);
    for (std::size_t l = 1; l < widths.size(); ++l) {
      const int n = widths[l];
      const bool last = l + 1 == widths.size();
      s.PutInt(widths[l - 1]);
      s.PutInt(n);
      for (int j = 0; j < n; ++j) s.PutInt(last ? kActLinear : kActLogistic);
      for (int j = 0; j < n; ++j) s.PutDouble(1.0);
      s.PutDoubles(static_cast<int>(net.weights[l - 1].size()), net.weights[l - 1].data());
    }
  });
}

std::vector<unsigned char> RbfBlob(const RbfNet& net) {
  return PackedBlob([&](PackBuffer& s) {
    s.PutInt(kRbfType);
    s.PutInt(kVersion);
    s.PutInt(net.ninp);
    s.PutInt(1);
    // One record for each input plus one for the single output.
    IdentityScalers(s, net.ninp + 1);
    s.PutInt(net.nbasis);
    s.PutInt(0);  // normalized
    s.PutInt(1);  // has_bias
    s.PutInt(0);  // has_linear
    s.PutInt(0);  // adapt_width
    s.PutInt(0);  // cluster_xy
    s.PutInt(1);  // width_method
    s.PutInt(0);  // spare option
    s.PutDouble(1.0);
    s.PutDouble(0.0);
    s.PutDouble(0.0);
    s.PutInt(net.nbasis);      // nterm
    // The row length counts the bias, matching the nbasis + 1 weights written below.
    s.PutInt(net.nbasis + 1);  // nrowlen
    s.PutDoubles(static_cast<int>(net.centers.size()), net.centers.data());
    s.PutDoubles(net.nbasis, net.widths.data());
    s.PutDoubles(net.nbasis + 1, net.weights.data());
    s.PutDouble(0.0);  // the spare value behind the rows
  });
}

std::string WriteModelFile(const std::string& name, const std::vector<unsigned char>& blob) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("fnn_bench_" + name + ".fnn");
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  const auto length = static_cast<std::uint32_t>(blob.size());
  unsigned char word[4];
  // Writes the length lowest byte first whatever the host's byte order: 0x00012345 becomes 45 23
  // 01 00.
  for (int i = 0; i < 4; ++i) word[i] = static_cast<unsigned char>(length >> (8 * i));
  const bool ok = std::fwrite(word, 1, 4, f) == 4 && std::fwrite(blob.data(), 1, blob.size(), f) == blob.size();
  // fclose comes first in the condition, so the file is closed even after a failed write; its own
  // result matters because buffered data may fail only at that point.
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path.string());
  return path.string();
}

void MlpReference(const MlpNet& net, const double* x, double* y) {
  std::vector<double> u(x, x + net.widths.front());
  for (std::size_t l = 1; l < net.widths.size(); ++l) {
    const int nin = net.widths[l - 1];
    const int n = net.widths[l];
    const bool last = l + 1 == net.widths.size();
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      const double* w = net.weights[l - 1].data() + static_cast<std::size_t>(j) * (nin + 1);
      double a = w[0];
      // Adds the products one after another from the bias on; a peer that sums in another order
      // can differ in the last bits.
      for (int k = 0; k < nin; ++k) a = a + w[1 + k] * u[k];
      v[j] = last ? a : 1.0 / (1.0 + std::exp(-a));
    }
    u = std::move(v);
  }
  for (std::size_t j = 0; j < u.size(); ++j) y[j] = u[j];
}

double RbfReference(const RbfNet& net, const double* x) {
  double z = net.weights[0];
  for (int i = 0; i < net.nbasis; ++i) {
    double d = 0.0;
    for (int k = 0; k < net.ninp; ++k) {
      const double e = x[k] - net.centers[static_cast<std::size_t>(i) * net.ninp + k];
      d = d + e * e;
    }
    // The width divides the squared distance and is not squared itself.
    z = z + net.weights[1 + i] * std::exp(-(d / net.widths[i]));
  }
  return z;
}

}  // namespace fnn::bench
