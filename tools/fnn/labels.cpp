// Tables whose label column holds class labels, numbers or texts: the labels
// are found field by field as the table reader splits them, replaced by their
// class indices, and the rewritten text is read as a table of numbers, so every
// line keeps its number and every other field its text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fnn/table.hpp>
#include <fnn/util.hpp>

#include "tools/fnn/card.hpp"
#include "tools/fnn/cli.hpp"

namespace fnn {
namespace cli {

namespace {

bool IsNumber(const std::string& text, double* v) {
  double value = 0;
  const bool ok = ParseDecimal(text.c_str(), &value) == NumberStatus::kOk;
  if (ok && v != nullptr) *v = value == 0 ? 0.0 : value;  // -0 and 0 are one label
  return ok;
}

std::string ReadAll(const std::string& path) {
  if (path.empty()) throw ToolError("--data needs a file name");
  std::FILE* f = stdin;
  if (path != "-") {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ToolError("cannot read " + path + ": it is a folder");
    f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw ToolError("cannot open " + path);
  }
  std::string text;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) throw ToolError("cannot read " + path + ": read error");
  return text;
}

std::string LabelList(const std::vector<ClassLabel>& labels) {
  std::string s;
  for (std::size_t k = 0; k < labels.size() && k < 10; ++k) s += (k == 0 ? "" : ", ") + Shown(labels[k].text);
  if (labels.size() > 10) s += ", ...";
  return s;
}

}  // namespace

LabelColumn FindLabelColumn(const std::vector<std::string>& head, const std::string& label_key, int default_column,
                            const TableOptions& options, bool key_optional, const std::string& table_name) {
  const std::string name = ShownPath(table_name);
  auto is_missing = [&](const std::string& cell) {
    return cell.empty() || std::find(options.missing.begin(), options.missing.end(), cell) != options.missing.end();
  };
  int column = -1;
  bool by_name = false;
  if (!label_key.empty()) {
    for (std::size_t c = 0; c < head.size(); ++c) {
      if (head[c] == label_key) column = static_cast<int>(c), by_name = true;
    }
    double v = 0;
    if (column < 0 && IsNumber(label_key, &v) && v >= 0 && v == static_cast<int>(v) &&
        static_cast<std::size_t>(v) < head.size() && label_key.find_first_not_of("0123456789") == std::string::npos) {
      column = static_cast<int>(v);
    }
    if (column < 0 && key_optional) column = default_column;
    if (column < 0) {
      throw ToolError("no label column " + Shown(label_key) + " in " + name +
                      " (a 0-based index or a header name; the table has " + std::to_string(head.size()) + " columns)");
    }
  }
  if (label_key.empty() || (column == default_column && !by_name)) {
    column = default_column < 0 ? static_cast<int>(head.size()) - 1 : default_column;
    if (static_cast<std::size_t>(column) >= head.size()) {
      throw ToolError(name + " has no column " + std::to_string(column) + " for the class labels (it has " +
                      std::to_string(head.size()) + ")");
    }
  }
  // pandas' header of column numbers (0, 1, ..., or an empty name for its index
  // and 0, 1, ...) is a header, as the table reader takes it. A name that is the
  // column's own number ("2" for column 2, as the card of a table without a
  // header names its columns) makes the first line a header only there; anywhere
  // else the line is a row whose label happens to be that number.
  const bool numbering = IsColumnNumbering(head);
  bool header = by_name || numbering;
  if (by_name && label_key == std::to_string(column)) header = numbering;
  for (std::size_t c = 0; c < head.size() && !header; ++c) {
    double truth = 0;
    if (static_cast<int>(c) != column && !is_missing(head[c]) && !IsNumber(head[c], nullptr) &&
        !ParseTruthValue(head[c].c_str(), &truth)) {
      header = true;
    }
  }
  return {column, header};
}

std::function<double(const std::string&)> LabelIndex(const std::vector<ClassLabel>& labels) {
  auto text_index = std::make_shared<std::map<std::string, int>>();
  auto value_index = std::make_shared<std::map<double, int>>();
  for (std::size_t k = 0; k < labels.size(); ++k) {
    if (labels[k].numeric) {
      (*value_index)[labels[k].value] = static_cast<int>(k);
    } else {
      (*text_index)[labels[k].text] = static_cast<int>(k);
    }
  }
  const bool numeric = !labels.empty() && labels.front().numeric;
  const std::string known = LabelList(labels);
  return [text_index, value_index, numeric, known](const std::string& cell) -> double {
    double v = 0;
    if (numeric && IsNumber(cell, &v)) {
      const auto it = value_index->find(v);
      if (it != value_index->end()) return it->second;
    } else if (!numeric) {
      const auto it = text_index->find(cell);
      if (it != text_index->end()) return it->second;
    }
    throw TrainError("label '" + Shown(cell) + "' is not one of the model's classes (" + known + ")");
  };
}

LabelledTable ReadLabelled(const std::string& path, const std::string& label_key, int default_column,
                           const std::vector<ClassLabel>* known, const TableOptions& options, bool key_optional) {
  const std::string raw_name = path == "-" ? "standard input" : path;  // the table reader shows it itself
  const std::string name = ShownPath(raw_name);
  const std::string text = ReadAll(path);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // The first line that holds a field decides the label column and whether it is a header.
  std::size_t first = 0;
  std::vector<TableField> head;
  char separator = options.separator;
  for (; first < lines.size(); ++first) {
    std::string line = lines[first];
    if (first == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (line.find_first_not_of(" \t\r\v\f") == std::string::npos) continue;
    if (separator == 0) separator = TableSeparator(line);
    head = SplitTableLine(line, separator, nullptr);
    if (!head.empty()) break;
  }
  auto is_missing = [&](const std::string& cell) {
    return cell.empty() || std::find(options.missing.begin(), options.missing.end(), cell) != options.missing.end();
  };
  if (head.empty()) throw ToolError(name + ": no rows");
  std::vector<std::string> head_texts;
  for (const TableField& f : head) head_texts.push_back(f.text);
  const LabelColumn found = FindLabelColumn(head_texts, label_key, default_column, options, key_optional, raw_name);
  const int column = found.column;
  bool header = found.header;
  if (options.header != TableOptions::kAuto) header = options.header == TableOptions::kYes;

  // The labels of the data rows, in line order.
  struct Cell {
    std::size_t line;
    TableField field;
  };
  std::vector<Cell> cells;
  for (std::size_t l = first + (header ? 1 : 0); l < lines.size(); ++l) {
    if (lines[l].find_first_not_of(" \t\r\v\f") == std::string::npos) continue;
    std::vector<TableField> fields = SplitTableLine(lines[l], separator, nullptr);
    // Short rows and missing labels are left as they are: the table reader names
    // their fault, or drops or keeps them as its options say.
    if (static_cast<std::size_t>(column) < fields.size() &&
        !is_missing(fields[static_cast<std::size_t>(column)].text)) {
      cells.push_back({l, fields[static_cast<std::size_t>(column)]});
    }
  }

  LabelledTable out;
  out.label_column = column;
  std::map<std::string, int> text_index;
  std::map<double, int> value_index;
  if (known != nullptr) {
    out.labels = *known;
    for (std::size_t k = 0; k < known->size(); ++k) {
      if ((*known)[k].numeric)
        value_index[(*known)[k].value] = static_cast<int>(k);
      else
        text_index[(*known)[k].text] = static_cast<int>(k);
    }
  } else {
    bool numeric = !cells.empty();
    for (const Cell& c : cells) numeric = numeric && IsNumber(c.field.text, nullptr);
    if (numeric) {
      // Numbers with fractions are measurements, not classes (as scikit-learn
      // refuses a continuous target for a classifier).
      for (const Cell& c : cells) {
        double v = 0;
        IsNumber(c.field.text, &v);
        if (v != std::floor(v)) {
          throw ToolError(name + " line " + std::to_string(c.line + 1) + ", column " + std::to_string(column) +
                          ": label '" + Shown(c.field.text) +
                          "' is a number with a fraction; class labels are whole numbers or texts "
                          "(a column of measurements trains with --task regression)");
        }
      }
      for (const Cell& c : cells) {
        double v = 0;
        IsNumber(c.field.text, &v);
        value_index[v] = 0;
      }
      for (auto& [value, index] : value_index) {
        index = static_cast<int>(out.labels.size());
        out.labels.push_back({true, value, NumberText(value)});
      }
    } else {
      for (const Cell& c : cells) text_index[c.field.text] = 0;
      for (auto& [label, index] : text_index) {
        index = static_cast<int>(out.labels.size());
        out.labels.push_back({false, 0.0, label});
      }
    }
  }
  // Each label replaced by its index, from the line's end so earlier spans stay put.
  for (const Cell& c : cells) {
    int index = -1;
    double v = 0;
    const bool numeric_labels = !out.labels.empty() && out.labels.front().numeric;
    if (numeric_labels && IsNumber(c.field.text, &v)) {
      const auto it = value_index.find(v);
      if (it != value_index.end()) index = it->second;
    } else if (!numeric_labels) {
      const auto it = text_index.find(c.field.text);
      if (it != text_index.end()) index = it->second;
    }
    if (index < 0) {
      throw ToolError(name + " line " + std::to_string(c.line + 1) + ", column " + std::to_string(column) +
                      ": label '" + Shown(c.field.text) + "' is not one of the model's classes (" +
                      LabelList(out.labels) + ")");
    }
    std::string& line = lines[c.line];
    line.replace(c.field.begin, c.field.end - c.field.begin, std::to_string(index));
  }
  if (known == nullptr && out.labels.size() > 999) {
    throw ToolError(name + ": " + std::to_string(out.labels.size()) + " different labels in column " +
                    std::to_string(column) + "; a classifier takes at most 999 classes");
  }

  // The rewritten text, read as a table of numbers through a temporary file of
  // a name of its own in the system's temporary folder, removed again at once.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) throw ToolError("no temporary folder to read " + name + " in: " + ec.message());
  std::random_device entropy;
  std::FILE* f = nullptr;
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < 16 && f == nullptr; ++attempt) {
    char unique[48];
    std::snprintf(unique, sizeof unique, "fnn-labels-%08x%08x.csv", entropy(), entropy());
    temporary = folder / unique;
    if (std::filesystem::exists(std::filesystem::symlink_status(temporary, ec))) continue;
    f = std::fopen(temporary.string().c_str(), "w+b");
  }
  if (f == nullptr) throw ToolError("cannot make a temporary file to read " + name);
  struct Closer {
    std::FILE* f;
    std::filesystem::path path;
    ~Closer() {
      std::fclose(f);
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } closer{f, temporary};
  for (const std::string& line : lines) {
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size() || std::fputc('\n', f) == EOF) {
      throw ToolError("cannot write a temporary file to read " + name);
    }
  }
  if (std::fflush(f) != 0) throw ToolError("cannot write a temporary file to read " + name);
  std::rewind(f);
  try {
    TableOptions decided = options;
    decided.separator = separator;
    decided.header = header ? TableOptions::kYes : TableOptions::kNo;
    out.table = ReadTable(f, raw_name, decided);
  } catch (const TrainError& e) {
    throw ToolError(e.what());
  }
  return out;
}

}  // namespace cli
}  // namespace fnn
