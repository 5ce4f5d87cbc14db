// Replays inputs through a fuzz target without libFuzzer: every file named, and
// every file in every folder named, in name order. Folders after --optional may
// be missing. A failed promise aborts inside the target; the driver fails when it
// replayed nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace fnn {
namespace {

bool Replay(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.string().c_str());
    return false;
  }
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::printf("replay: %s (%zu bytes)\n", path.filename().string().c_str(), bytes.size());
  std::fflush(stdout);
  // An exact-size copy, so that the sanitizers see any read past the input.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  LLVMFuzzerTestOneInput(copy.get(), bytes.size());
  return true;
}

int Main(int argc, char** argv) {
  int replayed = 0;
  bool optional = false;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--optional") == 0) {
      optional = true;
      continue;
    }
    const fs::path path(argv[a]);
    if (fs::is_directory(path)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        if (!Replay(file)) return 1;
        ++replayed;
      }
    } else if (fs::is_regular_file(path)) {
      if (!Replay(path)) return 1;
      ++replayed;
    } else if (!optional) {
      std::fprintf(stderr, "replay: %s does not exist\n", path.string().c_str());
      return 1;
    }
  }
  std::printf("replay: %d inputs, no finding\n", replayed);
  return replayed > 0 ? 0 : 1;
}

}  // namespace
}  // namespace fnn

int main(int argc, char** argv) { return fnn::Main(argc, argv); }
