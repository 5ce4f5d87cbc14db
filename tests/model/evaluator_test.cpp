// The owning loaders and the evaluator against the raw restore and the C entry
// points.
#include <fnn/evaluator.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fnn/fnn.h>
#include <fnn/compiled.hpp>
#include <fnn/mlp.hpp>
#include <fnn/rbf.hpp>

#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;

// Loads the two example networks by path and by memory blob, runs them through evaluators, and
// compares the outputs bit for bit with those of the raw model calls, the C handle and the
// compiled form. A model file is a four-byte length word followed by the blob, so tests that feed
// file bytes to the blob loader skip the first four. The usual path is load, wrap in an Evaluator,
// Predict, then Gradient where the model is a network. Failure tests preset outputs, statuses and
// reason strings to marker values, so a value that was never written shows up.
const std::string kMlpExample = std::string(FNN_EXAMPLES_DIR) + "/mlp_example.fnn";
const std::string kRbfExample = std::string(FNN_EXAMPLES_DIR) + "/rbf_example.fnn";

TEST(LoadModelTest, FileAndBlobGiveTheSameModelAsTheCEntryPoints) {
  for (const std::string& path : {kMlpExample, kRbfExample}) {
    SCOPED_TRACE(path);
    std::unique_ptr<Base_FNN> from_file = LoadModel(path.c_str());
    ASSERT_NE(from_file, nullptr);
    std::vector<unsigned char> bytes = fnn_test::ReadFile(path);
    // The blob loader takes the bytes after the length word and gets their count as an argument,
    // so both pointer and size move by 4.
    std::unique_ptr<Base_FNN> from_blob =
        LoadModel(bytes.data() + 4, static_cast<int>(bytes.size() - 4));
    ASSERT_NE(from_blob, nullptr);
    EXPECT_EQ(from_blob->fnn_type, from_file->fnn_type);

    FNN_Handle* handle = FNN_FromFile(path.c_str());
    ASSERT_NE(handle, nullptr);
    // The sizes are read before the moves below, which leave from_file and from_blob null.
    const int n = from_file->ninp, m = from_file->noutp;
    Evaluator a(std::move(from_file));
    Evaluator b(std::move(from_blob));
    std::vector<double> x(n), ya(m), yb(m), yc(m);
    for (int i = 0; i < n; ++i) x[i] = 0.25 + 0.5 * i;
    ASSERT_EQ(a.Predict(x.data(), ya.data()), 0);
    ASSERT_EQ(b.Predict(x.data(), yb.data()), 0);
    ASSERT_EQ(FNN_Predict(handle, n, x.data(), m, yc.data()), 0);
    for (int j = 0; j < m; ++j) {
      // Comparing bit patterns allows no rounding difference between the routes, and it also tells
      // 0.0 from -0.0, which a plain comparison of doubles would treat as equal.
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
  // Puts a length word in front of a blob. The stated length is passed separately from the bytes,
  // so a case can state a length that disagrees with what follows.
  auto file_of = [](std::vector<unsigned char> blob, int stated) {
    fnn_test::BlobWriter w;
    w.Int(stated);
    std::vector<unsigned char> file = w.bytes();
    file.insert(file.end(), blob.begin(), blob.end());
    return file;
  };
  std::vector<unsigned char> unknown = mlp_blob;
  // The kind is the first word of the blob, so changing its first byte turns a good model into one
  // of unknown kind and leaves the rest intact.
  unknown[0] = 9;
  std::vector<unsigned char> longer = mlp_blob;
  // Four extra bytes follow a complete model. The file case states the longer length, so length
  // word and file size agree and the surplus can be noticed only while the blob itself is read.
  longer.insert(longer.end(), {0, 0, 0, 0});
  // Eight bytes are dropped from the end, and the file case states the shortened length, so here
  // too the length check has nothing to object to.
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
    // One callable serves both forms: a null argument picks the overload that logs, any other
    // pointer the overload that fills the string. This keeps the input of the two runs identical.
    std::function<std::unique_ptr<Base_FNN>(std::string*)> load;  // null: the logging form
  };
  std::vector<Attempt> attempts;
  for (const FileCase& f : files) {
    const std::string path = dir.File(std::string(f.name) + ".fnn");
    if (!f.none) fnn_test::WriteFile(path, f.bytes);
    // The path is captured by value because the callable runs in a later loop, after this
    // iteration's local string is gone. The folder case can capture dir by reference, since dir is
    // declared before attempts and outlives it.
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
  // The size of 16 is plausible by itself, which leaves the null pointer as the reason for
  // refusal.
  attempts.push_back({"null blob", [](std::string* why) {
                        return why == nullptr ? LoadModel(nullptr, 16) : LoadModel(nullptr, 16, why);
                      }});

  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.name);
    std::string logged;
    {
      // This capture lives in its own block so that it ends before the second one starts; the
      // second must see nothing but what the reason form writes.
      fnn_test::CapturedLog log;
      EXPECT_EQ(a.load(nullptr), nullptr);
      logged = log.Text();
      EXPECT_EQ(log.Errors(), 1);
    }
    // Four characters are the prefix, at least one character of text and the newline. With fewer,
    // the substr below could be asked for an empty or wrapped length.
    ASSERT_GE(logged.size(), 4u);
    ASSERT_EQ(logged.substr(0, 2), "!!");
    ASSERT_EQ(logged.find('\n'), logged.size() - 1) << "one line";
    fnn_test::CapturedLog log;
    std::string why = "stale";
    EXPECT_EQ(a.load(&why), nullptr);
    // Drops two prefix characters and one newline: for "!!abc\n", six characters long, substr(2,
    // 3) gives "abc".
    EXPECT_EQ(why, logged.substr(2, logged.size() - 3));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(log.Errors(), 0);
  }
}

TEST(LoadModelTest, TheReasonFormLoadsWhatTheOtherFormsLoad) {
  const std::vector<unsigned char> file = fnn_test::ReadFile(kRbfExample);
  // The preset text shows that a successful load clears the string; without it, an untouched
  // string would look the same as a cleared one.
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
    // Writing the model back must fill exactly MemSize() bytes, and the next check wants them
    // equal to the file's blob, so loading and saving again loses nothing.
    ASSERT_EQ(m->ToMem(blob.data()), m->MemSize());
    EXPECT_EQ(blob, std::vector<unsigned char>(file.begin() + 4, file.end()));
  }
}

TEST(LoadModelTest, FailuresGiveNull) {
  fnn_test::CapturedLog log;
  EXPECT_EQ(LoadModel("no/such/model.fnn"), nullptr);
  // The first byte gives the unknown kind 9; the remaining elements are zero by aggregate
  // initialization.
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
  // Exact equality is expected because the offset is a single addition to the finished output: the
  // test repeats the same addition on y.
  EXPECT_EQ(yo[0], y[0] + 10.0);
  EXPECT_EQ(yo[1], y[1] - 3.0);

  // The extra element keeps the buffer non-empty, and so its pointer usable, even for a work_size
  // of 0.
  std::vector<double> work(static_cast<std::size_t>(model->work_size) + 1);
  std::vector<double> dp1(model->nparam), dp2(model->nparam), dx1(2), dx2(2);
  const double dy[2] = {1.0, -0.5};
  // Gradient is handed the work buffer that this Predict filled, so the two calls must stay in
  // this order and share the buffer. The evaluator pair below follows the same order, with the
  // buffer kept inside ev.
  ASSERT_EQ(model->Predict(x, y, work.data(), nullptr), 0);
  ASSERT_EQ(model->Gradient(dy, work.data(), dp1.data(), dx1.data()), 0);
  ASSERT_EQ(ev.Predict(x, y), 0);
  ASSERT_EQ(ev.Gradient(dy, dp2.data(), dx2.data()), 0);
  // Guards against an empty success: two gradients of nothing but zeros would match bit for bit as
  // well.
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
  // The size is read after MLP_Finish, when both layers are in place. The evaluator shares this
  // same object but was built earlier, so a buffer sized once at its construction would not
  // account for these layers.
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
  // Each call builds its own Evaluator over the shared const model, so the threads share no
  // working buffer and write to separate output vectors. A failed row gets -1e300 in its first
  // output, so a failure on one thread alone appears as a mismatch with the serial run.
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
  // Both joins come before the comparison, because t1 and t2 are written by the threads until
  // then.
  a.join();
  b.join();
  for (std::size_t i = 0; i < serial.size(); ++i) {
    ASSERT_EQ(Bits(serial[i]), Bits(t1[i]));
    ASSERT_EQ(Bits(serial[i]), Bits(t2[i]));
  }
}

// An evaluator of the compiled model gives each row the network's bits, one row
// at a time and many at once (offsets of one row and of every row), and has no
// gradient and no network to hand out.
TEST(EvaluatorTest, CompiledModelGivesTheNetworkBits) {
  for (const std::string& path : {kMlpExample, kRbfExample}) {
    SCOPED_TRACE(path);
    std::shared_ptr<const Base_FNN> model = LoadModel(path.c_str());
    ASSERT_NE(model, nullptr);
    Evaluator network(model);
    Evaluator compiled(Compile(*model));
    ASSERT_EQ(compiled.ninp(), model->ninp);
    ASSERT_EQ(compiled.noutp(), model->noutp);
    const std::size_t n = static_cast<std::size_t>(model->ninp), m = static_cast<std::size_t>(model->noutp);
    constexpr std::size_t kRows = 37;
    std::vector<double> x(kRows * n), offsets(kRows * m);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.01 * static_cast<double>(i % 89) + 0.5;
    // The offsets run -3, -2, -1, 0 and so on, so neighbouring rows differ and a row given the
    // wrong offsets yields different outputs.
    for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<double>(i) - 3.0;
    for (const bool per_row : {false, true}) {
      std::vector<double> want(kRows * m), got(kRows * m), rows(kRows * m);
      // Starts at 7, so the later check for 0 proves that PredictRows wrote a status for each row,
      // successful ones included.
      std::vector<std::int32_t> status(kRows, 7);
      for (std::size_t r = 0; r < kRows; ++r) {
        // With per_row false, every row uses the first m offsets. With it true, row r starts at r
        // * m: for two outputs, row 3 starts at element 6, whose value is 3.0.
        const double* off = offsets.data() + (per_row ? r * m : 0);
        ASSERT_EQ(network.Predict(&x[r * n], &want[r * m], off), 0);
        ASSERT_EQ(compiled.Predict(&x[r * n], &got[r * m], off), 0);
      }
      ASSERT_EQ(compiled.PredictRows(x.data(), kRows, rows.data(), status.data(), offsets.data(), per_row), 0);
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(Bits(got[i]), Bits(want[i])) << i;
        ASSERT_EQ(Bits(rows[i]), Bits(want[i])) << i;
      }
      for (std::int32_t s : status) EXPECT_EQ(s, 0);
    }
    // The buffers have full size, so the exception below comes from the compiled form having no
    // gradient and not from missing storage.
    std::vector<double> dy(m, 1.0), dp(static_cast<std::size_t>(model->nparam)), dx(n);
    EXPECT_THROW((void)compiled.Gradient(dy.data(), dp.data(), dx.data()), std::logic_error);
    EXPECT_THROW((void)compiled.model(), std::logic_error);
    EXPECT_EQ(compiled.shared_model(), nullptr);
    EXPECT_EQ(compiled.nparam(), 0);
  }
}

// A refused row (an input outside its scaler's domain) gets its status and keeps
// its outputs as they were; the other rows are evaluated; the first refusal is
// the result.
TEST(EvaluatorTest, PredictRowsReportsEachRowsStatus) {
  // One input under the logarithm: 0 and below lie outside its domain.
  fnn_test::BlobWriter w;
  w.Int(kModelMLP).Int(100).Int(1).Int(1).Scaler(kScaleLog, 0.0, 1.0).Scaler(0, 0.0, 1.0);
  // The last two doubles are the constant 0.5 and the factor 2.0 of the formula checked below. At
  // x = 1 the logarithm is 0 and y is 0.5; at x = 2 y is about 1.886.
  w.Int(1).Int(1).Int(1).Int(0).Double(0.0).Double(0.5).Double(2.0);
  std::shared_ptr<const Base_FNN> model = LoadModel(w.bytes().data(), static_cast<int>(w.bytes().size()));
  ASSERT_NE(model, nullptr);
  const std::vector<double> x = {1.0, -1.0, 2.0, 0.0, 4.0};
  for (const bool compiled_form : {false, true}) {
    SCOPED_TRACE(compiled_form ? "compiled" : "network");
    Evaluator ev = compiled_form ? Evaluator(Compile(*model)) : Evaluator(model);
    std::vector<double> y(x.size(), -7.0);
    std::vector<std::int32_t> status(x.size(), 7);
    EXPECT_EQ(ev.PredictRows(x.data(), x.size(), y.data(), status.data()), -1);
    EXPECT_EQ(status, (std::vector<std::int32_t>{0, -1, 0, -1, 0}));
    // y = 0.5 + 2 ln x
    EXPECT_EQ(y[0], 0.5);
    // Rows 1 and 3 hold -1.0 and 0.0, which the logarithm refuses, so the preset -7.0 must survive
    // there while the rows after them are still computed.
    EXPECT_EQ(y[1], -7.0);
    EXPECT_DOUBLE_EQ(y[2], 0.5 + 2.0 * std::log(2.0));
    EXPECT_EQ(y[3], -7.0);
    EXPECT_DOUBLE_EQ(y[4], 0.5 + 2.0 * std::log(4.0));
  }
}

// The compiled model is a copy: a network changed afterwards does not change it,
// and compiling the changed network follows the change.
TEST(EvaluatorTest, CompiledModelIsACopyCompiledAgainAfterAChange) {
  std::shared_ptr<Base_FNN> model = LoadModel(kMlpExample.c_str());
  ASSERT_NE(model, nullptr);
  std::shared_ptr<const CompiledModel> before = Compile(*model);
  const double x[2] = {1.0, 2.0};
  double y_before[2], y_kept[2], y_after[2], y_network[2];
  std::vector<double> work(before->work_size());
  ASSERT_EQ(before->Predict(x, y_before, work.data(), nullptr), 0);
  // ParamPtr gives access to the live parameters, so this changes the network in place while the
  // earlier compiled model still exists.
  for (int k = 0; k < model->nparam; ++k) *model->ParamPtr(k) += 0.25;
  ASSERT_EQ(before->Predict(x, y_kept, work.data(), nullptr), 0);
  std::shared_ptr<const CompiledModel> after = Compile(*model);
  // The buffer was sized for the earlier compiled model, so it is fitted to the new one before
  // that is run.
  work.resize(after->work_size());
  ASSERT_EQ(after->Predict(x, y_after, work.data(), nullptr), 0);
  ASSERT_EQ(Evaluator(std::shared_ptr<const Base_FNN>(model)).Predict(x, y_network), 0);
  // Without this check the test would also pass if the parameter change had no effect on the
  // outputs.
  bool changed = false;
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(Bits(y_kept[j]), Bits(y_before[j]));
    EXPECT_EQ(Bits(y_after[j]), Bits(y_network[j]));
    changed = changed || y_after[j] != y_before[j];
  }
  EXPECT_TRUE(changed);
}

TEST(EvaluatorTest, CompileRefusesAnUnfinishedNetwork) {
  MLP_FNN mlp(3, 1, 2);
  ASSERT_EQ(mlp.AddLayer(4, 6, 0.0), 0);  // the second layer is missing
  EXPECT_THROW((void)Compile(mlp), std::invalid_argument);
  RBF_Options options{};
  // RBFN_Create returns a raw pointer, which the unique_ptr takes over and deletes.
  std::unique_ptr<RBF_FNN> rbf(RBFN_Create(2, 1, 5, options));
  ASSERT_NE(rbf, nullptr);
  EXPECT_THROW((void)Compile(*rbf), std::invalid_argument);  // no centres placed yet
  // The typed null pointer selects the constructor for compiled models; the null network has its
  // own test below.
  EXPECT_THROW((void)Evaluator(std::shared_ptr<const CompiledModel>()), std::invalid_argument);
}

TEST(EvaluatorTest, NullModelIsRefused) {
  EXPECT_THROW(Evaluator(std::shared_ptr<const Base_FNN>()), std::invalid_argument);
}

}  // namespace
}  // namespace fnn
