// Evaluation from several threads at once: one model shared by eight threads, each
// with its own work buffer (C++ interface), and eight handles on one model file,
// each used by its own thread (C interface). Every output must carry the same bits
// as a single-threaded evaluation. Run under ThreadSanitizer too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/fnn.h>
#include <fnn/compiled.hpp>
#include <fnn/model.hpp>

#include "tests/support/test_support.hpp"
#include "tools/make_corpus/corpus_models.hpp"

namespace fnn {
namespace {

using fnn_corpus::CorpusModel;
using fnn_test::Bits;

constexpr int kThreads = 8;
constexpr int kSamples = 64;   // input vectors per model (a quarter outside the domains)
constexpr int kRounds = 4;     // passes over the samples per thread

// One model's reference: status and output bits of each sample, one thread.
struct Reference {
  std::vector<std::vector<double>> inputs;      // kSamples raw input vectors
  std::vector<double> offsets;                  // noutp offsets for the C interface
  std::vector<int> status;                      // per sample
  std::vector<std::vector<std::uint64_t>> out;  // per sample, noutp output bits
  std::vector<std::vector<bool>> written;       // per sample, outputs Predict wrote
  std::vector<std::vector<std::uint64_t>> handle_out;  // per sample, the compiled model's output bits
};

std::vector<std::uint64_t> AsBits(const std::vector<double>& y) {
  std::vector<std::uint64_t> bits;
  for (double v : y) bits.push_back(Bits(v));
  return bits;
}

// Evaluates every sample of a restored model on one work buffer. y starts at a
// fixed value, so an output that Predict leaves alone compares equal too.
void EvaluateAll(const Base_FNN& model, const Reference& ref, std::vector<double>& work,
                 std::vector<int>& status, std::vector<std::vector<std::uint64_t>>& out,
                 double start = 3.5) {
  const auto noutp = static_cast<std::size_t>(model.GetNoutp());
  status.assign(ref.inputs.size(), 0);
  out.assign(ref.inputs.size(), {});
  for (std::size_t s = 0; s < ref.inputs.size(); ++s) {
    std::vector<double> y(noutp, start);
    status[s] = model.Predict(ref.inputs[s].data(), y.data(), work.data(), nullptr);
    out[s] = AsBits(y);
  }
}

class ConcurrentEvaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const CorpusModel& m : fnn_corpus::CorpusModels()) {
      std::unique_ptr<Base_FNN> model(RestoreFNNFromMem(static_cast<int>(m.blob.size()), m.blob.data()));
      ASSERT_NE(model, nullptr) << m.name;
      Reference ref;
      ref.inputs = fnn_corpus::SampleInputs(m, kSamples);
      for (int j = 0; j < m.noutp; ++j) ref.offsets.push_back(0.125 * (j + 1));
      std::vector<double> work(static_cast<std::size_t>(model->GetWorkSize()));
      EvaluateAll(*model, ref, work, ref.status, ref.out);
      // Outputs that keep either of two starting values were not written.
      std::vector<int> status_again;
      std::vector<std::vector<std::uint64_t>> out_again;
      EvaluateAll(*model, ref, work, status_again, out_again, -2.25);
      ASSERT_EQ(status_again, ref.status) << m.name;
      int outputs_written = 0;
      for (std::size_t s = 0; s < ref.out.size(); ++s) {
        std::vector<bool> written;
        for (std::size_t j = 0; j < ref.out[s].size(); ++j) {
          written.push_back(!(ref.out[s][j] == Bits(3.5) && out_again[s][j] == Bits(-2.25)));
          outputs_written += written.back() ? 1 : 0;
          if (written.back()) {
            ASSERT_EQ(ref.out[s][j], out_again[s][j]) << m.name;
          }
        }
        ref.written.push_back(written);
      }
      // Most samples lie inside the scalers' domains: a model that writes nothing
      // would make the comparison empty.
      ASSERT_GE(outputs_written, kSamples / 2 * m.noutp) << m.name;
      // A handle evaluates the compiled model: the network's bits, but where two
      // NaNs meet in a sum which one survives (its sign and payload) is the
      // compiler's choice of operand order, which two code paths need not share.
      const std::shared_ptr<const CompiledModel> compiled = Compile(*model);
      std::vector<double> compiled_work(compiled->work_size());
      for (std::size_t s = 0; s < ref.inputs.size(); ++s) {
        std::vector<double> y(static_cast<std::size_t>(m.noutp), 3.5);
        ASSERT_EQ(compiled->Predict(ref.inputs[s].data(), y.data(), compiled_work.data(), nullptr), ref.status[s])
            << m.name;
        ref.handle_out.push_back(AsBits(y));
        for (std::size_t j = 0; j < y.size(); ++j) {
          double network_y;
          std::memcpy(&network_y, &ref.out[s][j], sizeof network_y);
          if (!(std::isnan(network_y) && std::isnan(y[j]))) {
            ASSERT_EQ(ref.handle_out[s][j], ref.out[s][j]) << m.name << " sample " << s;
          }
        }
      }
      corpus_.push_back(m);
      models_.push_back(std::move(model));
      references_.push_back(std::move(ref));
    }
  }

  std::vector<CorpusModel> corpus_;
  std::vector<std::unique_ptr<Base_FNN>> models_;
  std::vector<Reference> references_;
};

// Runs body(t) for t = 0 .. kThreads - 1, each on a thread of its own, all
// released together once every thread has started; returns when all are done.
template <typename Body>
void OnAllThreadsAtOnce(const Body& body) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&start, &body, t] {
      start.arrive_and_wait();
      body(t);
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST_F(ConcurrentEvaluation, OneModelFromEightThreadsEachWithItsOwnWorkBuffer) {
  // mismatches[t]: samples thread t evaluated differently from the reference.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<int> evaluated(kThreads, 0);
  OnAllThreadsAtOnce([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      // Threads walk the models in different orders, so that different models
      // and the same model are evaluated side by side.
      for (std::size_t k = 0; k < models_.size(); ++k) {
        const std::size_t m = (k + static_cast<std::size_t>(t) * 5) % models_.size();
        const Base_FNN& model = *models_[m];
        std::vector<double> work(static_cast<std::size_t>(model.GetWorkSize()), -1.0);
        std::vector<int> status;
        std::vector<std::vector<std::uint64_t>> out;
        EvaluateAll(model, references_[m], work, status, out);
        for (std::size_t s = 0; s < status.size(); ++s) {
          ++evaluated[t];
          if (status[s] != references_[m].status[s] || out[s] != references_[m].out[s]) ++mismatches[t];
        }
      }
    }
  });
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    EXPECT_EQ(evaluated[t], kRounds * kSamples * static_cast<int>(models_.size()));
  }
}

TEST_F(ConcurrentEvaluation, EightHandlesOnOneFileFromEightThreads) {
  fnn_test::TempDir dir;
  std::vector<std::string> paths;
  for (const CorpusModel& m : corpus_) {
    paths.push_back(dir.File(m.name + ".fnn"));
    fnn_test::WriteFile(paths.back(), fnn_corpus::ModelFile(m.blob));
  }
  // The C interface adds the offsets after the output scaling: the reference for
  // a written output is offset + the C++ result; one left alone keeps its value.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<int> failed_loads(kThreads, 0);
  OnAllThreadsAtOnce([&](int t) {
    // Every thread loads its own handle on every file at the same time as the
    // others, then keeps all of them while it evaluates.
    std::vector<FNN_Handle*> handles;
    for (const std::string& path : paths) {
      handles.push_back(FNN_FromFile(path.c_str()));
      if (handles.back() == nullptr) ++failed_loads[t];
    }
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t m = 0; m < handles.size(); ++m) {
        if (handles[m] == nullptr) continue;
        const Reference& ref = references_[m];
        const int ninp = corpus_[m].ninp;
        const int noutp = corpus_[m].noutp;
        for (std::size_t s = 0; s < ref.inputs.size(); ++s) {
          std::vector<double> y(static_cast<std::size_t>(noutp), 3.5);
          const int status = FNN_PredictEx(handles[m], ninp, ref.inputs[s].data(), noutp, y.data(), ref.offsets.data());
          bool same = status == ref.status[s];
          for (std::size_t j = 0; j < y.size(); ++j) {
            double reference_y;
            std::memcpy(&reference_y, &ref.handle_out[s][j], sizeof reference_y);
            const double expected = ref.written[s][j] ? ref.offsets[j] + reference_y : 3.5;
            if (Bits(expected) != Bits(y[j])) same = false;
          }
          if (!same) ++mismatches[t];
        }
      }
    }
    for (FNN_Handle* handle : handles) FNN_Delete(handle);
  });
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failed_loads[t], 0) << "thread " << t;
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  }
}

}  // namespace
}  // namespace fnn
