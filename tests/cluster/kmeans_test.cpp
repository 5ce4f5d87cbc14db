// k-means: the nearest-centre tie rule, k-means++ seeding and its draws, the
// sequential passes, the best of ten runs, and rows that find no centre.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/cluster.hpp>
#include <fnn/random.hpp>

#include "cluster/kmeans_internal.hpp"
#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;

using fnn_test::Rows;

Rows OneDim(const std::vector<double>& values) {
  std::vector<std::vector<double>> d;
  for (double v : values) d.push_back({v});
  return Rows(std::move(d));
}

// Rows around a few well separated points in two dimensions, drawn from the
// generator so that seeded runs differ.
Rows Blobs(int per_blob, std::uint32_t seed) {
  const double centres[5][2] = {{0, 0}, {5, 1}, {1, 6}, {7, 7}, {3.5, 3.2}};
  RandSeed(seed);
  std::vector<std::vector<double>> d;
  for (int b = 0; b < 5; ++b) {
    for (int i = 0; i < per_blob; ++i) {
      d.push_back({centres[b][0] + 1.2 * RandNormal(), centres[b][1] + 1.2 * RandNormal()});
    }
  }
  return Rows(std::move(d));
}

struct ResultDeleter {
  void operator()(KMeansResult* r) const { KMeansFree(r); }
};
using ResultPtr = std::unique_ptr<KMeansResult, ResultDeleter>;

// Every assignment is -1 or a found centre, and the counts of the found centres are
// exactly the numbers of rows assigned to them.
void ExpectConsistent(const KMeansResult& r, int n) {
  std::vector<int> tally(static_cast<std::size_t>(r.ncenter), 0);
  for (int j = 0; j < n; ++j) {
    ASSERT_GE(r.assign[j], -1);
    ASSERT_LT(r.assign[j], r.ncenter);
    if (r.assign[j] >= 0) ++tally[static_cast<std::size_t>(r.assign[j])];
  }
  for (int c = 0; c < r.ncenter; ++c) EXPECT_EQ(r.count[c], tally[static_cast<std::size_t>(c)]) << c;
}

// --- nearest-centre search -------------------------------------------------------

struct NearestCase {
  const char* name;
  double x;
  std::vector<double> centres;
  int current;
  int expected;
};

TEST(KMeansNearestTest, TieRuleTable) {
  const NearestCase cases[] = {
      {"unassigned row takes the earliest of equal centres", 1, {0, 2, 2}, -1, 0},
      {"current centre takes over an equal distance met before it", 1, {0, 2, 2}, 1, 1},
      {"a later current centre also takes over", 1, {0, 2, 2}, 2, 2},
      {"a strictly nearer centre beats the current one", 1, {0, 1.5, 2}, 0, 1},
      {"a strictly nearer later centre beats an equal current one", 1, {0, 2, 1}, 0, 2},
      {"current not among the centres searched", 1, {0, 2}, 5, 0},
      {"every distance 1e35 or more finds none", 0, {4e17, -4e17}, -1, -1},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<double>> storage;
    for (double v : c.centres) storage.push_back({v});
    std::vector<const double*> ptrs;
    for (const auto& s : storage) ptrs.push_back(s.data());
    const int best = KMeansNearest(1, static_cast<int>(ptrs.size()), &c.x, ptrs.data(), c.current,
                                   nullptr, nullptr);
    EXPECT_EQ(best, c.expected) << c.name;
  }
}

TEST(KMeansNearestTest, StoresBothDistances) {
  const double centres[3][2] = {{0, 0}, {3, 4}, {1, 1}};
  const double* ptrs[3] = {centres[0], centres[1], centres[2]};
  const double x[2] = {1, 2};
  double current = -7;
  double best_d = -7;
  EXPECT_EQ(KMeansNearest(2, 3, x, ptrs, 1, &current, &best_d), 2);
  EXPECT_EQ(current, 8.0);  // (1-3)^2 + (2-4)^2
  EXPECT_EQ(best_d, 1.0);

  // Without a current centre among them only the smallest distance is stored.
  current = -7;
  EXPECT_EQ(KMeansNearest(2, 3, x, ptrs, -1, &current, &best_d), 2);
  EXPECT_EQ(current, -7.0);

  // A NaN coordinate finds nothing and leaves the starting distance.
  const double nan_x[2] = {std::numeric_limits<double>::quiet_NaN(), 0};
  EXPECT_EQ(KMeansNearest(2, 3, nan_x, ptrs, 0, &current, &best_d), -1);
  EXPECT_TRUE(std::isnan(current));
  EXPECT_EQ(best_d, 1e35);
}

// --- seeding -----------------------------------------------------------------------

// The seeding of four one-dimensional rows, followed by hand from the draws: the
// first centre is row floor(u * n), the next the first row whose running sum of
// nearest-centre distances reaches u * S.
TEST(KMeansSeedTest, FollowsTheDrawsExactly) {
  Rows rows = OneDim({0, 1, 4, 10});
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    RandSeed(seed);
    const int first = static_cast<int>(RandUniformOpen() * 4);
    std::vector<double> d(4);
    double s = 0;
    for (int r = 0; r < 4; ++r) {
      d[r] = (rows.data[r][0] - rows.data[first][0]) * (rows.data[r][0] - rows.data[first][0]);
      s += d[r];
    }
    const double t = RandUniformOpen() * s;
    double running = 0;
    int second = -1;
    for (int r = 0; r < 4 && second < 0; ++r) {
      running += d[r];
      if (running >= t) second = r;
    }
    const double after = RandUniformOpen();  // the draw that follows a two-centre seeding

    double c0 = -1;
    double c1 = -1;
    double* centres[2] = {&c0, &c1};
    std::int32_t assign[4];
    std::int32_t count[2];
    RandSeed(seed);
    ASSERT_EQ(KMeansSeed(1, 4, 2, rows.get(), centres, assign, count), 2);
    EXPECT_EQ(c0, rows.data[first][0]) << seed;
    EXPECT_EQ(c1, rows.data[second][0]) << seed;
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(assign[r], r == first ? 0 : r == second ? 1 : -1) << seed << " row " << r;
    }
    EXPECT_EQ(count[0], 1);
    EXPECT_EQ(count[1], 1);
    EXPECT_EQ(Bits(RandUniformOpen()), Bits(after)) << "the seeding drew more than two uniforms";
  }
}

TEST(KMeansSeedTest, EndsWhenNoDistanceIsLeft) {
  // Three distinct points among six rows: asking for five centres gives three, all
  // distinct, and the seeding never picks a row that repeats a centre.
  Rows rows = OneDim({2, 2, 5, 2, 5, 9});
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::vector<double> store(5, -1);
    double* centres[5];
    for (int i = 0; i < 5; ++i) centres[i] = &store[i];
    std::int32_t assign[6];
    std::int32_t count[5];
    RandSeed(seed);
    ASSERT_EQ(KMeansSeed(1, 6, 5, rows.get(), centres, assign, count), 3) << seed;
    std::set<double> seen(store.begin(), store.begin() + 3);
    EXPECT_EQ(seen, (std::set<double>{2, 5, 9})) << seed;
    int assigned = 0;
    for (int r = 0; r < 6; ++r) {
      if (assign[r] >= 0) {
        ++assigned;
        EXPECT_EQ(store[assign[r]], rows.data[r][0]);
      }
    }
    EXPECT_EQ(assigned, 3);
  }

  // All rows equal: one centre and no draw after the first.
  Rows same = OneDim({3, 3, 3});
  RandSeed(9);
  RandUniformOpen();
  const double next = RandUniformOpen();
  double c[3];
  double* centres[3] = {&c[0], &c[1], &c[2]};
  std::int32_t assign[3];
  std::int32_t count[3];
  RandSeed(9);
  EXPECT_EQ(KMeansSeed(1, 3, 3, same.get(), centres, assign, count), 1);
  EXPECT_EQ(Bits(RandUniformOpen()), Bits(next));
}

// --- runs --------------------------------------------------------------------------

TEST(KMeansRunTest, SingleCentreIsTheIncrementalMean) {
  Rows rows = OneDim({0.1, 0.7, 2.9, -1.3, 5.5, 0.25, 3.0});
  const int n = rows.n();
  for (std::uint32_t seed : {3u, 11u, 12345u}) {
    RandSeed(seed);
    const int first = static_cast<int>(RandUniformOpen() * n);
    const double next = RandUniformOpen();
    // The first pass adds every other row to the seed row's mean in row order.
    double mean = rows.data[first][0];
    int members = 1;
    for (int j = 0; j < n; ++j) {
      if (j == first) continue;
      ++members;
      const double h = 1.0 / members;
      mean = rows.data[j][0] * h + mean * (1.0 - h);
    }
    double expected_total = 0;
    for (int j = 0; j < n; ++j) expected_total += (rows.data[j][0] - mean) * (rows.data[j][0] - mean);

    RandSeed(seed);
    KMeansResult* raw = nullptr;
    double total = -1;
    ASSERT_EQ(KMeansRun(1, n, 1, rows.get(), &raw, &total), 1);
    ResultPtr r(raw);
    EXPECT_EQ(r->nslot, 1);
    EXPECT_EQ(r->ncenter, 1);
    EXPECT_EQ(Bits(r->centers[0][0]), Bits(mean)) << seed;
    EXPECT_NEAR(r->centers[0][0], 11.15 / 7, 1e-12);
    EXPECT_EQ(r->count[0], n);
    EXPECT_EQ(Bits(total), Bits(expected_total));
    EXPECT_EQ(Bits(RandUniformOpen()), Bits(next)) << "k = 1 draws exactly one uniform";
  }
}

TEST(KMeansRunTest, IdenticalRowsGiveOneCentre) {
  // Powers of two keep x * h + x * (1 - h) exactly x, so the mean stays on the rows;
  // other values may drift by an ulp as the members are added.
  Rows rows({{0.5, -2}, {0.5, -2}, {0.5, -2}, {0.5, -2}, {0.5, -2}});
  RandSeed(4);
  KMeansResult* raw = nullptr;
  ASSERT_EQ(KMeansBest(2, rows.n(), 3, rows.get(), &raw), 1);
  ResultPtr r(raw);
  EXPECT_EQ(r->nslot, 3);
  EXPECT_EQ(r->count[0], 5);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(r->assign[j], 0);
  EXPECT_EQ(r->centers[0][0], 0.5);
  EXPECT_EQ(r->centers[0][1], -2.0);

  RandSeed(4);
  double total = -1;
  KMeansRun(2, rows.n(), 3, rows.get(), &raw, &total);
  KMeansFree(raw);
  EXPECT_EQ(total, 0.0);
}

TEST(KMeansRunTest, FourRowsTwoCentres) {
  Rows rows = OneDim({0, 2, 10, 12});
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    RandSeed(seed);
    KMeansResult* raw = nullptr;
    double total = -1;
    ASSERT_EQ(KMeansRun(1, 4, 2, rows.get(), &raw, &total), 2);
    ResultPtr r(raw);
    const double lo = std::min(r->centers[0][0], r->centers[1][0]);
    const double hi = std::max(r->centers[0][0], r->centers[1][0]);
    EXPECT_NEAR(lo, 1.0, 1e-12) << seed;
    EXPECT_NEAR(hi, 11.0, 1e-12) << seed;
    EXPECT_EQ(r->count[0], 2);
    EXPECT_EQ(r->count[1], 2);
    EXPECT_EQ(r->assign[0], r->assign[1]);
    EXPECT_EQ(r->assign[2], r->assign[3]);
    EXPECT_NE(r->assign[0], r->assign[2]);
    EXPECT_NEAR(total, 4.0, 1e-10) << seed;
  }
}

TEST(KMeansRunTest, MoreCentresThanDistinctRows) {
  Rows rows({{0, 0}, {1, 0}, {0, 0}, {0, 1}, {1, 0}, {0, 1}, {0, 0}});
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    RandSeed(seed);
    KMeansResult* raw = nullptr;
    double total = -1;
    ASSERT_EQ(KMeansRun(2, rows.n(), 6, rows.get(), &raw, &total), 3) << seed;
    ResultPtr r(raw);
    ExpectConsistent(*r, rows.n());
    EXPECT_EQ(total, 0.0);
    for (int j = 0; j < rows.n(); ++j) {
      EXPECT_EQ(r->centers[r->assign[j]][0], rows.data[j][0]);
      EXPECT_EQ(r->centers[r->assign[j]][1], rows.data[j][1]);
    }
  }
}

// Centres follow the rows that moved at once: after a run every centre is (up to
// rounding) the mean of its rows and every row sits at a nearest centre.
TEST(KMeansRunTest, EndsAtMeansWithRowsAtNearestCentres) {
  Rows rows = Blobs(40, 77);
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    RandSeed(seed);
    KMeansResult* raw = nullptr;
    double total = -1;
    ASSERT_EQ(KMeansRun(2, rows.n(), 5, rows.get(), &raw, &total), 5);
    ResultPtr r(raw);
    ExpectConsistent(*r, rows.n());
    double check_total = 0;
    std::vector<double> sx(5, 0), sy(5, 0);
    bool stable = true;
    for (int j = 0; j < rows.n(); ++j) {
      const int c = r->assign[j];
      ASSERT_GE(c, 0);
      sx[c] += rows.data[j][0];
      sy[c] += rows.data[j][1];
      check_total += SquaredDistance(2, rows.ptrs[j], r->centers[c]);
      stable = stable && KMeansNearest(2, 5, rows.ptrs[j], r->centers.data(), c, nullptr, nullptr) == c;
    }
    EXPECT_NEAR(total, check_total, 1e-9 * check_total);
    for (int c = 0; c < 5; ++c) {
      EXPECT_NEAR(r->centers[c][0], sx[c] / r->count[c], 1e-9);
      EXPECT_NEAR(r->centers[c][1], sy[c] / r->count[c], 1e-9);
    }
    // A run that used all 20 passes may stop before it settles; these blobs settle.
    EXPECT_TRUE(stable) << seed;
  }
}

TEST(KMeansBestTest, KeepsTheEarliestLowestTotal) {
  Rows rows = Blobs(12, 5);
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    RandSeed(seed);
    std::vector<double> totals;
    std::vector<ResultPtr> runs;
    for (int i = 0; i < 10; ++i) {
      KMeansResult* raw = nullptr;
      double t = 0;
      KMeansRun(2, rows.n(), 7, rows.get(), &raw, &t);
      totals.push_back(t);
      runs.emplace_back(raw);
    }
    const double after = RandUniformOpen();
    std::size_t pick = 0;
    for (std::size_t i = 1; i < totals.size(); ++i) {
      if (totals[pick] > totals[i]) pick = i;
    }

    RandSeed(seed);
    KMeansResult* raw = nullptr;
    ASSERT_EQ(KMeansBest(2, rows.n(), 7, rows.get(), &raw), runs[pick]->ncenter);
    ResultPtr best(raw);
    EXPECT_EQ(Bits(RandUniformOpen()), Bits(after)) << "ten runs, nothing more drawn";
    for (int c = 0; c < best->ncenter; ++c) {
      EXPECT_EQ(Bits(best->centers[c][0]), Bits(runs[pick]->centers[c][0]));
      EXPECT_EQ(Bits(best->centers[c][1]), Bits(runs[pick]->centers[c][1]));
      EXPECT_EQ(best->count[c], runs[pick]->count[c]);
    }
    for (int j = 0; j < rows.n(); ++j) EXPECT_EQ(best->assign[j], runs[pick]->assign[j]);
  }
}

void ExpectSameClustering(const KMeansResult& a, const KMeansResult& b, const char* what) {
  ASSERT_EQ(a.ncenter, b.ncenter) << what;
  EXPECT_EQ(a.assign, b.assign) << what;
  EXPECT_EQ(a.count, b.count) << what;
  ASSERT_EQ(a.values.size(), b.values.size()) << what;
  for (std::size_t i = 0; i < a.values.size(); ++i) EXPECT_EQ(Bits(a.values[i]), Bits(b.values[i])) << what << " " << i;
}

TEST(KMeansBestTest, AStopEndsTheClusteringBeforeTheNextPassAndKeepsTheBestFinishedRun) {
  const Rows rows = Blobs(12, 5);
  constexpr int kK = 7;
  constexpr std::uint32_t kSeed = 11;
  // The ten runs one by one: their passes and totals.
  std::vector<int> passes;
  std::vector<double> totals;
  std::vector<ResultPtr> runs;
  RandomGenerator g(kSeed);
  for (int i = 0; i < 10; ++i) {
    KMeansResult* raw = nullptr;
    double total = 0;
    int p = 0;
    KMeansRunCountingPasses(2, rows.n(), kK, rows.get(), &raw, &total, &p, g);
    runs.emplace_back(raw);
    passes.push_back(p);
    totals.push_back(total);
    ASSERT_GE(p, 2) << "every run needs a pass after its first for the cases below";
  }
  RandomGenerator plain(kSeed);
  const KMeansResultPtr unstopped = KMeansBest(2, rows.n(), kK, rows.get(), plain);

  // A stop never raised changes nothing, draws included.
  int polls = 0;
  const KMeansStop never = [&polls] { return ++polls, false; };
  RandomGenerator watched(kSeed);
  int started = 0;
  const KMeansResultPtr same = KMeansBestWatched(2, rows.n(), kK, rows.get(), watched, &never, &started);
  ExpectSameClustering(*same, *unstopped, "never raised");
  EXPECT_EQ(started, 10);
  int all_passes = 0;
  for (int p : passes) all_passes += p;
  EXPECT_EQ(polls, all_passes) << "one question before each pass";
  EXPECT_EQ(watched.UInt32(), plain.UInt32());
  const std::atomic<bool> lowered{false};
  RandomGenerator flagged(kSeed);
  ExpectSameClustering(*KMeansBest(2, rows.n(), kK, rows.get(), flagged, &lowered), *unstopped, "flag down");

  struct Case {
    int run;   // the run the stop cuts, from 0
    int pass;  // the passes it made before
  };
  for (const Case c : {Case{0, 0}, Case{0, 1}, Case{3, 0}, Case{3, 1}, Case{9, passes[9] - 1}}) {
    int before = c.pass;  // passes of every run before the cut one
    for (int r = 0; r < c.run; ++r) before += passes[static_cast<std::size_t>(r)];
    int asked = 0;
    const KMeansStop at = [&asked, before] { return ++asked > before; };
    RandomGenerator cut_generator(kSeed);
    const KMeansResultPtr cut = KMeansBestWatched(2, rows.n(), kK, rows.get(), cut_generator, &at, &started);
    const std::string what = "run " + std::to_string(c.run) + " pass " + std::to_string(c.pass);
    EXPECT_EQ(asked, before + 1) << what << ": nothing asked after the stop";
    EXPECT_EQ(started, c.run + 1) << what << ": no run started after the stop";
    ExpectConsistent(*cut, rows.n());
    if (c.run == 0) {
      // The first run as the cut left it: after no pass its seeds, each a row, the
      // other rows unassigned; after a pass every row has a centre.
      int assigned = 0;
      for (int j = 0; j < rows.n(); ++j) assigned += cut->assign[j] >= 0 ? 1 : 0;
      if (c.pass == 0) {
        EXPECT_EQ(assigned, cut->ncenter) << what;
        for (int j = 0; j < rows.n(); ++j) {
          if (cut->assign[j] < 0) continue;
          EXPECT_EQ(Bits(cut->centers[cut->assign[j]][0]), Bits(rows.get()[j][0])) << what;
          EXPECT_EQ(Bits(cut->centers[cut->assign[j]][1]), Bits(rows.get()[j][1])) << what;
        }
      } else {
        EXPECT_EQ(assigned, rows.n()) << what;
      }
      continue;
    }
    // The best of the runs that finished, the earliest of equal totals.
    std::size_t pick = 0;
    for (std::size_t i = 1; i < static_cast<std::size_t>(c.run); ++i) {
      if (totals[pick] > totals[i]) pick = i;
    }
    ExpectSameClustering(*cut, *runs[pick], what.c_str());
  }
  // A flag raised before the clustering: the first run's seeds.
  const std::atomic<bool> raised{true};
  RandomGenerator early(kSeed);
  const KMeansResultPtr seeds = KMeansBest(2, rows.n(), kK, rows.get(), early, &raised);
  ExpectConsistent(*seeds, rows.n());
  int assigned = 0;
  for (int j = 0; j < rows.n(); ++j) assigned += seeds->assign[j] >= 0 ? 1 : 0;
  EXPECT_EQ(assigned, kK);
}

// --- rows that find no centre and calls outside the contract -----------------------

TEST(KMeansRunTest, RowWithoutNearestCentreStaysUnassigned) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Rows rows({{0, 0}, {1, 0}, {0, nan}, {3, 1}, {2, 2}});
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    RandSeed(seed);
    KMeansResult* raw = nullptr;
    double total = 0;
    const int found = KMeansRun(2, rows.n(), 3, rows.get(), &raw, &total);
    ResultPtr r(raw);
    ASSERT_EQ(found, 1);  // the NaN distance ends the seeding
    ExpectConsistent(*r, rows.n());
    if (r->assign[2] == 0) {
      // The NaN row was the seed: nothing can measure against its centre, and no
      // row is moved to centre -1.
      for (int j : {0, 1, 3, 4}) EXPECT_EQ(r->assign[j], -1);
      EXPECT_EQ(r->count[0], 1);
    } else {
      EXPECT_EQ(r->assign[2], -1);
      EXPECT_EQ(r->count[0], 4);
      EXPECT_DOUBLE_EQ(r->centers[0][0], 1.5);
      EXPECT_DOUBLE_EQ(r->centers[0][1], 0.75);
      EXPECT_TRUE(std::isfinite(total));
    }
  }

  // Rows so far apart that no distance is below 1e35: only the seed row keeps a
  // centre and the total reads nothing else.
  Rows far = OneDim({-1e20, 1e20});
  RandSeed(2);
  KMeansResult* raw = nullptr;
  double total = -1;
  ASSERT_EQ(KMeansRun(1, 2, 1, far.get(), &raw, &total), 1);
  ResultPtr r(raw);
  ExpectConsistent(*r, 2);
  EXPECT_EQ(r->count[0], 1);
  EXPECT_EQ(total, 0.0);
  EXPECT_EQ(r->assign[0] + r->assign[1], -1);
}

// A row with an infinite coordinate keeps an infinite seeding distance even once it
// is a centre (its distance to itself is NaN), so the sum stays infinite and every
// draw picks that same row again. Runs the seeding and the best of ten runs on such
// rows for several seeds; returns 0 when every result is as expected.
int SeedRowsWithAnInfiniteCoordinate() {
  const double inf = std::numeric_limits<double>::infinity();
  Rows rows = OneDim({0, 1, inf, 2, 5});
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    RandSeed(seed);
    const int first = static_cast<int>(RandUniformOpen() * rows.n());
    std::vector<double> store(4, -1);
    double* centres[4] = {&store[0], &store[1], &store[2], &store[3]};
    std::int32_t assign[5];
    std::int32_t count[4];
    RandSeed(seed);
    const int found = KMeansSeed(1, rows.n(), 4, rows.get(), centres, assign, count);
    // An infinite first centre makes the sum NaN at once; a finite one is followed
    // by the infinite row, and then nothing else can be drawn.
    const int expected = first == 2 ? 1 : 2;
    if (found != expected) return 2;
    if (expected == 2 && (store[1] != inf || assign[2] != 1)) return 3;
    RandSeed(seed);
    KMeansResult* raw = nullptr;
    const int best = KMeansBest(1, rows.n(), 4, rows.get(), &raw);
    KMeansFree(raw);
    if (best < 1 || best > 2) return 4;
  }
  return 0;
}

// The seeding must end rather than redraw forever; a watchdog ends the child
// process with another code when it does not.
TEST(KMeansSeedDeathTest, InfiniteCoordinateEndsTheSeeding) {
  EXPECT_EXIT(
      {
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(5));
          std::_Exit(9);
        }).detach();
        std::exit(SeedRowsWithAnInfiniteCoordinate());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KMeansRunTest, NoRowsOrNoCentresReadNothing) {
  KMeansResult* raw = nullptr;
  double total = -1;
  // Null rows: any read would fault.
  EXPECT_EQ(KMeansRun(2, 0, 3, nullptr, &raw, &total), 0);
  EXPECT_EQ(total, 0.0);
  EXPECT_EQ(raw->ncenter, 0);
  KMeansFree(raw);
  EXPECT_EQ(KMeansBest(2, 0, 3, nullptr, &raw), 0);
  KMeansFree(raw);

  Rows rows = OneDim({1, 2, 3});
  EXPECT_EQ(KMeansRun(1, 3, 0, rows.get(), &raw, &total), 0);
  ResultPtr r(raw);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(r->assign[j], -1);
  EXPECT_EQ(total, 0.0);

  KMeansFree(nullptr);
}

TEST(KMeansBestTest, AGeneratorObjectGivesTheClusteringOfTheDefaultAndLeavesTheDefaultAlone) {
  const Rows rows = Blobs(12, 606u);
  RandSeed(31u);
  const KMeansResultPtr by_default = KMeansBest(2, rows.n(), 5, rows.get());
  const std::uint32_t default_next = RandUInt32();

  RandSeed(8u);
  RandomGenerator generator(31u);
  const KMeansResultPtr by_object = KMeansBest(2, rows.n(), 5, rows.get(), generator);
  ASSERT_EQ(by_object->ncenter, by_default->ncenter);
  EXPECT_EQ(by_object->assign, by_default->assign);
  EXPECT_EQ(by_object->count, by_default->count);
  ASSERT_EQ(by_object->values.size(), by_default->values.size());
  for (std::size_t i = 0; i < by_default->values.size(); ++i) {
    EXPECT_EQ(Bits(by_object->values[i]), Bits(by_default->values[i])) << i;
  }
  EXPECT_EQ(generator.UInt32(), default_next) << "the same number of draws";
  RandomGenerator untouched(8u);
  EXPECT_EQ(RandUInt32(), untouched.UInt32()) << "the default generator was not drawn from";
}

}  // namespace
}  // namespace fnn
