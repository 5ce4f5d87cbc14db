// Arbitrary bytes as a table, as `fnn train --data -` reads them from standard
// input. Either a table comes back whose counts agree (a name per column, a line
// number per row, rising, every value finite), or a TrainError whose message is
// one short line without control characters (a tab aside): what the input holds
// is echoed escaped and cut, whatever it is.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <fnn/table.hpp>

#include "tests/fuzz/fuzz_support.hpp"

namespace fnn {
namespace {

// The longest message: a line and column number, a column name and a cell shown
// at kShownCell bytes each (four characters an escaped byte), and the fixed text.
constexpr std::size_t kLongestMessage = 8 * kShownCell + 300;

int OneInput(const std::uint8_t* data, std::size_t size) {
  // Through a file, as every platform's C library has one.
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return 0;
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{stream};
  if (std::fwrite(data, 1, size, stream) != size || std::fseek(stream, 0, SEEK_SET) != 0) return 0;
  try {
    const Table table = ReadTable(stream, "input");
    FUZZ_CHECK(table.columns > 0 && table.rows() > 0);
    FUZZ_CHECK(table.names.size() == table.columns);
    FUZZ_CHECK(table.values.size() == table.rows() * table.columns);
    FUZZ_CHECK(table.lines.size() == table.rows());
    std::int64_t previous = table.has_header ? 1 : 0;
    for (std::int64_t line : table.lines) {
      FUZZ_CHECK(line > previous);
      previous = line;
    }
    for (double v : table.values) FUZZ_CHECK(std::isfinite(v));
  } catch (const TrainError& e) {
    const std::string message = e.what();
    FUZZ_CHECK(!message.empty() && message.size() <= kLongestMessage);
    for (std::size_t i = 0; i < message.size(); ++i) {
      const auto c = static_cast<unsigned char>(message[i]);
      FUZZ_CHECK(c >= 0x20 || c == '\t');
      // Nor a C1 control in UTF-8 (C2 80 .. C2 9F).
      const bool c1 =
          c == 0xC2 && i + 1 < message.size() && (static_cast<unsigned char>(message[i + 1]) & 0xE0u) == 0x80u;
      FUZZ_CHECK(!c1);
    }
  }
  return 0;
}

}  // namespace
}  // namespace fnn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return fnn::OneInput(data, size); }
