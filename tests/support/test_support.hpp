// Helpers shared by the tests: temporary folders, whole-file reads and writes, a
// little-endian blob writer and a log stream that captures what the log writes.
#ifndef FNN_TESTS_SUPPORT_TEST_SUPPORT_HPP_
#define FNN_TESTS_SUPPORT_TEST_SUPPORT_HPP_

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace fnn_test {

// One scaler record of a hand-made blob.
struct ScalerDesc {
  std::int32_t type = 0;  // transform code
  double offset = 0.0;    // subtracted after the transform
  double scale = 1.0;     // divided by after the offset
};

// A fresh folder below the system's temporary folder, removed with its contents
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

std::vector<unsigned char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
bool FileExists(const std::string& path);

// Little-endian writer for hand-made blobs and model files.
class BlobWriter {
 public:
  BlobWriter& Int(std::int32_t v);
  BlobWriter& Double(double v);
  BlobWriter& Ints(const std::vector<std::int32_t>& v);
  BlobWriter& Doubles(const std::vector<double>& v);
  // A scaler record: int32 type, float64 offset, float64 scale.
  BlobWriter& Scaler(std::int32_t type, double offset, double scale);
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  // The bytes behind a 32-bit length word: a model file.
  std::vector<unsigned char> File() const;

 private:
  std::vector<unsigned char> bytes_;
};

// A temporary file opened for update that is gone once closed: std::tmpfile, but
// in the system's temporary folder (the Windows C run time's tmpfile writes to
// the root of the current drive). Null when none can be created.
std::FILE* TempFile();

// Sets a temporary file as the log stream for its lifetime, resets the log's
// counters on entry and restores the previous stream on exit.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  // Everything written so far.
  std::string Text();
  // Error and warning counts so far (not reset).
  int Errors();
  int Warnings();

 private:
  std::FILE* file_;
  std::FILE* previous_;
};

// In a process running as root, switches to an unprivileged user (root may write
// any file, so permission tests would pass for the wrong reason). True when the
// process runs unprivileged afterwards; a no-op on Windows.
bool DropRootPrivileges();

// Whether LimitAddressSpace works here: on Linux, and not under AddressSanitizer,
// which reserves far more address space than it uses.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define FNN_CAN_LIMIT_MEMORY 1
#elif defined(__linux__) && defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define FNN_CAN_LIMIT_MEMORY 1
#endif
#endif

#if defined(FNN_CAN_LIMIT_MEMORY)
// Caps the address space of this process (a death-test child) 64 MiB above what
// it uses now, so that a large allocation fails instead of being made.
void LimitAddressSpace();
#endif

// Sets or removes an environment variable of this process.
void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

// Sets an environment variable for its lifetime (null: removes it), then restores
// the previous state.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Sets a locale whose decimal point is a comma (German) for the whole process
// with setlocale(LC_ALL, ...), as a host calling setlocale(LC_ALL, "") under
// such a LANG would, and sets the C locale back at the end. Where the system has
// no such locale, one is generated into a temporary folder with localedef (the
// locales package) and found through LOCPATH. active() says whether it took;
// why() says what was missing when it did not.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale();
  ~CommaDecimalLocale();
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;
  bool active() const { return active_; }
  const std::string& why() const { return why_; }

 private:
  bool active_ = false;
  bool locpath_ = false;  // LOCPATH was set here
  std::string why_;
  TempDir folder_;
};

#if !defined(_WIN32)
// What a writer that opens a file at a given name is tried against: in one
// folder, a FIFO (log.fifo), a file holding the one byte 'k' (victim) and a
// symbolic link to that file planted at another name (planted.log).
struct FifoAndPlantedLink {
  std::string fifo;
  std::string victim;
  std::string link;
};

// Makes the three in dir. Empty when all were made, else what failed and why.
std::string MakeFifoAndPlantedLink(const TempDir& dir, FifoAndPlantedLink* made);
#endif

// Rows as the clustering and the RBF builder take them: an array of row pointers
// over owned storage.
struct Rows {
  std::vector<std::vector<double>> data;
  std::vector<const double*> ptrs;

  explicit Rows(std::vector<std::vector<double>> d) : data(std::move(d)) {
    for (const auto& r : data) ptrs.push_back(r.data());
  }
  // A move keeps every row's storage, so the pointers stay valid; a copy would not.
  Rows(Rows&&) = default;
  Rows& operator=(Rows&&) = default;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  int n() const { return static_cast<int>(data.size()); }
  const double* const* get() const { return ptrs.data(); }
};

// Bits of a double, for exact comparisons that also tell NaNs apart.
std::uint64_t Bits(double v);

}  // namespace fnn_test

#endif  // FNN_TESTS_SUPPORT_TEST_SUPPORT_HPP_
