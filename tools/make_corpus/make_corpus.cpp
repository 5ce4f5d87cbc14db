// Writes the seed corpus of the fuzz targets, or checks that a folder holds
// exactly the corpus this program makes.
//
//   make_corpus DIR          writes DIR/blob, DIR/file and DIR/predict
//   make_corpus --check DIR  exit 1 when a file is missing, differs or is extra
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/make_corpus/corpus_models.hpp"

namespace fs = std::filesystem;

namespace fnn {
namespace {

// A file that cannot be opened yields an empty vector, not an error. The stream buffer iterators
// copy raw bytes, whereas formatted extraction would skip whitespace bytes.
std::vector<unsigned char> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stops at the first failure, leaving the files already written. Files that are not part of the
// corpus stay in place, and Check reports them.
int Write(const fs::path& root) {
  for (const auto& file : fnn_corpus::CorpusFiles()) {
    const fs::path path = root / file.path;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    // A failed open also ends up here, because the stream's failbit stays set through write.
    if (!out) {
      std::fprintf(stderr, "make_corpus: cannot write %s\n", path.string().c_str());
      return 1;
    }
  }
  return 0;
}

// Counts every fault instead of stopping at the first, so one run lists them all.
int Check(const fs::path& root) {
  int faults = 0;
  std::set<fs::path> expected;
  std::set<std::string> folders;
  for (const auto& file : fnn_corpus::CorpusFiles()) {
    const fs::path path = root / file.path;
    expected.insert(path);
    folders.insert(path.parent_path().string());
    if (!fs::is_regular_file(path)) {
      std::fprintf(stderr, "make_corpus: missing %s\n", file.path.c_str());
      ++faults;
    } else if (Read(path) != file.bytes) {
      std::fprintf(stderr, "make_corpus: %s differs from what this program makes\n",
                   file.path.c_str());
      ++faults;
    }
  }
  for (const auto& folder : folders) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      // The folder strings come from the expected paths, so entries are spelled with the same root
      // prefix and compare equal, even for a relative root. The listing is not recursive: a
      // subfolder counts as one extra entry.
      if (expected.count(entry.path()) == 0) {
        std::fprintf(stderr, "make_corpus: %s is not made by this program\n",
                     entry.path().filename().string().c_str());
        ++faults;
      }
    }
  }
  if (faults == 0) std::printf("make_corpus: %zu files as made\n", expected.size());
  return faults == 0 ? 0 : 1;
}

int Main(int argc, char** argv) {
  // A lone --check falls through to the usage text and exit code 2, instead of becoming a folder
  // name.
  if (argc == 2 && std::strcmp(argv[1], "--check") != 0) return Write(argv[1]);
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2]);
  std::fprintf(stderr, "usage: make_corpus DIR | make_corpus --check DIR\n");
  return 2;
}

}  // namespace
}  // namespace fnn

int main(int argc, char** argv) { return fnn::Main(argc, argv); }
