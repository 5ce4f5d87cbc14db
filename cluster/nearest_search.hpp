// The tie rule of the nearest-centre search, shared by the plain and the AVX2
// passes. In an unnamed namespace: each unit has its own copy, so the one compiled
// for AVX2 is never the copy the plain unit links to.
#ifndef FNN_CLUSTER_NEAREST_SEARCH_HPP_
#define FNN_CLUSTER_NEAREST_SEARCH_HPP_

namespace fnn::detail {
namespace {

// Starting smallest distance of the search.
constexpr double kFarAway = 1e35;

// A strictly smaller distance wins; among equal distances the earlier centre
// stays, except that x's current centre takes over an equal distance met before
// it. NaN never compares equal or smaller.
struct NearestSearch {
  int current;              // index of x's current centre, or -1
  int best = -1;            // the nearest centre so far
  double bestd = kFarAway;  // its distance

  void Consider(int i, double d) {
    if (i == current && d == bestd) best = current;
    if (bestd > d) {
      best = i;
      bestd = d;
    }
  }
};

}  // namespace
}  // namespace fnn::detail

#endif  // FNN_CLUSTER_NEAREST_SEARCH_HPP_
