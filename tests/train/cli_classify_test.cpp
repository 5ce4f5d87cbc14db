// The fnn command with classifiers: training on text and number labels, the
// model card beside the model, eval's figures and predict's labels and
// probabilities, and the cards it refuses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fnn/fnn.hpp>

#include "tests/support/test_support.hpp"
#include "tests/support/tool_run.hpp"

namespace fnn_test {
namespace {

ToolRun Fnn(const TempDir& dir, const std::string& args, const std::string& input_file = "") {
  return RunTool(dir, "cd '" + dir.path() + "' && '" + FNN_CLI + "' " + args, input_file);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// Three clouds of points labelled with texts that do not come in sorted order
// (the first row is a "plum"); a fourth column the model does not use follows
// the label when extra is set. A small generator of our own.
std::string Clouds(int rows, const std::vector<std::string>& names, bool header = true) {
  std::string text = header ? "a,b,kind\n" : "";
  std::uint32_t s = 99;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<double>(s >> 8) / 16777216.0;
  };
  const double cx[] = {0.0, 3.0, 1.5}, cy[] = {0.0, 0.0, 2.5};
  for (int r = 0; r < rows; ++r) {
    const std::size_t c = static_cast<std::size_t>(r) % names.size();
    char line[128];
    std::snprintf(line, sizeof line, "%.6f,%.6f,%s\n", cx[c] + 1.4 * (next() - 0.5), cy[c] + 1.4 * (next() - 0.5),
                  names[c].c_str());
    text += line;
  }
  return text;
}

class FnnClassifyTool : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(FnnClassifyTool, MultiClassRunEndToEnd) {
  WriteText(dir_.File("fruit.csv"), Clouds(240, {"plum", "apple", "\"sour cherry\""}));
  ToolRun r = Fnn(dir_,
                  "train mlp --task classification --data fruit.csv -o fruit.fnn --hidden 8 --epochs 150 "
                  "--rate 0.01 --seed 3 --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("validation: accuracy"), std::string::npos) << r.out;

  // The card: labels sorted, in output order; softmax over three logits.
  const nlohmann::json card = ReadJson(dir_.File("fruit.fnn.json"));
  EXPECT_EQ(card["format"], "fnn-model-card");
  EXPECT_EQ(card["task"], "classification");
  EXPECT_EQ(card["classes"], nlohmann::json({"apple", "plum", "sour cherry"}));
  EXPECT_EQ(card["probabilities"], "softmax");
  EXPECT_EQ(card["inputs"], nlohmann::json({"a", "b"}));
  EXPECT_EQ(card["outputs"], nlohmann::json({"kind"}));
  EXPECT_EQ(card["training"]["rows"], 240);
  EXPECT_EQ(card["training"]["seed"], 3);
  EXPECT_EQ(card["training"]["train_rows"].get<int>() + card["training"]["valid_rows"].get<int>(), 240);
  EXPECT_GT(card["training"]["metrics"]["validation"]["accuracy"].get<double>(), 0.9);

  // A small table of six rows, two of them far from their own cloud.
  WriteText(dir_.File("check.csv"),
            "a,b,kind\n0,0,plum\n3,0,apple\n1.5,2.5,\"sour cherry\"\n3,0.1,plum\n0.1,0,\"sour cherry\"\n"
            "1.5,2.4,\"sour cherry\"\n");
  WriteText(dir_.File("check_inputs.csv"), "a,b\n0,0\n3,0\n1.5,2.5\n3,0.1\n0.1,0\n1.5,2.4\n");
  r = Fnn(dir_, "predict fruit.fnn --data check_inputs.csv");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> predicted = Lines(r.out);
  const std::vector<std::string> expected = {"plum", "apple", "\"sour cherry\"", "apple", "plum", "\"sour cherry\""};
  EXPECT_EQ(predicted, expected);

  // Probabilities in label order after a header line naming them; each row sums
  // to 1 and its largest is the predicted label.
  r = Fnn(dir_, "predict fruit.fnn --data check_inputs.csv --proba");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> proba = Lines(r.out);
  ASSERT_EQ(proba.size(), 7u);
  EXPECT_EQ(proba[0], "apple,plum,\"sour cherry\"");
  const std::vector<std::string> names = {"apple", "plum", "\"sour cherry\""};
  for (std::size_t row = 0; row < 6; ++row) {
    double p[3];
    ASSERT_EQ(std::sscanf(proba[row + 1].c_str(), "%lf,%lf,%lf", &p[0], &p[1], &p[2]), 3) << proba[row + 1];
    EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-15);
    const std::size_t best = p[0] >= p[1] && p[0] >= p[2] ? 0 : p[1] >= p[2] ? 1 : 2;
    EXPECT_EQ(names[best], predicted[row]);
  }

  // A table of many blocks streams through the same labels and probabilities;
  // --missing skip gives a row with a missing input an empty line.
  std::string many = "a,b\n";
  const char* rows[] = {"0,0", "3,0", "1.5,2.5", "3,0.1", "0.1,0", "1.5,2.4"};
  const int repeats = 7000, missing_row = 40003;  // in the second block
  for (int k = 0; k < repeats * 6; ++k) many += std::string(k == missing_row ? "NA,1" : rows[k % 6]) + "\n";
  WriteText(dir_.File("many.csv"), many);
  for (const bool with_proba : {false, true}) {
    r = Fnn(dir_, std::string("predict fruit.fnn --data many.csv --missing skip") + (with_proba ? " --proba" : ""));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> got = Lines(r.out);
    const std::size_t head = with_proba ? 1 : 0;
    ASSERT_EQ(got.size(), head + repeats * 6u);
    if (with_proba) {
      EXPECT_EQ(got[0], proba[0]);
    }
    for (std::size_t k = 0; k < repeats * 6u; ++k) {
      const std::string want = k == missing_row ? "" : with_proba ? proba[k % 6 + 1] : predicted[k % 6];
      if (got[head + k] != want) {
        ADD_FAILURE() << "row " << k << ": " << got[head + k] << ", not " << want;
        break;
      }
    }
  }

  // eval's figures against a count by hand of the labels and the predictions above:
  // 4 of 6 right; apple predicted twice (right once), plum twice (right once).
  r = Fnn(dir_, "eval fruit.fnn --data check.csv");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 11u) << r.out;
  EXPECT_EQ(lines[0], "rows 6");
  EXPECT_EQ(lines[1], "accuracy 0.666667");
  EXPECT_EQ(lines[3], "class 0 (apple): precision 0.5 recall 1 rows 1");
  EXPECT_EQ(lines[4], "class 1 (plum): precision 0.5 recall 0.5 rows 2");
  EXPECT_EQ(lines[5], "class 2 (sour cherry): precision 1 recall 0.666667 rows 3");
  EXPECT_EQ(lines[6], "confusion (rows: label, columns: predicted)");
  EXPECT_EQ(lines[7], "                  apple        plum sour cherry");
  EXPECT_EQ(lines[8], "      apple           1           0           0");
  EXPECT_EQ(lines[9], "       plum           1           1           0");
  EXPECT_EQ(lines[10], "sour cherry           0           1           2");
  // The log-loss: the mean of -log of each row's probability of its label.
  const std::size_t label_of[6] = {1, 0, 2, 1, 2, 2};
  double loss = 0;
  for (std::size_t row = 0; row < 6; ++row) {
    double p[3];
    std::sscanf(proba[row + 1].c_str(), "%lf,%lf,%lf", &p[0], &p[1], &p[2]);
    loss -= std::log(p[label_of[row]]);
  }
  double shown = 0;
  ASSERT_EQ(std::sscanf(lines[2].c_str(), "log-loss %lf", &shown), 1);
  EXPECT_NEAR(shown, loss / 6, 1e-5 * loss);

  // A label the model does not know is named with its line.
  WriteText(dir_.File("unknown.csv"), "a,b,kind\n0,0,plum\n1,1,pear\n");
  r = Fnn(dir_, "eval fruit.fnn --data unknown.csv");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "fnn: unknown.csv line 3, column 2: label 'pear' is not one of the model's classes (apple, plum, "
            "sour cherry)\n");
}

// The text eval prints for a classifier's figures, as the figures computed
// straight from the data set give it.
std::string ClassifierEvalText(const fnn::ClassFit& fit, const std::vector<std::string>& labels, std::size_t dropped) {
  auto num = [](double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return std::string(text);
  };
  std::size_t width = 9;
  for (const std::string& l : labels) width = std::max(width, l.size());
  const int w = static_cast<int>(width);
  std::string out = "rows " + std::to_string(fit.rows) +
                    (dropped > 0 ? " (" + std::to_string(dropped) + " dropped for a missing value)" : "") + "\n";
  out += "accuracy " + num(fit.accuracy) + "\nlog-loss " + num(fit.log_loss) + "\n";
  const std::size_t k = labels.size();
  for (std::size_t c = 0; c < k; ++c) {
    std::int64_t rows = 0;
    for (std::size_t o = 0; o < k; ++o) rows += fit.confusion[c * k + o];
    out += "class " + std::to_string(c) + " (" + labels[c] + "): precision " + num(fit.precision[c]) + " recall " +
           num(fit.recall[c]) + " rows " + std::to_string(rows) + "\n";
  }
  char cell[64];
  out += "confusion (rows: label, columns: predicted)\n" + std::string(width, ' ');
  for (const std::string& l : labels) {
    std::snprintf(cell, sizeof cell, " %*s", w, l.c_str());
    out += cell;
  }
  out += "\n";
  for (std::size_t c = 0; c < k; ++c) {
    std::snprintf(cell, sizeof cell, "%*s", w, labels[c].c_str());
    out += cell;
    for (std::size_t o = 0; o < k; ++o) {
      std::snprintf(cell, sizeof cell, " %*lld", w, static_cast<long long>(fit.confusion[c * k + o]));
      out += cell;
    }
    out += "\n";
  }
  return out;
}

// eval of a classifier streams a table of many of its blocks: the columns by
// the card's names in another order beside a text column, rows with a missing
// value dropped, from a file and from standard input with any thread count, it
// prints the figures of the kept rows' data set evaluated whole. A label the
// card does not know is named with its line wherever it stands, and a faulty
// line before it is named first.
TEST_F(FnnClassifyTool, EvalOfALongTableGivesTheFiguresOfItsRowsComputedDirectly) {
  WriteText(dir_.File("fruit.csv"), Clouds(240, {"plum", "apple", "\"sour cherry\""}));
  ToolRun r = Fnn(dir_,
                  "train mlp --task classification --data fruit.csv -o fruit.fnn --hidden 8 --epochs 40 "
                  "--rate 0.01 --seed 3 --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> labels = {"apple", "plum", "sour cherry"};
  const int rows = 50000;  // about four blocks of one thread, two of three
  std::uint32_t state = 17;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  const double cx[] = {3.0, 0.0, 1.5}, cy[] = {0.0, 0.0, 2.5};  // by class index
  // The rows' lines, without their ends, and the data set of the rows kept.
  std::vector<std::string> lines;
  fnn::DataSet kept(2, 1);
  std::size_t dropped = 0;
  for (int row = 0; row < rows; ++row) {
    const int label = static_cast<int>(next() * 3);
    // Clouds wider than the training ones, so that every class is sometimes mistaken.
    const double a = cx[label] + 3 * (next() - 0.5), b = cy[label] + 3 * (next() - 0.5);
    char text[160];
    std::snprintf(text, sizeof text, "%.17g,%.17g", a, b);
    std::string av = text, bv = text;
    av.erase(av.find(',')), bv.erase(0, bv.find(',') + 1);
    const bool missing_a = row % 9973 == 20000 % 9973, missing_label = row == 33333;
    if (missing_a || missing_label) {
      ++dropped;
    } else {
      const double x[2] = {a, b}, y = label;
      kept.AddRow(x, &y);
    }
    const std::string name = label == 2 ? "\"sour cherry\"" : labels[static_cast<std::size_t>(label)];
    lines.push_back(std::string(row % 2 ? "\"General Motors\"" : "Ford") + "," + bv + "," +
                    (missing_label ? "" : name) + "," + (missing_a ? "NA" : av));
  }
  auto table = [&](const std::vector<std::pair<int, std::string>>& changed) {
    std::string t = "note,b,kind,a\n";
    for (std::size_t row = 0; row < lines.size(); ++row) {
      std::string line = lines[row];
      for (const auto& [at, text] : changed) {
        if (at == static_cast<int>(row)) line = text;
      }
      t += line + (row % 7 == 0 ? "\r\n" : "\n");
    }
    return t;
  };
  WriteText(dir_.File("long.csv"), table({}));
  std::unique_ptr<fnn::Base_FNN> model(fnn::LoadModel(dir_.File("fruit.fnn").c_str()));
  ASSERT_NE(model, nullptr);
  const fnn::ClassFit fit = fnn::EvaluateClassifier(*model, kept, 3);
  for (std::size_t c = 0; c < 3; ++c) {
    ASSERT_LT(fit.confusion[c * 3 + c], fit.confusion[c * 3] + fit.confusion[c * 3 + 1] + fit.confusion[c * 3 + 2])
        << "class " << c << " is never mistaken";
  }
  const std::string expected = ClassifierEvalText(fit, labels, dropped);
  for (const std::string& how : {std::string("--data long.csv"), std::string("--data long.csv --threads 3"),
                                 std::string("--data - --threads 2 <long.csv")}) {
    r = Fnn(dir_, "eval fruit.fnn --missing drop " + how);
    ASSERT_EQ(r.code, 0) << how << "\n" << r.err;
    EXPECT_EQ(r.out, expected) << how;
  }

  // A label of no class in the third block; a faulty cell before it.
  WriteText(dir_.File("pear.csv"), table({{40000, "Ford,1,pear,2"}}));
  r = Fnn(dir_, "eval fruit.fnn --missing drop --data pear.csv --threads 2");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "fnn: pear.csv line 40002, column 2: label 'pear' is not one of the model's classes (apple, plum, sour "
            "cherry)\n");
  EXPECT_EQ(r.out, "");
  WriteText(dir_.File("both.csv"), table({{30000, "Ford,x,plum,2"}, {40000, "Ford,1,pear,2"}}));
  r = Fnn(dir_, "eval fruit.fnn --missing drop --data both.csv");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "fnn: both.csv line 30002, column 1 (b): not a number: 'x'\n");
}

TEST_F(FnnClassifyTool, AClassifierTakesItsOwnDefaultsAndGivenOptionsOverThem) {
  WriteText(dir_.File("small.csv"), Clouds(240, {"plum", "apple", "pear"}));
  WriteText(dir_.File("large.csv"), Clouds(1300, {"plum", "apple"}));
  // small.csv with two more columns: four inputs.
  std::string wide;
  {
    const std::string text = Clouds(240, {"plum", "apple", "pear"});
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      const std::size_t cut = line.find(',', line.find(',') + 1);
      wide += line.substr(0, cut) + (at == 0 ? ",c,d" : "," + line.substr(0, cut)) + line.substr(cut) + "\n";
    }
  }
  WriteText(dir_.File("wide.csv"), wide);
  struct Case {
    std::string args;
    std::string hidden;
    double epochs, decay;
    int members;  // asked for, and trained
    double patience = 20;
    int fan_in_start = -1;  // the card's fan_in_start, 0 or 1 (-1: not in the card)
  };
  const std::vector<Case> cases = {
      // Two input columns: no decay, a patience of 30, the first layer from the fan-in scale.
      // Four networks below 500 training rows (240 rows less 15 % leave 204).
      {"--task classification --data small.csv", "64", 1000, 0, 4, 30, 1},
      {"--task classification --data small.csv --patience 20 --decay 0.02", "64", 1000, 0.02, 4, 20, 1},
      // No more than the widest layer leaves room for: 3 x 300 neurons of 999.
      {"--task classification --data small.csv --hidden 300 --epochs 3", "300", 3, 0, 3, 30, 1},
      // From 1000 training rows one network: 1300 rows less 15 % leave 1105;
      // less half of them, 650: two.
      {"--task classification --data large.csv --epochs 3", "64", 3, 0, 1, 30, 1},
      {"--task classification --data large.csv --epochs 3 --valid 0.5", "64", 3, 0, 2, 30, 1},
      {"--task classification --data large.csv --epochs 3 --members 2 --decay 0.3", "64", 3, 0.3, 2, 30, 1},
      {"--task classification --data small.csv --hidden 8 --epochs 40 --decay 0 --members 3", "8", 40, 0, 3, 30, 1},
      // Three and four inputs: the few inputs' rules up to three.
      {"--task classification --data wide.csv --inputs a,b,c --epochs 3", "64", 3, 0, 4, 30, 1},
      {"--task classification --data wide.csv --epochs 3", "64", 3, 0.04, 4, 20, 0},
      // Regression keeps the trainer's own defaults; one input starts from the fan-in scale.
      {"--data small.csv --inputs a --outputs b --epochs 5", "32", 5, 0, 2, 20, 1},
      {"--data wide.csv --inputs a,b --outputs c --epochs 5", "32", 5, 0, 2, 20, 0},
      // A regression of few steps per epoch waits longer: 204 training rows
      // make 7 batches of 32, so 20 * 256 / 49 epochs, rounded up.
      {"--data small.csv --inputs a --outputs b --epochs 300", "32", 300, 0, 2, 105, 1},
      {"--data small.csv --inputs a --outputs b --epochs 300 --patience 7", "32", 300, 0, 2, 7, 1},
  };
  for (const Case& c : cases) {
    std::remove(dir_.File("m.fnn.json").c_str());
    const ToolRun r = Fnn(dir_, "train mlp " + c.args + " -o m.fnn --quiet");
    ASSERT_EQ(r.code, 0) << c.args << "\n" << r.err;
    const nlohmann::json training = ReadJson(dir_.File("m.fnn.json"))["training"];
    EXPECT_EQ(training["options"]["hidden"], c.hidden) << c.args;
    EXPECT_EQ(training["options"]["epochs"], c.epochs) << c.args;
    EXPECT_EQ(training["options"]["decay"], c.decay) << c.args;
    EXPECT_EQ(training["options"]["members"], c.members) << c.args;
    EXPECT_EQ(training["members"], c.members) << c.args;
    EXPECT_EQ(training["options"]["patience"], c.patience) << c.args;
    EXPECT_LE(training["epochs"].get<double>(), c.epochs) << c.args;
    if (c.fan_in_start < 0) {
      EXPECT_FALSE(training.contains("fan_in_start")) << c.args;
    } else {
      EXPECT_EQ(training["fan_in_start"], c.fan_in_start == 1) << c.args;
    }
  }
  // The help names the classifier's defaults.
  const ToolRun help = Fnn(dir_, "train --help");
  EXPECT_NE(help.out.find("classification: --hidden defaults to 64, --epochs to 1000, --decay to 0.3"),
            std::string::npos)
      << help.out;
}

TEST_F(FnnClassifyTool, BinaryRunWithNumberLabelsGivesTheProbabilityOfTheSecond) {
  // Labels 7 and 3 (7 first), written in two ways; no header.
  std::string text;
  for (int r = 0; r < 120; ++r) {
    const double x = (r % 60) / 10.0 - 3.0;
    const bool high = x + (r % 7) * 0.05 > 0.2;
    text += std::to_string(x) + " " + std::to_string((r % 5) * 0.1) + " " + (high ? (r % 2 ? "7" : "7.0") : "3") + "\n";
  }
  WriteText(dir_.File("binary.txt"), text);
  ToolRun r = Fnn(dir_,
                  "train mlp --task classification --data binary.txt -o binary.fnn --hidden 6 --epochs 100 "
                  "--rate 0.01 --seed 2 --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json card = ReadJson(dir_.File("binary.fnn.json"));
  EXPECT_EQ(card["classes"], nlohmann::json({3.0, 7.0}));
  EXPECT_EQ(card["probabilities"], "logistic");
  EXPECT_EQ(card["inputs"], nlohmann::json({"0", "1"}));

  WriteText(dir_.File("points.txt"), "-2.5 0\n2.5 0.2\n");
  r = Fnn(dir_, "predict binary.fnn --data points.txt");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "3\n7\n");
  r = Fnn(dir_, "predict binary.fnn --data points.txt --proba");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "3,7");
  // The second probability is the model's one output, as a host of the library gets it.
  const ToolRun one = Fnn(dir_, "predict binary.fnn 2.5 0.2");
  ASSERT_EQ(one.code, 0);
  double p0 = 0, p1 = 0, y0 = 0;
  ASSERT_EQ(std::sscanf(lines[2].c_str(), "%lf,%lf", &p0, &p1), 2);
  ASSERT_EQ(std::sscanf(one.out.c_str(), "y0 %lf", &y0), 1);
  EXPECT_EQ(p1, y0);
  EXPECT_EQ(p0, 1.0 - y0);
  EXPECT_GT(p1, 0.9);
}

TEST_F(FnnClassifyTool, AFirstRowWhoseLabelIsItsColumnNumberStaysARow) {
  // No header, labels 2 and 5 in column 2, the first row's label 2: the column's
  // own number, as the card of a table without a header names that column. The
  // row must be trained on and evaluated, with or without --outputs 2; pandas'
  // header of column numbers stays a header.
  std::string rows;
  for (int r = 0; r < 40; ++r) {
    const double x = (r % 20) / 4.0 - 2.5;
    rows += std::to_string(r == 0 ? -2.0 : x) + " " + std::to_string((r % 3) * 0.5) + " " +
            (r == 0 || x < 0.1 ? "2" : "5") + "\n";
  }
  WriteText(dir_.File("plain.txt"), rows);
  WriteText(dir_.File("numbered.txt"), "0 1 2\n" + rows);
  const std::string train = "train mlp --task classification --hidden 4 --epochs 20 --quiet ";
  for (const char* args :
       {"--data plain.txt", "--data plain.txt --outputs 2", "--data numbered.txt", "--data numbered.txt --outputs 2"}) {
    SCOPED_TRACE(args);
    const ToolRun trained = Fnn(dir_, train + args + " -o m.fnn");
    ASSERT_EQ(trained.code, 0) << trained.err;
    EXPECT_EQ(ReadJson(dir_.File("m.fnn.json"))["training"]["rows"], 40);
    for (const char* table : {"plain.txt", "numbered.txt"}) {
      const ToolRun eval = Fnn(dir_, std::string("eval m.fnn --data ") + table);
      ASSERT_EQ(eval.code, 0) << eval.err;
      EXPECT_EQ(eval.out.rfind("rows 40\n", 0), 0u) << table << ": " << eval.out;
    }
  }
}

TEST_F(FnnClassifyTool, AMissingCardChangesNothingAndABadOneIsRefusedByName) {
  WriteText(dir_.File("fruit.csv"), Clouds(60, {"plum", "apple", "fig"}));
  ASSERT_EQ(Fnn(dir_, "train mlp --task classification --data fruit.csv -o m.fnn --epochs 5 --quiet").code, 0);
  ASSERT_EQ(Fnn(dir_, "train mlp --task classification --data fruit.csv -o other.fnn --epochs 6 --quiet").code, 0);
  WriteText(dir_.File("in.csv"), "a,b\n0,0\n");
  const std::string card_text = Text(ReadFile(dir_.File("m.fnn.json")));

  // Without its card the model is read by position: three logits, as numbers.
  std::remove(dir_.File("m.fnn.json").c_str());
  ToolRun r = Fnn(dir_, "predict m.fnn --data in.csv");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ','), 2) << r.out;
  r = Fnn(dir_, "predict m.fnn --data in.csv --proba");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "fnn: predict: --proba needs a classifier, and m.fnn has no model card m.fnn.json\n");

  auto edited = [&](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json j = nlohmann::json::parse(card_text);
    change(j);
    return j.dump();
  };
  struct Case {
    std::string name;
    std::string card;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"truncated", card_text.substr(0, card_text.size() / 2), "the model card m.fnn.json is damaged: not valid JSON"},
      {"empty", "", "the model card m.fnn.json is damaged: not valid JSON"},
      {"another model's", Text(ReadFile(dir_.File("other.fnn.json"))),
       "the model card m.fnn.json does not belong to m.fnn"},
      {"not a card", "[1, 2]", "the model card m.fnn.json is not a model card"},
      {"later version", edited([](nlohmann::json& j) { j["version"] = 2; }), "version 2 is not read by this fnn"},
      {"no classes", edited([](nlohmann::json& j) { j.erase("classes"); }), "the model card m.fnn.json is damaged"},
      {"two classes for three logits", edited([](nlohmann::json& j) {
         j["classes"] = {"x", "y"};
       }),
       "lists 2 classes; the model gives 3 logits"},
      {"a label twice", edited([](nlohmann::json& j) {
         j["classes"] = {"x", "y", "x"};
       }),
       "class x is listed twice"},
      {"an input count", edited([](nlohmann::json& j) { j["inputs"] = {"a"}; }), "names 1 inputs; the model takes 2"},
      {"a task", edited([](nlohmann::json& j) { j["task"] = "ranking"; }), "unknown task 'ranking'"},
      {"a hash of the wrong kind", edited([](nlohmann::json& j) { j["model"]["hash"] = 5; }), "is damaged"},
  };
  for (const Case& c : cases) {
    WriteText(dir_.File("m.fnn.json"), c.card);
    for (const std::string command : {"predict m.fnn --data in.csv", "eval m.fnn --data fruit.csv"}) {
      r = Fnn(dir_, command);
      EXPECT_EQ(r.code, 1) << c.name << ": " << command;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
  }
  // The model changed after its card was written (one byte of a weight).
  WriteText(dir_.File("m.fnn.json"), card_text);
  ASSERT_EQ(Fnn(dir_, "predict m.fnn --data in.csv").code, 0);
  std::vector<unsigned char> bytes = ReadFile(dir_.File("m.fnn"));
  bytes[bytes.size() - 3] ^= 1;
  WriteFile(dir_.File("m.fnn"), bytes);
  r = Fnn(dir_, "predict m.fnn --data in.csv");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the model card m.fnn.json does not belong to m.fnn"), std::string::npos) << r.err;
}

TEST_F(FnnClassifyTool, AnRbfClassifierHasOneLogitPerClass) {
  WriteText(dir_.File("fruit.csv"), Clouds(120, {"plum", "apple"}));
  ToolRun r = Fnn(dir_,
                  "train rbf --task classification --data fruit.csv -o rbf.fnn --centres 8 --rate 0.05 "
                  "--epochs 60 --quiet");
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json card = ReadJson(dir_.File("rbf.fnn.json"));
  EXPECT_EQ(card["probabilities"], "softmax");
  EXPECT_EQ(card["model"]["kind"], "rbf");
  EXPECT_EQ(card["classes"], nlohmann::json({"apple", "plum"}));
  r = Fnn(dir_, "eval rbf.fnn --data fruit.csv");
  ASSERT_EQ(r.code, 0) << r.err;
  double accuracy = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "rows 120\naccuracy %lf", &accuracy), 1) << r.out;
  EXPECT_GT(accuracy, 0.95);
}

// y = x0 + 2 x1 - x2 with a header; a regression model takes its columns by the
// names of its card.
TEST_F(FnnClassifyTool, ColumnsAreTakenByTheCardsNamesInAnyOrder) {
  std::string plane = "x0,x1,x2,y\n", shuffled = "note,y,x2,x0,x1\n", inputs = "x0,x1,x2\n";
  for (int r = 0; r < 40; ++r) {
    const int group = r / 5;  // rows of 5 share x1
    const double x0 = r % 5, x1 = group * 0.5, x2 = (r * 7) % 3;
    const std::string a = std::to_string(x0), b = std::to_string(x1), c = std::to_string(x2),
                      y = std::to_string(x0 + 2 * x1 - x2);
    plane += a + "," + b + "," + c + "," + y + "\n";
    shuffled += std::to_string(r * 10) + "," + y + "," + c + "," + a + "," + b + "\n";
    if (r < 4) inputs += a + "," + b + "," + c + "\n";
  }
  WriteText(dir_.File("plane.csv"), plane);
  WriteText(dir_.File("shuffled.csv"), shuffled);
  WriteText(dir_.File("inputs.csv"), inputs);
  WriteText(
      dir_.File("inputs_shuffled.csv"), "x2,extra,x1,x0\n" + [&] {
        std::string text;
        for (const std::string& line : Lines(inputs.substr(inputs.find('\n') + 1))) {
          const std::vector<std::string> v = {line.substr(0, line.find(',')),
                                              line.substr(line.find(',') + 1, line.rfind(',') - line.find(',') - 1),
                                              line.substr(line.rfind(',') + 1)};
          text += v[2] + ",0," + v[1] + "," + v[0] + "\n";
        }
        return text;
      }());
  // A range of names and one of indices choose the same columns.
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o m.fnn --inputs x0:x2 --outputs y --epochs 30 --quiet").code, 0);
  ASSERT_EQ(Fnn(dir_, "train mlp --data plane.csv -o n.fnn --inputs 0-2 --outputs 3 --epochs 30 --quiet").code, 0);
  EXPECT_EQ(ReadFile(dir_.File("m.fnn")), ReadFile(dir_.File("n.fnn")));
  EXPECT_EQ(ReadJson(dir_.File("m.fnn.json"))["inputs"], nlohmann::json({"x0", "x1", "x2"}));

  const ToolRun in_order = Fnn(dir_, "predict m.fnn --data inputs.csv");
  ASSERT_EQ(in_order.code, 0) << in_order.err;
  const ToolRun reordered = Fnn(dir_, "predict m.fnn --data inputs_shuffled.csv");
  ASSERT_EQ(reordered.code, 0) << reordered.err;
  EXPECT_EQ(reordered.out, in_order.out);
  const ToolRun eval_plane = Fnn(dir_, "eval m.fnn --data plane.csv");
  const ToolRun eval_shuffled = Fnn(dir_, "eval m.fnn --data shuffled.csv");
  ASSERT_EQ(eval_shuffled.code, 0) << eval_shuffled.err;
  EXPECT_EQ(eval_shuffled.out, eval_plane.out);

  struct Case {
    std::string args;
    int code;
    std::string message;  // the start of standard error
  };
  WriteText(dir_.File("no_x1.csv"), "x0,x2,x3\n1,2,3\n");
  WriteText(dir_.File("no_header.csv"), "1,2,3\n");
  const std::vector<Case> cases = {
      {"predict m.fnn --data no_x1.csv", 1,
       "fnn: predict: the table has no column x1 of the model's inputs (by the names its model card m.fnn.json "
       "gives; --inputs chooses columns by index or name instead)\n"},
      {"eval m.fnn --data no_x1.csv", 1, "fnn: eval: the table has no column x1 of the model's inputs"},
      {"eval m.fnn --data inputs.csv", 1, "fnn: eval: the table has no column y of the model's outputs"},
      // --inputs overrides the names; a table without a header is read by position.
      {"predict m.fnn --data no_x1.csv --inputs 0-2", 0, ""},
      {"predict m.fnn --data no_header.csv", 0, ""},
  };
  for (const Case& c : cases) {
    const ToolRun r = Fnn(dir_, c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.args << ": " << r.err;
  }
}

// Tables as spreadsheets, pandas and people write them: one row per case, the
// table, the command, its exit status and what its output (or error) holds.
TEST_F(FnnClassifyTool, TablesAsPeopleHaveThem) {
  // y = x0 + x1 on 30 rows; a text column of firm names with blanks in them.
  std::string firms = "firm,x0,x1,y\n", semicolons = "x0;x1;y\n", tabs = "x0\tx1\ty\n", pandas = ",0,1,2\n",
              numbers = "";
  for (int r = 0; r < 30; ++r) {
    const std::string a = std::to_string(r % 6), b = std::to_string(r / 6), y = std::to_string(r % 6 + r / 6);
    firms += std::string(r % 2 ? "General Motors" : "Ford") + "," + a + "," + b + "," + y + "\n";
    semicolons += a + ";" + b + ";" + y + "\n";
    tabs += a + "\t" + b + "\t" + y + "\n";
    pandas += std::to_string(r) + "," + a + "," + b + "," + y + "\n";
    numbers += a + " " + b + " " + y + "\n";
  }
  WriteText(dir_.File("firms.csv"), firms);
  WriteText(dir_.File("semicolons.csv"), semicolons);
  WriteText(dir_.File("tabs.tsv"), tabs);
  WriteText(dir_.File("pandas.csv"), pandas);
  WriteText(dir_.File("numbers.txt"), numbers);
  WriteText(dir_.File("holes.csv"), "x0,x1,y\n1,2,3\n1,NA,2\n2,2,4\n,1,1\n3,1,4\n2,?,1\n4,4,8\n");
  WriteText(dir_.File("sentinel.csv"), "x0,x1,y\n1,2,3\n1,-999,2\n2,2,4\n3,1,4\n");
  WriteText(dir_.File("inputs_holes.csv"), "x0,x1\n1,2\nNA,1\n3,4\n");
  std::string flags = "x0,flag,y\n", twice = "x,x,y\n", measured = "x0,x1,y\n";
  for (int r = 0; r < 30; ++r) {
    flags += std::to_string(r % 6) + (r % 3 ? ",True," : ",False,") + std::to_string(r % 6 + r % 3) + "\n";
    twice += std::to_string(r % 6) + "," + std::to_string(r / 6) + "," + std::to_string(r % 5) + "\n";
    measured += std::to_string(r % 6) + "," + std::to_string(r / 6) + "," + std::to_string(r) + ".25\n";
  }
  WriteText(dir_.File("flags.csv"), flags);
  WriteText(dir_.File("twice.csv"), twice);
  WriteText(dir_.File("measured.csv"), measured);
  // Latin-1 bytes (a table from a spreadsheet in another encoding): a label and a header name.
  std::string latin_label = "x0,x1,y\n", latin_name = "x0,caf\xE9,y\n";
  for (int r = 0; r < 30; ++r) {
    latin_label += std::to_string(r % 6) + "," + std::to_string(r / 6) + (r % 2 ? ",caf\xE9\n" : ",th\xC3\xA9\n");
    latin_name += std::to_string(r % 6) + "," + std::to_string(r / 6) + "," + std::to_string(r % 5) + "\n";
  }
  WriteText(dir_.File("latin_label.csv"), latin_label);
  WriteText(dir_.File("latin_name.csv"), latin_name);
  ASSERT_EQ(Fnn(dir_, "train mlp --data firms.csv -o m.fnn --inputs x0,x1 --epochs 5 --quiet").code, 0);
  ASSERT_EQ(Fnn(dir_, "train mlp --data twice.csv -o first.fnn --inputs 0 --epochs 5 --quiet").code, 0);
  struct Case {
    std::string args;
    int code;
    std::string holds;  // a part of standard output (code 0) or standard error
  };
  const std::string t = "train mlp -o out.fnn --epochs 5 --quiet ";
  const std::vector<Case> cases = {
      // A blank inside a comma-separated cell belongs to the cell; the text column is not parsed.
      {t + "--data firms.csv --inputs x0,x1", 0, "trained mlp on 25 rows (5 held out"},
      {t + "--data firms.csv --inputs 1-2", 0, "trained mlp on 25 rows (5 held out"},
      {t + "--data firms.csv", 1, "firms.csv line 2, column 0 (firm): not a number: 'Ford'"},
      // The separator said, or decided once per file.
      {t + "--data semicolons.csv --sep ';'", 0, "trained mlp on 25 rows (5 held out"},
      {t + "--data tabs.tsv --sep tab", 0, "trained mlp on 25 rows (5 held out"},
      {t + "--data tabs.tsv", 0, "trained mlp on 25 rows (5 held out"},
      {t + "--data semicolons.csv --sep ,", 1,
       "semicolons.csv line 2, column 0 (x0;x1;y): not a number: '0;0;0' (--sep ';' reads fields separated by "
       "semicolons)"},
      // pandas' header of column numbers (and an unnamed index) is a header; --header says it either way.
      {t + "--data pandas.csv --inputs 0,1 --outputs 2", 0, "trained mlp on 25 rows (5 held out"},
      {t + "--data numbers.txt", 0, "trained mlp on 25 rows (5 held out"},
      {t + "--data numbers.txt --header yes", 0, "trained mlp on 25 rows (4 held out"},
      {t + "--data firms.csv --header no --inputs 1,2", 1, "firms.csv line 1, column 1: not a number: 'x0'"},
      // A boolean column as pandas writes it (True, False) reads as 1 and 0.
      {t + "--data flags.csv", 0, "trained mlp on 25 rows (5 held out"},
      // Two columns of one name: the card could not tell them apart.
      {t + "--data twice.csv", 1,
       "train: columns 0 and 1 are both named x in the header; the model card names the columns it takes"},
      {t + "--data twice.csv --inputs x", 1,
       "--inputs: the name x is the header's name of columns 0 and 1; choose one by its 0-based index"},
      {"eval first.fnn --data twice.csv", 1,
       "eval: the table's columns 0 and 1 are both named x, one of the model's inputs; --inputs chooses"},
      {"eval first.fnn --data twice.csv --inputs 1 --outputs 2", 0, "rows 30"},
      // The card is UTF-8 JSON: a text it would hold in another encoding is refused before training.
      {t + "--data latin_label.csv --task classification", 1,
       "train: the class label 'caf\\xE9' is not UTF-8 text, which the model card holds"},
      {t + "--data latin_name.csv", 1, "train: the name of column 1 'caf\\xE9' is not UTF-8 text"},
      {t + "--data latin_name.csv --inputs x0", 0, "wrote out.fnn and its model card"},
      // Numbers with fractions are no class labels.
      {t + "--data measured.csv --task classification", 1,
       "measured.csv line 2, column 2: label '0.25' is a number with a fraction; class labels are whole numbers"},
      {t + "--data numbers.txt --header maybe", 1, "train: --header: 'maybe' is not yes, no or auto"},
      // Missing values: refused by default, naming line and column; dropped with --missing drop.
      {t + "--data holes.csv", 1, "holes.csv line 3, column 1 (x1): a missing value: 'NA'"},
      {t + "--data holes.csv --missing drop", 0, "dropped 3 rows with a missing value"},
      {t + "--data sentinel.csv --na-values -999 --missing drop", 0, "dropped 1 row with a missing value"},
      {t + "--data sentinel.csv --missing drop", 0, "trained mlp on 3 rows"},
      // eval and predict read as train does: a missing value is refused unless told otherwise.
      {"eval m.fnn --data holes.csv", 1, "holes.csv line 3, column 1 (x1): a missing value: 'NA'"},
      {"eval m.fnn --data holes.csv --missing refuse --na-values NA", 1,
       "holes.csv line 3, column 1 (x1): a missing value: 'NA'"},
      {"eval m.fnn --data holes.csv --missing drop", 0, "rows 4 (3 dropped for a missing value)"},
      {"eval m.fnn --data holes.csv --missing skip", 1, "eval: --missing: 'skip' is not refuse or drop"},
      // predict keeps the lines in step with the rows: an empty line for a row with a missing value.
      {"predict m.fnn --data inputs_holes.csv", 1, "inputs_holes.csv line 3, column 0 (x0): a missing value: 'NA'"},
  };
  for (const Case& c : cases) {
    const ToolRun r = Fnn(dir_, c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out << r.err;
    EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.holds), std::string::npos) << c.args << "\n" << r.out << r.err;
  }
  // A row index as pandas and R write one (a first column with no name in the
  // header; R's holds texts) is left out of the columns chosen by default, and
  // eval and predict by position start past it too.
  std::string r_style = "\"\",\"x0\",\"x1\",\"y\"\n";
  for (int r = 0; r < 30; ++r) {
    r_style += "\"car " + std::to_string(r) + "\"," + std::to_string(r % 6) + "," + std::to_string(r / 6) + "," +
               std::to_string(r % 6 + r / 6) + "\n";
  }
  WriteText(dir_.File("r.csv"), r_style);
  for (const std::string table : {"pandas.csv", "r.csv"}) {
    const ToolRun trained = Fnn(dir_, "train mlp -o ix.fnn --epochs 5 --quiet --data " + table);
    ASSERT_EQ(trained.code, 0) << table << "\n" << trained.err;
    EXPECT_NE(trained.out.find("column 0 has no name in the header: taken as the row index"), std::string::npos)
        << trained.out;
    EXPECT_EQ(ReadJson(dir_.File("ix.fnn.json"))["inputs"].size(), 2u) << table;
    for (bool card : {true, false}) {
      if (!card) std::remove(dir_.File("ix.fnn.json").c_str());
      const ToolRun eval = Fnn(dir_, "eval ix.fnn --data " + table);
      EXPECT_EQ(eval.code, 0) << table << "\n" << eval.err;
      EXPECT_NE(eval.out.find("rows 30"), std::string::npos) << eval.out;
    }
    const ToolRun predict = Fnn(dir_, "predict ix.fnn --data " + table);
    EXPECT_EQ(predict.code, 1) << predict.out;
    EXPECT_NE(predict.err.find("the table has 3 columns besides its row index; the model takes 2 inputs"),
              std::string::npos)
        << predict.err;
  }
  // --inputs still takes it.
  std::string indexed = ",x0,x1,y\n";
  for (int r = 0; r < 30; ++r) {
    indexed += std::to_string(r) + "," + std::to_string(r % 6) + "," + std::to_string(r / 6) + "," +
               std::to_string(r % 6 + r / 6) + "\n";
  }
  WriteText(dir_.File("indexed.csv"), indexed);
  const ToolRun with_index = Fnn(dir_, "train mlp -o ix.fnn --epochs 5 --quiet --data indexed.csv --inputs 0-2");
  ASSERT_EQ(with_index.code, 0) << with_index.err;
  EXPECT_EQ(with_index.out.find("row index"), std::string::npos) << with_index.out;
  EXPECT_EQ(ReadJson(dir_.File("ix.fnn.json"))["inputs"].size(), 3u);

  const ToolRun skipped = Fnn(dir_, "predict m.fnn --data inputs_holes.csv --missing skip");
  ASSERT_EQ(skipped.code, 0) << skipped.err;
  const std::vector<std::string> lines = Lines(skipped.out);
  ASSERT_EQ(lines.size(), 3u) << skipped.out;
  EXPECT_NE(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_NE(lines[2], "");
}

// train, eval and predict read a table alike: each case's table, read with its
// options, gives every command the rows a plain table of just those numbers
// gives it (the same model bytes, the same figures, the same predictions).
TEST_F(FnnClassifyTool, TrainEvalAndPredictReadTheSameRows) {
  // 30 rows of x0, x1 and y = x0 + x1; row r is left out where a case writes a
  // missing value in it.
  auto number = [](int r, int c) {
    const int x0 = r % 6, x1 = r / 6;
    return std::to_string(c == 0 ? x0 : c == 1 ? x1 : x0 + x1) + (c == 1 && r % 4 == 1 ? ".5e0" : "");
  };
  struct Case {
    std::string name;
    std::function<std::string(int r)> row;  // the row's line; "" for the header
    std::vector<int> missing;               // rows holding a missing value
    std::vector<int> missing_inputs;        // those of them where it is an input
    std::string args;                       // columns and table options for train and eval
    std::string predict;                    // the same for predict
  };
  auto cell = [&](int r, int c) { return number(r, c); };
  const std::vector<Case> cases = {
      // pandas: an unnamed index, a text column with a blank inside quotes, NA for a missing value.
      {"pandas.csv",
       [&](int r) {
         if (r < 0) return std::string(",firm,x0,x1,y");
         return std::to_string(r) + "," + (r % 2 ? "\"General Motors\"" : "Ford") + "," + (r == 7 ? "NA" : cell(r, 0)) +
                "," + cell(r, 1) + "," + (r == 20 ? "" : cell(r, 2));
       },
       {7, 20},
       {7},
       "--inputs x0,x1 --outputs y --missing drop",
       "--inputs x0,x1 --missing skip"},
      // Blanks between fields, a text column left out, chosen by index.
      {"blanks.txt",
       [&](int r) {
         if (r < 0) return std::string("x0  x1 firm y");
         return cell(r, 0) + "\t" + cell(r, 1) + "  " + (r % 3 ? "GM" : "\"Ford Motor\"") + " " + cell(r, 2) + "\r";
       },
       {},
       {},
       "--inputs 0,1 --outputs 3",
       "--inputs 0,1"},
      // pandas' column numbers as the header, found by --header auto.
      {"numbered.csv",
       [&](int r) {
         if (r < 0) return std::string("0,1,2");
         return cell(r, 0) + ", " + cell(r, 1) + " ," + cell(r, 2);
       },
       {},
       {},
       "--inputs 0,1 --outputs 2",
       "--inputs 0,1"},
      // A separator said, with commas inside a text cell and ? for a missing value.
      {"semicolons.csv",
       [&](int r) {
         if (r < 0) return std::string("note;x0;x1;y");
         return std::string(r % 2 ? "a, b" : "c") + ";" + cell(r, 0) + ";" + (r == 11 ? "?" : cell(r, 1)) + ";" +
                cell(r, 2);
       },
       {11},
       {11},
       "--sep ';' --inputs x0,x1 --outputs y --missing drop",
       "--sep ';' --inputs x0,x1 --missing skip"},
  };
  auto plain = [&](const std::vector<int>& missing, bool targets) {
    std::string t = targets ? "x0,x1,y\n" : "x0,x1\n";
    for (int r = 0; r < 30; ++r) {
      if (std::find(missing.begin(), missing.end(), r) != missing.end()) continue;
      t += cell(r, 0) + "," + cell(r, 1) + (targets ? "," + cell(r, 2) : "") + "\n";
    }
    return t;
  };
  const std::string train = "train mlp --epochs 5 --quiet ";
  // Figures and predictions without the column names and the count of dropped rows.
  auto unnamed = [](std::string text) {
    for (std::size_t open; (open = text.find(" (")) != std::string::npos;) {
      text.erase(open, text.find(')', open) + 1 - open);
    }
    return text;
  };
  auto without_empty_lines = [](const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text)) {
      if (!line.empty()) out += line + "\n";
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = c.row(-1) + "\n";
    for (int r = 0; r < 30; ++r) table += c.row(r) + "\n";
    WriteText(dir_.File(c.name), table);
    WriteText(dir_.File("plain.csv"), plain(c.missing, true));
    WriteText(dir_.File("plain_inputs.csv"), plain(c.missing_inputs, false));
    const ToolRun reference = Fnn(dir_, train + "--data plain.csv -o plain.fnn");
    ASSERT_EQ(reference.code, 0) << reference.err;
    const ToolRun trained = Fnn(dir_, train + "--data " + c.name + " -o case.fnn " + c.args);
    ASSERT_EQ(trained.code, 0) << trained.err;
    EXPECT_EQ(ReadFile(dir_.File("case.fnn")), ReadFile(dir_.File("plain.fnn")));

    const ToolRun eval_plain = Fnn(dir_, "eval plain.fnn --data plain.csv");
    const ToolRun eval_case = Fnn(dir_, "eval plain.fnn --data " + c.name + " " + c.args);
    ASSERT_EQ(eval_case.code, 0) << eval_case.err;
    EXPECT_EQ(unnamed(eval_case.out), unnamed(eval_plain.out));
    const std::string rows = "rows " + std::to_string(30 - c.missing.size());
    EXPECT_EQ(eval_case.out.rfind(rows + (c.missing.empty() ? "\n" : " (")), 0u) << eval_case.out;

    const ToolRun predict_plain = Fnn(dir_, "predict plain.fnn --data plain_inputs.csv");
    const ToolRun predict_case = Fnn(dir_, "predict plain.fnn --data " + c.name + " " + c.predict);
    ASSERT_EQ(predict_case.code, 0) << predict_case.err;
    EXPECT_EQ(Lines(predict_case.out).size(), 30u);
    EXPECT_EQ(without_empty_lines(predict_case.out), predict_plain.out);
    // From standard input too.
    const ToolRun piped = Fnn(dir_, "predict plain.fnn --data - " + c.predict, dir_.File(c.name));
    EXPECT_EQ(piped.out, predict_case.out);
  }
}

TEST_F(FnnClassifyTool, RefusesWhatClassificationCannotUse) {
  WriteText(dir_.File("fruit.csv"), Clouds(30, {"plum", "apple"}));
  WriteText(dir_.File("one.csv"), Clouds(30, {"plum"}));
  const std::string t = "train mlp --task classification --data fruit.csv -o out.fnn --quiet ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {t + "--loss huber", "fnn: train: --loss does not apply to classification (its loss is the cross-entropy)\n"},
      {t + "--outputs a,kind", "fnn: train: --outputs: classification takes one column of class labels, not a,kind\n"},
      {t + "--outputs nothing",
       "fnn: no label column nothing in fruit.csv (a 0-based index or a header name; the table has 3 columns)\n"},
      {t + "--log kind", "fnn: train: --log: column kind holds the class labels, which take no transform\n"},
      {"train mlp --task ranking --data fruit.csv -o out.fnn",
       "fnn: train: --task: unknown task 'ranking' (regression, classification)\n"},
      {"train mlp --task classification --data one.csv -o out.fnn",
       "fnn: train: column 2 holds one class label only; classification needs two at least\n"},
  };
  for (const auto& [args, message] : cases) {
    const ToolRun r = Fnn(dir_, args);
    EXPECT_EQ(r.code, 1) << args;
    EXPECT_EQ(r.err, message) << args;
  }
  EXPECT_FALSE(FileExists(dir_.File("out.fnn")));
  EXPECT_FALSE(FileExists(dir_.File("out.fnn.json")));
}

}  // namespace
}  // namespace fnn_test
