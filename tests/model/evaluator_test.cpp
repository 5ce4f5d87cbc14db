// The owning loaders and the evaluator against the raw restore and the C entry
// points.
#include <fnn/evaluator.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fnn/fnn.h>
#include <fnn/mlp.hpp>

#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;

const std::string kMlpExample = std::string(FNN_EXAMPLES_DIR) + "/mlp_example.fnn";
const std::string kRbfExample = std::string(FNN_EXAMPLES_DIR) + "/rbf_example.fnn";

TEST(LoadModelTest, FileAndBlobGiveTheSameModelAsTheCEntryPoints) {
  for (const std::string& path : {kMlpExample, kRbfExample}) {
    SCOPED_TRACE(path);
    std::unique_ptr<Base_FNN> from_file = LoadModel(path.c_str());
    ASSERT_NE(from_file, nullptr);
    std::vector<unsigned char> bytes = fnn_test::ReadFile(path);
    std::unique_ptr<Base_FNN> from_blob =
        LoadModel(bytes.data() + 4, static_cast<int>(bytes.size() - 4));
    ASSERT_NE(from_blob, nullptr);
    EXPECT_EQ(from_blob->fnn_type, from_file->fnn_type);

    FNN_Handle* handle = FNN_FromFile(path.c_str());
    ASSERT_NE(handle, nullptr);
    const int n = from_file->ninp, m = from_file->noutp;
    Evaluator a(std::move(from_file));
    Evaluator b(std::move(from_blob));
    std::vector<double> x(n), ya(m), yb(m), yc(m);
    for (int i = 0; i < n; ++i) x[i] = 0.25 + 0.5 * i;
    ASSERT_EQ(a.Predict(x.data(), ya.data()), 0);
    ASSERT_EQ(b.Predict(x.data(), yb.data()), 0);
    ASSERT_EQ(FNN_Predict(handle, n, x.data(), m, yc.data()), 0);
    for (int j = 0; j < m; ++j) {
      EXPECT_EQ(Bits(ya[j]), Bits(yc[j]));
      EXPECT_EQ(Bits(yb[j]), Bits(yc[j]));
    }
    FNN_Delete(handle);
  }
}

// Every way a load fails: the reason form hands back the one line the logging
// form writes (without its prefix and newline), and logs and counts nothing.
TEST(LoadModelTest, AFailureHandsBackTheReasonTheLogWouldGet) {
  fnn_test::TempDir dir;
  const std::vector<unsigned char> mlp = fnn_test::ReadFile(kMlpExample);
  const std::vector<unsigned char> mlp_blob(mlp.begin() + 4, mlp.end());
  auto file_of = [](std::vector<unsigned char> blob, int stated) {
    fnn_test::BlobWriter w;
    w.Int(stated);
    std::vector<unsigned char> file = w.bytes();
    file.insert(file.end(), blob.begin(), blob.end());
    return file;
  };
  std::vector<unsigned char> unknown = mlp_blob;
  unknown[0] = 9;
  std::vector<unsigned char> longer = mlp_blob;
  longer.insert(longer.end(), {0, 0, 0, 0});
  const std::vector<unsigned char> cut(mlp_blob.begin(), mlp_blob.end() - 8);

  struct FileCase {
    const char* name;
    std::vector<unsigned char> bytes;  // written to the file unless `none`
    bool none;
  };
  const std::vector<FileCase> files = {
      {"missing", {}, true},
      {"no length word", {1, 0}, false},
      {"length below a header", file_of(mlp_blob, 8), false},
      {"length past the file", file_of(mlp_blob, static_cast<int>(mlp_blob.size()) + 1), false},
      {"unknown kind", file_of(unknown, static_cast<int>(unknown.size())), false},
      {"cut short", file_of(cut, static_cast<int>(cut.size())), false},
      {"bytes left over", file_of(longer, static_cast<int>(longer.size())), false},
  };
  struct Attempt {
    std::string name;
    std::function<std::unique_ptr<Base_FNN>(std::string*)> load;  // null: the logging form
  };
  std::vector<Attempt> attempts;
  for (const FileCase& f : files) {
    const std::string path = dir.File(std::string(f.name) + ".fnn");
    if (!f.none) fnn_test::WriteFile(path, f.bytes);
    attempts.push_back({f.name, [path](std::string* why) {
                          return why == nullptr ? LoadModel(path.c_str()) : LoadModel(path.c_str(), why);
                        }});
  }
  attempts.push_back(
      {"empty path", [](std::string* why) { return why == nullptr ? LoadModel("") : LoadModel("", why); }});
  attempts.push_back({"a folder", [&dir](std::string* why) {
                        return why == nullptr ? LoadModel(dir.path().c_str()) : LoadModel(dir.path().c_str(), why);
                      }});
  const std::vector<std::pair<const char*, std::vector<unsigned char>>> blobs = {
      {"blob of unknown kind", unknown}, {"blob cut short", cut}, {"blob with bytes left over", longer}};
  for (const auto& b : blobs) {
    const std::vector<unsigned char> bytes = b.second;
    attempts.push_back({b.first, [bytes](std::string* why) {
                          const int size = static_cast<int>(bytes.size());
                          return why == nullptr ? LoadModel(bytes.data(), size) : LoadModel(bytes.data(), size, why);
                        }});
  }
  attempts.push_back({"null blob", [](std::string* why) {
                        return why == nullptr ? LoadModel(nullptr, 16) : LoadModel(nullptr, 16, why);
                      }});

  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.name);
    std::string logged;
    {
      fnn_test::CapturedLog log;
      EXPECT_EQ(a.load(nullptr), nullptr);
      logged = log.Text();
      EXPECT_EQ(log.Errors(), 1);
    }
    ASSERT_GE(logged.size(), 4u);
    ASSERT_EQ(logged.substr(0, 2), "!!");
    ASSERT_EQ(logged.find('\n'), logged.size() - 1) << "one line";
    fnn_test::CapturedLog log;
    std::string why = "stale";
    EXPECT_EQ(a.load(&why), nullptr);
    EXPECT_EQ(why, logged.substr(2, logged.size() - 3));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(log.Errors(), 0);
  }
}

TEST(LoadModelTest, TheReasonFormLoadsWhatTheOtherFormsLoad) {
  const std::vector<unsigned char> file = fnn_test::ReadFile(kRbfExample);
  std::string why = "stale";
  std::unique_ptr<Base_FNN> from_file = LoadModel(kRbfExample.c_str(), &why);
  ASSERT_NE(from_file, nullptr);
  EXPECT_EQ(why, "");
  why = "stale";
  std::unique_ptr<Base_FNN> from_blob = LoadModel(file.data() + 4, static_cast<int>(file.size() - 4), &why);
  ASSERT_NE(from_blob, nullptr);
  EXPECT_EQ(why, "");
  for (const Base_FNN* m : {from_file.get(), from_blob.get()}) {
    std::vector<unsigned char> blob(static_cast<std::size_t>(m->MemSize()));
    ASSERT_EQ(m->ToMem(blob.data()), m->MemSize());
    EXPECT_EQ(blob, std::vector<unsigned char>(file.begin() + 4, file.end()));
  }
}

TEST(LoadModelTest, FailuresGiveNull) {
  fnn_test::CapturedLog log;
  EXPECT_EQ(LoadModel("no/such/model.fnn"), nullptr);
  const unsigned char junk[16] = {9, 0, 0, 0};
  EXPECT_EQ(LoadModel(junk, 16), nullptr);
  EXPECT_EQ(LoadModel(nullptr, 16), nullptr);
  EXPECT_NE(log.Text(), "");
}

TEST(EvaluatorTest, OffsetsAndGradientMatchTheRawCalls) {
  std::shared_ptr<const Base_FNN> model = LoadModel(kMlpExample.c_str());
  ASSERT_NE(model, nullptr);
  Evaluator ev(model);
  const double x[2] = {1.0, 2.0}, offsets[2] = {10.0, -3.0};
  double y[2], yo[2];
  ASSERT_EQ(ev.Predict(x, y), 0);
  ASSERT_EQ(ev.Predict(x, yo, offsets), 0);
  EXPECT_EQ(yo[0], y[0] + 10.0);
  EXPECT_EQ(yo[1], y[1] - 3.0);

  std::vector<double> work(static_cast<std::size_t>(model->work_size) + 1);
  std::vector<double> dp1(model->nparam), dp2(model->nparam), dx1(2), dx2(2);
  const double dy[2] = {1.0, -0.5};
  ASSERT_EQ(model->Predict(x, y, work.data(), nullptr), 0);
  ASSERT_EQ(model->Gradient(dy, work.data(), dp1.data(), dx1.data()), 0);
  ASSERT_EQ(ev.Predict(x, y), 0);
  ASSERT_EQ(ev.Gradient(dy, dp2.data(), dx2.data()), 0);
  bool any_nonzero = false;
  for (int k = 0; k < model->nparam; ++k) {
    EXPECT_EQ(Bits(dp1[k]), Bits(dp2[k]));
    any_nonzero = any_nonzero || dp1[k] != 0.0;
  }
  EXPECT_TRUE(any_nonzero);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Bits(dx1[i]), Bits(dx2[i]));
}

TEST(EvaluatorTest, BufferFollowsANetworkFinishedAfterwards) {
  auto mlp = std::make_shared<MLP_FNN>(3, 1, 2);
  Evaluator ev(mlp);  // made before the network has layers
  ASSERT_EQ(mlp->AddLayer(40, 6, 0.0), 0);
  ASSERT_EQ(mlp->AddLayer(1, 0, 0.0), 0);
  ASSERT_EQ(mlp->MLP_Finish(), 0);
  std::vector<double> work(static_cast<std::size_t>(mlp->work_size));
  const double x[3] = {0.1, -0.2, 0.3};
  double y1 = 0, y2 = 0;
  ASSERT_EQ(ev.Predict(x, &y1), 0);
  ASSERT_EQ(mlp->Predict(x, &y2, work.data(), nullptr), 0);
  EXPECT_EQ(Bits(y1), Bits(y2));
}

TEST(EvaluatorTest, OneEvaluatorPerThreadGivesTheSameBits) {
  std::shared_ptr<const Base_FNN> model = LoadModel(kRbfExample.c_str());
  ASSERT_NE(model, nullptr);
  const int n = model->ninp, m = model->noutp;
  constexpr int kRows = 200;
  std::vector<double> inputs(static_cast<std::size_t>(kRows) * n);
  for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i] = 0.01 * static_cast<double>(i % 97);
  auto run = [&](std::vector<double>& out) {
    Evaluator ev(model);
    out.assign(static_cast<std::size_t>(kRows) * m, 0.0);
    for (int r = 0; r < kRows; ++r)
      if (ev.Predict(&inputs[static_cast<std::size_t>(r) * n], &out[static_cast<std::size_t>(r) * m]) != 0)
        out[static_cast<std::size_t>(r) * m] = -1e300;
  };
  std::vector<double> serial, t1, t2;
  run(serial);
  std::thread a([&] { run(t1); });
  std::thread b([&] { run(t2); });
  a.join();
  b.join();
  for (std::size_t i = 0; i < serial.size(); ++i) {
    ASSERT_EQ(Bits(serial[i]), Bits(t1[i]));
    ASSERT_EQ(Bits(serial[i]), Bits(t2[i]));
  }
}

TEST(EvaluatorTest, NullModelIsRefused) {
  EXPECT_THROW(Evaluator(std::shared_ptr<const Base_FNN>()), std::invalid_argument);
}

}  // namespace
}  // namespace fnn
