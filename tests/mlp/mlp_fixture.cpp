/*
 * Builds networks from plain descriptions along two independent paths that tests can compare bit
 * for bit. MlpBlob packs a NetDesc and RestoreMlp turns the bytes into the library's model, while
 * RefPredict runs the same NetDesc through simple loops, calling RefActivate for each neuron.
 * RefWorkSize gives the buffer length both paths use, so a caller sizes its initial work contents
 * with it before calling RefPredict. No state is kept between calls.
 */
#include "tests/mlp/mlp_fixture.hpp"

#include <cmath>
#include <random>

#include <fnn/elementary.hpp>
#include <fnn/model.hpp>

#include "tests/support/test_support.hpp"

namespace fnn_test {
using namespace fnn;  // the interface under test

namespace {

// A non-empty list is returned as it is, with its length unchecked, so callers must supply n
// records or none.
std::vector<ScalerDesc> OrIdentity(const std::vector<ScalerDesc>& s, int n) {
  return s.empty() ? std::vector<ScalerDesc>(static_cast<std::size_t>(n)) : s;
}

}  // namespace

std::vector<unsigned char> MlpBlob(const NetDesc& net) {
  BlobWriter w;
  w.Int(1).Int(net.version).Int(net.ninp).Int(net.noutp);
  for (const ScalerDesc& s : OrIdentity(net.in, net.ninp)) w.Scaler(s.type, s.offset, s.scale);
  for (const ScalerDesc& s : OrIdentity(net.out, net.noutp)) w.Scaler(s.type, s.offset, s.scale);
  w.Int(static_cast<std::int32_t>(net.layers.size()));
  for (const LayerDesc& l : net.layers) {
    // The neuron count comes from act, and param and weights follow without counts of their own.
    // They must therefore hold n and n * (nin + 1) values, such as 3 and 9 in the first layer of
    // Net231.
    w.Int(l.nin).Int(static_cast<std::int32_t>(l.act.size())).Ints(l.act).Doubles(l.param).Doubles(l.weights);
  }
  return w.bytes();
}

std::unique_ptr<MLP_FNN> RestoreMlp(const std::vector<unsigned char>& blob) {
  Base_FNN* model = RestoreFNNFromMem(static_cast<int>(blob.size()), blob.data());
  // The type is checked before the downcast, which would be undefined for another model class. A
  // rejected model is deleted here because no owner holds it yet; a null result passes through as
  // an empty pointer.
  if (model != nullptr && model->fnn_type != 1) {
    delete model;
    return nullptr;
  }
  return std::unique_ptr<MLP_FNN>(static_cast<MLP_FNN*>(model));
}

NetDesc Net231() {
  NetDesc net;
  net.ninp = 2;
  net.noutp = 1;
  net.layers = {
      {2, {1, 6, 7}, {0.1, 1.5, 0.5}, {0.5, 1.0, -1.0, -0.25, 0.5, 2.0, 1.0, -0.5, 0.25}},
      {3, {0}, {0.0}, {0.125, 1.0, -2.0, 0.5}},
  };
  return net;
}

NetDesc OneNeuron(std::int32_t code, double p, bool hidden) {
  // A bias of -0 keeps every sum equal to the input, -0 included.
  NetDesc net;
  net.ninp = 1;
  net.noutp = 1;
  net.layers.push_back({1, {code}, {p}, {-0.0, 1.0}});
  // The added layer passes the value on unchanged and only makes the first layer not the last. The
  // tested neuron's block starts at the same work position either way.
  if (hidden) net.layers.push_back({1, {0}, {0.0}, {-0.0, 1.0}});
  return net;
}

// All draws share one generator, so adding, removing or reordering one changes every later value
// of the network for a given seed.
NetDesc RandomNet(const std::vector<int>& sizes, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> code(-1, 10);
  std::uniform_int_distribution<int> transform(0, 3);
  std::uniform_real_distribution<double> param(0.2, 2.5);
  std::uniform_real_distribution<double> weight(-1.0, 1.0);
  NetDesc net;
  net.ninp = sizes.front();
  net.noutp = sizes.back();
  // Braced lists evaluate left to right, which fixes the order of these draws. The scale lies
  // between 0.7 and 3.0, so the division by it is never by zero.
  for (int i = 0; i < net.ninp; ++i) net.in.push_back({transform(gen), weight(gen) * 0.1, 0.5 + param(gen)});
  // Output offsets of 3 keep most code-3 roots in their domain.
  for (int i = 0; i < net.noutp; ++i) net.out.push_back({transform(gen), 3.0, 0.5 + param(gen)});
  for (std::size_t l = 1; l < sizes.size(); ++l) {
    LayerDesc layer;
    layer.nin = sizes[l - 1];
    for (int j = 0; j < sizes[l]; ++j) {
      layer.act.push_back(code(gen));
      layer.param.push_back(param(gen));
      for (int k = 0; k <= layer.nin; ++k) layer.weights.push_back(weight(gen));
    }
    net.layers.push_back(layer);
  }
  return net;
}

// Results are compared by their bits, so the order of operations in each formula matters: an
// algebraically equal form may round differently. Exp, Log and Atan are the library's own for the
// same reason.
void RefActivate(std::int32_t code, double p, double a, bool last_layer, double* y, double* d) {
  const bool upper = a >= 0;  // a NaN takes the lower forms
  double v = a;
  double s = 1.0;
  switch (code) {
    case 1:
    case 2:
    case 3:
      if (!upper) {
        v = p * a;
        s = p;
      }
      break;
    case 4:
      if (!upper) {
        const double ea = fnn::Exp(a);
        v = p * (ea - 1);
        s = p * ea;
      }
      break;
    case 5:
      if (upper) {
        v = a * 1.0507;
        s = 1.0507;
      } else {
        const double ea = fnn::Exp(a);
        v = 1.7580942819999998 * (ea - 1);
        s = 1.7580942819999998 * ea;
      }
      break;
    // For p >= 0 both branches take Exp of a value at or below 0, so e stays within 0 to 1 and
    // cannot overflow. With p = 3 and a = 0, e is 1, v is 0.5 and s is 0.5 * (3 * 0.5) = 0.75.
    case 6:
      if (upper) {
        const double e = fnn::Exp(-(p * a));
        v = 1 / (1 + e);
        s = (e / (1 + e)) * (p * v);
      } else {
        const double e = fnn::Exp(p * a);
        v = e / (1 + e);
        s = (p * v) / (1 + e);
      }
      break;
    case 7: {
      const double e = upper ? fnn::Exp(-(2 * p * a)) : fnn::Exp(2 * p * a);
      v = upper ? (1 - e) / (1 + e) : (e - 1) / (1 + e);
      s = 4 * p * e / (1 + e) / (1 + e);
      // The last layer maps the range -1 to 1 onto 0 to 1, which halves the slope. With p = 3 and
      // a = 0 the slope 4 * 3 / 2 / 2 = 3 becomes 1.5.
      if (last_layer) {
        v = 0.5 + 0.5 * v;
        s = 0.5 * s;
      }
      break;
    }
    case 8: {
      const double pa = p * a;
      v = fnn::Atan(pa);
      s = p / (pa * pa + 1);
      if (last_layer) {
        v = 0.5 + 0.31830988618379 * v;
        s = 0.31830988618379 * s;
      }
      break;
    }
    // The two forms meet in value at a = 0 (log 2) but their slopes agree there only for p = 1.
    // With p = 3 the upper slope at 0 is -2 + 1.5 = -0.5, while the lower form tends to 1.5.
    case 9:
      if (upper) {
        const double e = fnn::Exp(-(p * a));
        v = a + fnn::Log(1 + e);
        s = (1 - p) + p / (1 + e);
      } else {
        const double e = fnn::Exp(p * a);
        v = fnn::Log(1 + e);
        s = e * p / (1 + e);
      }
      break;
    default:
      break;
  }
  *y = v;
  *d = s;
}

int RefWorkSize(const NetDesc& net) {
  int size = 2 * net.ninp;
  for (const LayerDesc& l : net.layers) size += 5 * static_cast<int>(l.act.size());
  return size;
}

RefResult RefPredict(const NetDesc& net, const std::vector<double>& x, const double* offsets,
                     const std::vector<double>& work_init, const std::vector<double>& y_init) {
  RefResult r;
  r.work = work_init;
  r.y = y_init;
  const std::vector<ScalerDesc> in = OrIdentity(net.in, net.ninp);
  const std::vector<ScalerDesc> out = OrIdentity(net.out, net.noutp);
  // A failing input does not end the loop: its raw value is still shifted, scaled and stored, and
  // later inputs are handled too. Type 1 accepts 0, type 2 does not.
  for (int i = 0; i < net.ninp; ++i) {
    double v = x[i];
    if (in[i].type == 1) {
      if (v < 0) r.status = -1; else v = std::sqrt(v);
    } else if (in[i].type == 2) {
      if (v <= 0) r.status = -1; else v = fnn::Log(v);
    } else if (in[i].type == 3) {
      v = v * v;
    }
    r.work[i] = (v - in[i].offset) / in[i].scale;
  }
  if (r.status != 0) return r;

  std::vector<double> u(r.work.begin(), r.work.begin() + net.ninp);
  std::size_t block = 2 * static_cast<std::size_t>(net.ninp);
  for (std::size_t l = 0; l < net.layers.size(); ++l) {
    const LayerDesc& layer = net.layers[l];
    const std::size_t n = layer.act.size();
    const std::size_t row = static_cast<std::size_t>(layer.nin) + 1;
    std::vector<double> values(n);
    for (std::size_t j = 0; j < n; ++j) {
      // The sum starts at the bias and adds inputs in increasing order; another order could round
      // differently.
      double a = layer.weights[j * row];
      for (std::size_t k = 0; k < u.size(); ++k) a += layer.weights[j * row + 1 + k] * u[k];
      double d = 0;
      RefActivate(layer.act[j], layer.param[j], a, l + 1 == net.layers.size(), &values[j], &d);
      // Each layer's block has five areas of n values: sums, slopes, an untouched one, values, and
      // another untouched one.
      r.work[block + j] = a;
      r.work[block + n + j] = d;
      r.work[block + 3 * n + j] = values[j];
    }
    u = values;
    block += 5 * n;
  }
  for (int j = 0; j < net.noutp; ++j) {
    double v = out[j].scale * u[j] + out[j].offset;
    if (out[j].type == 1) {
      v = v * v;
    } else if (out[j].type == 2) {
      v = fnn::Exp(v > 250 ? 250.0 : v);
    } else if (out[j].type == 3) {
      // A failed root keeps the unscaled value and the loop goes on, so offsets are added even
      // when the status is -1.
      if (v < 0) r.status = -1; else v = std::sqrt(v);
    }
    r.y[j] = v;
  }
  if (offsets != nullptr) {
    for (int j = 0; j < net.noutp; ++j) r.y[j] += offsets[j];
  }
  return r;
}

}  // namespace fnn_test
