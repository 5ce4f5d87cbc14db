/*
 * Gives the tests files, bytes and process-wide state they can set up and undo. The guard classes
 * change something in the constructor (a folder on disk, the log stream, an environment variable,
 * the locale) and put it back in the destructor, so guards of the same kind must nest. Blobs are
 * built in memory by chained BlobWriter calls, then go through WriteFile and ReadFile as raw
 * bytes. The log stream, environment and locale belong to the whole process, so code on other
 * threads sees the changes too.
 */
#include "tests/support/test_support.hpp"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fnn/diag.hpp>

namespace fnn_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("fnn-test-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so a name in use leads to
    // another attempt and the destructor's remove_all cannot delete somebody else's folder.
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream-buffer iterators take the bytes unformatted, so whitespace is kept; an empty file gives
  // an empty vector.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

BlobWriter& BlobWriter::Int(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  // Shifting the unsigned copy fixes the byte order whatever the host's: 258 (0x102) is appended
  // as 02 01 00 00, and -1 as four FF bytes.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<unsigned char>(u >> (8 * i)));
  return *this;
}

BlobWriter& BlobWriter::Double(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<unsigned char>(u >> (8 * i)));
  return *this;
}

BlobWriter& BlobWriter::Ints(const std::vector<std::int32_t>& v) {
  for (auto x : v) Int(x);
  return *this;
}

BlobWriter& BlobWriter::Doubles(const std::vector<double>& v) {
  for (auto x : v) Double(x);
  return *this;
}

BlobWriter& BlobWriter::Scaler(std::int32_t type, double offset, double scale) {
  return Int(type).Double(offset).Double(scale);
}

// The length word does not count its own four bytes: a 12-byte blob becomes 16 bytes starting 0C
// 00 00 00. The writer itself is unchanged and can be appended to afterwards.
std::vector<unsigned char> BlobWriter::File() const {
  BlobWriter w;
  w.Int(static_cast<std::int32_t>(bytes_.size()));
  std::vector<unsigned char> out = w.bytes_;
  out.insert(out.end(), bytes_.begin(), bytes_.end());
  return out;
}

CapturedLog::CapturedLog() : file_(TempFile()) {
  if (!file_) throw std::runtime_error("cannot create a temporary file");
  previous_ = fnn::MsgSetStream(file_);
  fnn::MsgCounts(1, nullptr);
}

CapturedLog::~CapturedLog() {
  // The stream is handed back before the file is closed, so the log does not hold a closed stream.
  fnn::MsgSetStream(previous_);
  std::fclose(file_);
}

// Relies on the position standing at the end of the file, where the log's last write left it:
// ftell then gives the size to read. The closing fseek returns there, which C also requires
// between reading and writing an update stream, so later messages are appended.
std::string CapturedLog::Text() {
  std::fflush(file_);
  long end = std::ftell(file_);
  std::string s(static_cast<std::size_t>(end), '\0');
  std::rewind(file_);
  std::size_t got = std::fread(s.data(), 1, s.size(), file_);
  s.resize(got);
  std::fseek(file_, 0, SEEK_END);
  return s;
}

int CapturedLog::Errors() {
  int w = 0;
  return fnn::MsgCounts(0, &w);
}

int CapturedLog::Warnings() {
  int w = 0;
  fnn::MsgCounts(0, &w);
  return w;
}

std::FILE* TempFile() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        (fs::temp_directory_path() / ("fnn-file-" + std::to_string(rd()) + "-" + std::to_string(rd()))).string();
#if defined(_WIN32)
    int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) continue;
    if (std::FILE* f = _fdopen(fd, "w+b")) return f;
    _close(fd);
#else
    int fd = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) continue;
    // The open descriptor keeps the file alive without its name, so it vanishes on close or on a
    // crash; _O_TEMPORARY does this on Windows.
    unlink(name.c_str());
    if (std::FILE* f = fdopen(fd, "w+b")) return f;
    close(fd);
#endif
  }
  return nullptr;
}

bool DropRootPrivileges() {
#if defined(_WIN32)
  return true;
#else
  constexpr uid_t kNobody = 65534;
  // The group goes first: after setuid the process would no longer have the right to change it.
  return geteuid() != 0 || (setgid(kNobody) == 0 && setuid(kNobody) == 0);
#endif
}

#if defined(FNN_CAN_LIMIT_MEMORY)
void LimitAddressSpace() {
  long pages = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr || std::fscanf(f, "%ld", &pages) != 1) std::exit(3);
  std::fclose(f);
  rlimit limit{};
  // For 10000 pages in use the limit is 40960000 + 67108864 = 108068864 bytes.
  limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (64u << 20);
  limit.rlim_max = RLIM_INFINITY;
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
}
#endif

void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

void UnsetEnv(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    // Copied before the variable changes, since setting it may invalidate the pointer getenv
    // returned.
    old_ = old;
  }
  if (value) {
    SetEnv(name, value);
  } else {
    UnsetEnv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    SetEnv(name_.c_str(), old_.c_str());
  } else {
    UnsetEnv(name_.c_str());
  }
}

namespace {

// Whether the current LC_NUMERIC locale writes a comma as its decimal point.
bool CommaIsThePoint() {
  const std::lconv* conventions = std::localeconv();
  return conventions != nullptr && std::strcmp(conventions->decimal_point, ",") == 0;
}

}  // namespace

CommaDecimalLocale::CommaDecimalLocale() {
#if defined(_WIN32)
  const char* const names[] = {"de-DE", "German_Germany.1252"};
#else
  const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE"};
#endif
  for (const char* name : names) {
    // A successful setlocale is not enough: the decimal point itself must be a comma.
    if (std::setlocale(LC_ALL, name) != nullptr && CommaIsThePoint()) {
      active_ = true;
      return;
    }
  }
#if !defined(_WIN32)
  // Generated here when the system has not compiled it: LOCPATH then leads
  // setlocale to it.
  const std::string command = "localedef -i de_DE -f UTF-8 '" + folder_.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
  // localedef can exit non-zero for mere warnings and still write the locale, so its output counts
  // as success too.
  if (std::system(command.c_str()) == 0 || FileExists(folder_.File("de_DE.UTF-8"))) {
    SetEnv("LOCPATH", folder_.path().c_str());
    locpath_ = true;
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && CommaIsThePoint()) {
      active_ = true;
      return;
    }
    UnsetEnv("LOCPATH");
    locpath_ = false;
  }
#endif
  // A name tried above may have been accepted without giving a comma, so the locale is reset
  // before reporting failure.
  std::setlocale(LC_ALL, "C");
  why_ = "no German locale here, and localedef (the locales package) could not make one";
}

CommaDecimalLocale::~CommaDecimalLocale() {
  // This body runs before folder_ is destroyed, so a generated locale is out of use when its files
  // are removed.
  std::setlocale(LC_ALL, "C");
  if (locpath_) UnsetEnv("LOCPATH");
}

#if !defined(_WIN32)
// The three paths are filled in before anything is created. mkfifo and symlink fail on an existing
// name, so a folder serves for one call.
std::string MakeFifoAndPlantedLink(const TempDir& dir, FifoAndPlantedLink* made) {
  made->fifo = dir.File("log.fifo");
  made->victim = dir.File("victim");
  made->link = dir.File("planted.log");
  if (mkfifo(made->fifo.c_str(), 0600) != 0) return "mkfifo " + made->fifo + ": " + std::strerror(errno);
  WriteFile(made->victim, {'k'});
  if (symlink(made->victim.c_str(), made->link.c_str()) != 0) {
    return "symlink " + made->link + ": " + std::strerror(errno);
  }
  return "";
}
#endif

// Unlike ==, the bits tell 0.0 from -0.0 and let a NaN equal itself.
std::uint64_t Bits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  return u;
}

}  // namespace fnn_test
