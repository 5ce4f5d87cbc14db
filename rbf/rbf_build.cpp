// Building an RBF network: the build constructor, Finish (k-means placement of the
// centres, mean targets per cluster) and the basis initialisation (weights, centres
// and widths).
//
// Choices where the method itself gives no answer:
// - An integer option that is NaN or outside the int range cannot be truncated to
//   an int; it is refused with the same message as a count out of range.
// - A cluster that ends with no members (see the k-means rounding case) has no mean
//   target: its basis weights keep their random values.
// - A width that comes out as 0, negative, infinite or NaN is set to 1.0 (in squared
//   scaled-input units). This gives a lone centre, which has no other centre to
//   measure against, width 1.0, and keeps coincident or non-finite centres from
//   leaving a basis function that divides by 0.
// - A width method outside 1 to 4 with 4 or more centres is taken as method 4,
//   continuing the rule that picks method 1 for up to 2 centres and method 3 for 3.
// - Finish with no training rows ends the process with a message: a network needs
//   at least one centre.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <fnn/cluster.hpp>
#include <fnn/diag.hpp>
#include <fnn/model.hpp>
#include <fnn/random.hpp>
#include <fnn/rbf.hpp>

#include "model/scaler_internal.hpp"
#include "util/elementary.hpp"

namespace fnn {

namespace {

constexpr int kMaxCount = 999;          // largest ninp, noutp and nbasis at build
constexpr double kStartNear = 1e99;     // starting neighbour distance of methods 3 and 4
constexpr double kFallbackWidth = 1.0;  // width of a basis function no method can size
constexpr char kInvalidInput[] = "RBFN_Create out invalid input parameter(s)\n";

constexpr char kOutOfMemory[] = "RBF_FNN::Finish out of memory\n";

// A count as a vector size (counts here are never negative).
std::size_t Count(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

// An integer option, truncated toward zero. NaN fails both comparisons.
int OptionInt(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) MsgFatal(kInvalidInput);
  return static_cast<int>(v);
}

// The neighbour lists of methods 3 and 4 for one centre.
struct Nearest3 {
  double first = kStartNear;   // nearest distance
  double second = kStartNear;  // second-nearest distance
  double third = kStartNear;   // third-nearest distance
};

void Insert2(Nearest3& list, double d) {
  if (list.first > d) {
    list.second = list.first;
    list.first = d;
  } else if (list.second > d) {
    list.second = d;
  }
}

void Insert3(Nearest3& list, double d) {
  if (list.first > d) {
    list.third = list.second;
    list.second = list.first;
    list.first = d;
  } else if (list.second > d) {
    list.third = list.second;
    list.second = d;
  } else if (list.third > d) {
    list.third = d;
  }
}

}  // namespace

RBF_FNN::RBF_FNN(int n_in, int n_out, int n_basis, const RBF_Options& options) {
  if (n_in < 1 || n_out < 1 || n_basis < 2 || n_in > kMaxCount || n_out > kMaxCount ||
      n_basis > kMaxCount) {
    MsgFatal(kInvalidInput);
  }
  fnn_type = kModelRBF;
  version = 100;
  ninp = n_in;
  noutp = n_out;
  nbasis = n_basis;

  has_bias = OptionInt(options.has_bias);
  has_linear = OptionInt(options.has_linear);
  normalized = OptionInt(options.normalized);
  cluster_xy = OptionInt(options.cluster_xy);
  width_method = OptionInt(options.width_method);
  spare_option = OptionInt(options.spare_option);
  width_factor = options.width_factor;
  width_factor_min = options.width_factor_min;
  width_factor_max = options.width_factor_max;
  // Where the start lies relative to the bounds plays no part.
  adapt_width = (width_factor_min < width_factor_max && !std::isnan(width_factor)) ? 1 : 0;

  nterm = nbasis + (has_linear != 0 ? ninp : 0);
  nrowlen = nterm + (has_bias != 0 ? 1 : 0);
  nparam = noutp * nrowlen + 1;
  work_size = 2 * (ninp + 2 * nbasis + noutp);

  ResizeScalers(input_scalers, ninp);
  ResizeScalers(output_scalers, noutp);
}

RBF_FNN* RBFN_Create(int ninp, int noutp, int nbasis, const RBF_Options& options) {
  return new RBF_FNN(ninp, noutp, nbasis, options);
}

int RBF_FNN::Finish(int nrows, int nxy, const double* const* rows) {
  return Finish(nrows, nxy, rows, DefaultRandomGenerator());
}

int RBF_FNN::Finish(int nrows, int nxy, const double* const* rows, RandomGenerator& generator) {
  return Finish(nrows, nxy, rows, generator, nullptr);
}

int RBF_FNN::Finish(int nrows, int nxy, const double* const* rows, RandomGenerator& generator,
                    const std::atomic<bool>* stop) {
  if (nxy != ninp && nxy != ninp + noutp) {
    MsgFatal("RBF_FNN::Finish: nxy must be ninp or ninp+noutp\n");
  }
  if (nrows < 1) MsgFatal("RBF_FNN::Finish: no training rows\n");
  const bool with_targets = nxy == ninp + noutp;
  const int dim = (cluster_xy == 1 && with_targets) ? ninp + noutp : ninp;

  // Finish has no failure return: memory it cannot have ends the process.
  try {
    const KMeansResultPtr clusters = KMeansBest(dim, nrows, nbasis, rows, generator, stop);
    const int found = clusters->ncenter;
    if (found != nbasis) {
      MsgPrint(3, "RBF_FNN::Finish: nbasis reduced from %d to %d\n", nbasis, found);
      nbasis = found;
      nterm = nbasis + (has_linear != 0 ? ninp : 0);
      nrowlen = nterm + (has_bias != 0 ? 1 : 0);
      nparam = noutp * nrowlen + 1;
      work_size = 2 * (ninp + 2 * nbasis + noutp);
    }

    // targets[i] is null for a centre whose basis weights keep their random values.
    std::vector<double*> targets;
    std::vector<std::vector<double>> means;  // the mean targets when clustered on inputs only
    if (with_targets) {
      targets.assign(Count(nbasis), nullptr);
      if (dim == ninp) {
        means.assign(Count(nbasis), std::vector<double>(Count(noutp), 0.0));
        for (int r = 0; r < nrows; ++r) {
          const int c = clusters->assign[static_cast<std::size_t>(r)];
          if (c < 0) continue;  // left unassigned by the clustering
          const double* y = rows[r] + ninp;
          std::vector<double>& sum = means[static_cast<std::size_t>(c)];
          for (int j = 0; j < noutp; ++j) sum[j] = sum[j] + y[j];
        }
        for (int i = 0; i < nbasis; ++i) {
          const int members = clusters->count[static_cast<std::size_t>(i)];
          if (members <= 0) continue;
          std::vector<double>& mean = means[static_cast<std::size_t>(i)];
          for (int j = 0; j < noutp; ++j) mean[j] = mean[j] / members;
          targets[static_cast<std::size_t>(i)] = mean.data();
        }
      } else {
        for (int i = 0; i < nbasis; ++i) targets[static_cast<std::size_t>(i)] = clusters->centers[i] + ninp;
      }
    }

    InitBasis(clusters->centers.data(), with_targets ? targets.data() : nullptr, generator);
  } catch (const std::bad_alloc&) {
    MsgFatal(kOutOfMemory);
  }
  return 0;
}

int RBF_FNN::InitBasis(double* const* centres, double* const* targets) {
  return InitBasis(centres, targets, DefaultRandomGenerator());
}

int RBF_FNN::InitBasis(double* const* centres, double* const* targets, RandomGenerator& generator) {
  double s = 1.0 / fnn::math::Sqrt(static_cast<double>(nrowlen));
  if (targets != nullptr) s = s * 0.125;

  // Memory that cannot be had ends the process (InitBasis has no failure return).
  try {
    weights.assign(Count(nparam), 0.0);
    centers.assign(Count(nbasis), std::vector<double>(Count(ninp), 0.0));
    widths.assign(Count(nbasis), 0.0);
  } catch (const std::bad_alloc&) {
    MsgFatal(kOutOfMemory);
  }
  for (int k = 0; k < nparam; ++k) weights[k] = generator.Normal() * s;

  const int first_basis = nrowlen - nbasis;
  for (int i = 0; i < nbasis; ++i) {
    std::copy(centres[i], centres[i] + ninp, centers[i].begin());
    if (targets != nullptr && targets[i] != nullptr) {
      for (int j = 0; j < noutp; ++j) weights[j * nrowlen + first_basis + i] = targets[i][j];
    }
  }

  auto distance = [this](int a, int b) {
    return fnn::math::Sqrt(SquaredDistance(ninp, centers[a].data(), centers[b].data()));
  };
  int method = 4;  // any other method with 4 or more centres
  if (width_method == 2) {
    method = 2;
  } else if (width_method == 1 || nbasis <= 2) {
    method = 1;
  } else if (width_method == 3 || nbasis == 3) {
    method = 3;
  }

  if (method == 1) {
    double m = 0.0;
    for (int a = 0; a < nbasis; ++a) {
      for (int b = a + 1; b < nbasis; ++b) {
        const double d = distance(a, b);
        if (d > m) m = d;  // a NaN distance leaves m as it is
      }
    }
    const double w = m / fnn::math::Sqrt(static_cast<double>(nbasis));
    for (int i = 0; i < nbasis; ++i) widths[i] = w * w;
  } else if (method == 2) {
    double sum = 0.0;
    for (int a = 0; a < nbasis; ++a) {
      for (int b = a + 1; b < nbasis; ++b) sum = sum + distance(a, b);
    }
    const double mean = sum / (static_cast<double>(nbasis) * (nbasis - 1) * 0.5);
    for (int i = 0; i < nbasis; ++i) widths[i] = mean * mean;
  } else {
    std::vector<Nearest3> lists(Count(nbasis));
    for (int a = 0; a < nbasis; ++a) {
      for (int b = a + 1; b < nbasis; ++b) {
        const double d = distance(a, b);
        if (method == 3) {
          Insert2(lists[a], d);
          Insert2(lists[b], d);
        } else {
          Insert3(lists[a], d);
          Insert3(lists[b], d);
        }
      }
    }
    for (int i = 0; i < nbasis; ++i) {
      const Nearest3& l = lists[i];
      const double w = method == 3 ? (l.second + l.first) * 0.5 : (l.second + l.first + l.third) / 3;
      widths[i] = w * w;
    }
  }

  for (int i = 0; i < nbasis; ++i) {
    if (!(widths[i] > 0.0 && std::isfinite(widths[i]))) widths[i] = kFallbackWidth;
  }
  return 0;
}

}  // namespace fnn
