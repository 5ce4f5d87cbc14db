// The platform layer, on every platform: the same cases run against the project's
// own POSIX functions and against the Windows run time, so the two agree wherever
// the library depends on them. Separators in joined paths are the platform's own
// and are compared after mapping '\' to '/'.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/auxv.h>
#endif

#include "platform/platform.hpp"
#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

namespace platform = fnn::platform;

std::string Slashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// Part buffers of the sizes the layer promises to fill, prefilled so that a part
// left untouched shows.
struct Parts {
  char drive[platform::kMaxDrive];
  char dir[platform::kMaxDir];
  char fname[platform::kMaxFname];
  char ext[platform::kMaxExt];
  Parts() {
    std::memset(drive, '#', sizeof drive);
    std::memset(dir, '#', sizeof dir);
    std::memset(fname, '#', sizeof fname);
    std::memset(ext, '#', sizeof ext);
  }
  int Split(const char* path) { return platform::SplitPath(path, drive, dir, fname, ext); }
};

struct SplitCase {
  const char* path;
  const char* drive;
  const char* dir;
  const char* fname;
  const char* ext;
};

TEST(SplitPath, CutsDriveDirectoryNameAndExtension) {
  const SplitCase cases[] = {
      {"model.fnn", "", "", "model", ".fnn"},
      {"models\\m1.dat", "", "models\\", "m1", ".dat"},
      {"models/sub/m1.dat", "", "models/sub/", "m1", ".dat"},
      {"/abs/path/file", "", "/abs/path/", "file", ""},
      {"C:\\Users\\x\\m.tar.gz", "C:", "\\Users\\x\\", "m.tar", ".gz"},
      {"C:m.fnn", "C:", "", "m", ".fnn"},
      {"d:/", "d:", "/", "", ""},
      {"a\\b/c.x", "", "a\\b/", "c", ".x"},
      {"dir.d/name", "", "dir.d/", "name", ""},
      {".hidden", "", "", "", ".hidden"},
      {"name.", "", "", "name", "."},
      {"trailing/", "", "trailing/", "", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Parts p;
    ASSERT_EQ(p.Split(c.path), 0);
    EXPECT_STREQ(p.drive, c.drive);
    EXPECT_STREQ(p.dir, c.dir);
    EXPECT_STREQ(p.fname, c.fname);
    EXPECT_STREQ(p.ext, c.ext);
  }
}

TEST(SplitPath, NullPartsAreSkipped) {
  char fname[platform::kMaxFname];
  char ext[platform::kMaxExt];
  ASSERT_EQ(platform::SplitPath("C:\\a\\b\\m1.dat", nullptr, nullptr, fname, ext), 0);
  EXPECT_STREQ(fname, "m1");
  EXPECT_STREQ(ext, ".dat");

  char drive[platform::kMaxDrive];
  char dir[platform::kMaxDir];
  ASSERT_EQ(platform::SplitPath("C:\\a\\b\\m1.dat", drive, dir, nullptr, nullptr), 0);
  EXPECT_STREQ(drive, "C:");
  EXPECT_STREQ(dir, "\\a\\b\\");
}

TEST(SplitPath, PartThatDoesNotFitEmptiesAllParts) {
  // Each row makes one part exactly one character too long for its buffer; the
  // row before it (one shorter) must fit.
  const std::string longest_dir(platform::kMaxDir - 2, 'd');
  const std::string longest_name(platform::kMaxFname - 1, 'n');
  const std::string longest_ext(platform::kMaxExt - 2, 'e');
  struct Case {
    std::string path;
    int status;
  };
  const Case cases[] = {
      {longest_dir + "/x.y", 0},
      {longest_dir + "d/x.y", ERANGE},
      {"dir/" + longest_name + ".y", 0},
      {"dir/" + longest_name + "n.y", ERANGE},
      {"dir/x." + longest_ext, 0},
      {"dir/x." + longest_ext + "e", ERANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    Parts p;
    EXPECT_EQ(p.Split(c.path.c_str()), c.status);
    if (c.status != 0) {
      EXPECT_STREQ(p.drive, "");
      EXPECT_STREQ(p.dir, "");
      EXPECT_STREQ(p.fname, "");
      EXPECT_STREQ(p.ext, "");
    }
  }
}

TEST(SplitPath, OverLongPartIsNoErrorWhenNotAskedFor) {
  // The model-folder lookup keeps only the name and extension of a path whose
  // directory may be far longer than a part buffer.
  std::string path = std::string(600, 'd') + "\\m1.dat";
  char fname[platform::kMaxFname];
  char ext[platform::kMaxExt];
  ASSERT_EQ(platform::SplitPath(path.c_str(), nullptr, nullptr, fname, ext), 0);
  EXPECT_STREQ(fname, "m1");
  EXPECT_STREQ(ext, ".dat");
}

TEST(SplitPath, NullPathIsInvalid) {
  Parts p;
  EXPECT_EQ(p.Split(nullptr), EINVAL);
  EXPECT_STREQ(p.fname, "");
}

struct MakeCase {
  const char* drive;
  const char* dir;
  const char* fname;
  const char* ext;
  const char* joined;  // with '/' for the platform's separator
};

TEST(MakePath, JoinsAndAddsMissingSeparatorAndDot) {
  const MakeCase cases[] = {
      {"C:", "\\dir\\", "m", ".fnn", "C:/dir/m.fnn"},
      {"C", "dir", "m", "fnn", "C:dir/m.fnn"},
      {"", "", "m", ".fnn", "m.fnn"},
      {nullptr, nullptr, "m", nullptr, "m"},
      {nullptr, "a/b", "m", "", "a/b/m"},
      {nullptr, "a\\", nullptr, ".x", "a/.x"},
      {"d:", nullptr, nullptr, nullptr, "d:"},
      {nullptr, nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joined);
    char out[260];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(platform::MakePath(out, sizeof out, c.drive, c.dir, c.fname, c.ext), 0);
    EXPECT_EQ(Slashes(out), c.joined);
  }
}

TEST(MakePath, AddedSeparatorIsThePlatformsOwn) {
  char out[16];
  ASSERT_EQ(platform::MakePath(out, sizeof out, nullptr, "a", "b", nullptr), 0);
  ASSERT_EQ(std::strlen(out), 3u);
  EXPECT_TRUE(out[1] == '/' || out[1] == '\\') << out;
}

TEST(MakePath, ResultThatDoesNotFitEmptiesTheBufferAndStaysInside) {
  // "C:" + "dir" + separator + "name" + ".ext" = 14 characters.
  for (std::size_t size : {15u, 14u, 10u, 1u}) {
    SCOPED_TRACE(size);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    int status = platform::MakePath(buffer, size, "C:", "dir", "name", "ext");
    if (size >= 15) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(Slashes(buffer), "C:dir/name.ext");
    } else {
      EXPECT_EQ(status, ERANGE);
      EXPECT_STREQ(buffer, "");
    }
    for (std::size_t i = size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
  }
}

TEST(MakePath, NoBufferIsInvalid) {
  char out[4] = "abc";
  EXPECT_EQ(platform::MakePath(nullptr, 10, "C:", "d", "f", "e"), EINVAL);
  EXPECT_EQ(platform::MakePath(out, 0, "C:", "d", "f", "e"), EINVAL);
  EXPECT_STREQ(out, "abc");
}

TEST(SplitAndMakePath, RoundTripGivesThePathBack) {
  for (const char* path : {"C:\\Users\\x\\m.tar.gz", "models/m1.dat", "m1", "/a/b/c.d"}) {
    SCOPED_TRACE(path);
    Parts p;
    ASSERT_EQ(p.Split(path), 0);
    char out[260];
    ASSERT_EQ(platform::MakePath(out, sizeof out, p.drive, p.dir, p.fname, p.ext), 0);
    EXPECT_EQ(Slashes(out), Slashes(path));
  }
}

constexpr std::size_t kAll = static_cast<std::size_t>(-1);

TEST(BoundedCopy, CopiesAtMostCountAndNeverTruncatesSilently) {
  struct Case {
    std::size_t size;
    const char* src;
    std::size_t count;
    int status;
    const char* result;
  };
  const Case cases[] = {
      {8, "abc", 10, 0, "abc"},     {8, "abcdef", 3, 0, "abc"},  {4, "abc", 3, 0, "abc"},
      {4, "abcdefgh", 3, 0, "abc"}, {4, "abcd", 10, ERANGE, ""}, {4, "abcd", kAll, ERANGE, ""},
      {8, "abc", 0, 0, ""},         {1, "", kAll, 0, ""},        {8, nullptr, 3, EINVAL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.src ? c.src : "(null)") + " size " + std::to_string(c.size));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(platform::BoundedCopy(buffer, c.size, c.src, c.count), c.status);
    EXPECT_STREQ(buffer, c.result);
    for (std::size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
  }
}

TEST(BoundedCopy, NoDestinationIsInvalid) {
  char buffer[4] = "xyz";
  EXPECT_EQ(platform::BoundedCopy(nullptr, 4, "a", 1), EINVAL);
  EXPECT_EQ(platform::BoundedCopy(buffer, 0, "a", 1), EINVAL);
  EXPECT_STREQ(buffer, "xyz");
}

TEST(BoundedCat, AppendsOnlyWhatFits) {
  struct Case {
    const char* start;
    std::size_t size;
    const char* src;
    int status;
    const char* result;
  };
  const Case cases[] = {
      {"ab", 8, "cd", 0, "abcd"}, {"ab", 5, "cd", 0, "abcd"},     {"ab", 4, "cd", ERANGE, ""},
      {"", 1, "", 0, ""},         {"abc", 4, "", 0, "abc"},       {"", 3, "abc", ERANGE, ""},
      {"ab", 8, nullptr, EINVAL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " + " + (c.src ? c.src : "(null)"));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.start, std::strlen(c.start) + 1);
    EXPECT_EQ(platform::BoundedCat(buffer, c.size, c.src), c.status);
    EXPECT_STREQ(buffer, c.result);
    for (std::size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
  }
}

TEST(BoundedCat, UnterminatedDestinationIsInvalid) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(platform::BoundedCat(buffer, 4, "a"), EINVAL);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[4], 'x');
  EXPECT_EQ(platform::BoundedCat(nullptr, 4, "a"), EINVAL);
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(StrNICmp, ComparesLowerCasedUpToCount) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t n;
    int sign;
  };
  const Case cases[] = {
      {"Hello", "hELLO", 5, 0}, {"abc", "ABD", 3, -1}, {"abd", "ABC", 3, 1},  {"abc", "ABD", 2, 0},
      {"ab", "ABC", 3, -1},     {"yes", "Y", 1, 0},    {"y", "YES", 3, -1},   {"x", "y", 0, 0},
      {"same", "SAME", 100, 0},  // stops at the terminators
      {"_", "A", 1, -1},         // '_' lies between the upper and the lower case letters
      {"[", "a", 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + " / " + std::to_string(c.n));
    EXPECT_EQ(Sign(platform::StrNICmp(c.a, c.b, c.n)), c.sign);
    EXPECT_EQ(Sign(platform::StrNICmp(c.b, c.a, c.n)), -c.sign);
  }
}

TEST(HeapCheck, ReportsAConsistentHeap) {
  void* block = std::malloc(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(platform::HeapCheck(), -2);
  std::free(block);
}

// File-not-found has the number 2 both as errno and as a Windows system error.
constexpr int kFileNotFound = 2;

TEST(LastError, IsSetByAFailedOpen) {
  fnn_test::TempDir dir;
  std::FILE* f = std::fopen(dir.File("missing.fnn").c_str(), "rb");
  ASSERT_EQ(f, nullptr);
  EXPECT_EQ(platform::LastError(), kFileNotFound);
}

TEST(ErrorText, GivesADistinctTextPerNumber) {
  char* not_found = platform::ErrorText(kFileNotFound);
  char* other = platform::ErrorText(13);
  ASSERT_NE(not_found, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_GT(std::strlen(not_found), 0u);
  EXPECT_STRNE(not_found, other);
  platform::FreeErrorText(not_found);
  platform::FreeErrorText(other);
  platform::FreeErrorText(nullptr);
}

TEST(GetEnv, SeesSetAndRemovedVariables) {
  const char* name = "FNN_PLATFORM_TEST_VARIABLE";
  {
    fnn_test::ScopedEnv env(name, "C:\\some folder\\x");
    const char* value = platform::GetEnv(name);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "C:\\some folder\\x");
  }
  EXPECT_EQ(platform::GetEnv(name), nullptr);
}

#if defined(__linux__)
// A set-user-ID program does not take its environment from whoever starts it: a
// copy of this test program, set-user-ID root, is started by an unprivileged user
// with a variable set, and runs this test again as the probe, which sees the
// variable through the C library but not through GetEnv.
TEST(GetEnv, ASetUserIdProcessSeesNoVariables) {
  constexpr char kProbe[] = "FNN_TEST_SET_USER_ID_PROBE";
  if (std::getenv(kProbe) != nullptr) {
    // The probe: 4 when the system did not run it as set-user-ID (a folder on a
    // file system mounted nosuid), 0 when GetEnv hid the variable.
    if (getauxval(AT_SECURE) == 0) _exit(4);
    _exit(platform::GetEnv(kProbe) == nullptr ? 0 : 5);
  }
  if (geteuid() != 0) GTEST_SKIP() << "making a set-user-ID root program needs root";
  fnn_test::TempDir dir;
  const std::string copy = dir.File("probe");
  std::filesystem::copy_file("/proc/self/exe", copy);
  ASSERT_EQ(chown(copy.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string filter = "--gtest_filter=GetEnv.ASetUserIdProcessSeesNoVariables";
  const std::string variable = std::string(kProbe) + "=1";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) _exit(6);
    if (!fnn_test::DropRootPrivileges()) _exit(7);
    char* argv[] = {const_cast<char*>(copy.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
    execve(copy.c_str(), argv, envp);
    _exit(8);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the temporary folder does not run set-user-ID programs";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "5: GetEnv gave the variable; 6-8: the probe did not start";
}
#endif

TEST(FileSize, TellsTheSizeOfAnOpenFile) {
  fnn_test::TempDir dir;
  for (std::size_t size : {0u, 1u, 70000u}) {
    SCOPED_TRACE(size);
    std::string name = "f";
    name += std::to_string(size);
    std::string path = dir.File(name);
    fnn_test::WriteFile(path, std::vector<unsigned char>(size, 0x5a));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(platform::FileSize(f), static_cast<std::int64_t>(size));
    std::fclose(f);
  }
}

// The hint changes no byte, whether the block is touched already or not, holds
// whole large pages or none, and starts on any boundary; a block that takes it is
// then filled and read as usual.
TEST(AdviseFilledSoon, ChangesNoByteOfAnyBlock) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{100}, std::size_t{3} << 20, std::size_t{9} << 20}) {
    SCOPED_TRACE(bytes);
    std::vector<unsigned char> touched(bytes + 1);
    for (std::size_t i = 0; i < touched.size(); ++i) touched[i] = static_cast<unsigned char>(i * 7 + 3);
    const std::vector<unsigned char> before = touched;
    platform::AdviseFilledSoon(touched.data() + 1, bytes);  // off any page boundary
    EXPECT_EQ(touched, before);

    std::vector<double> fresh;
    fresh.reserve(bytes / sizeof(double));
    platform::AdviseFilledSoon(fresh.data(), bytes / sizeof(double) * sizeof(double));
    fresh.assign(bytes / sizeof(double), 0.25);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), 0.25), static_cast<std::ptrdiff_t>(fresh.size()));
  }
}

// Names in a folder, sorted.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFileContents, CreatesOrReplacesAndLeavesNoTemporaryFile) {
  fnn_test::TempDir dir;
  const std::string to = dir.File("model.fnn");
  const unsigned char first[] = {7, 7};
  ASSERT_EQ(platform::ReplaceFileContents(to.c_str(), first, sizeof first), 0);
  EXPECT_EQ(fnn_test::ReadFile(to), (std::vector<unsigned char>{7, 7}));
  std::vector<unsigned char> second(100000, 0x3c);
  ASSERT_EQ(platform::ReplaceFileContents(to.c_str(), second.data(), second.size()), 0);
  EXPECT_EQ(fnn_test::ReadFile(to), second);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"model.fnn"});
}

TEST(ReplaceFileContents, RefusesWhatItCannotReplace) {
  fnn_test::TempDir dir;
  const unsigned char bytes[] = {1};
  std::filesystem::create_directory(dir.File("folder"));
  const std::string cases[] = {dir.File("no-such-folder/m.fnn"), dir.File("folder"), ""};
  for (const std::string& path : cases) {
    EXPECT_NE(platform::ReplaceFileContents(path.c_str(), bytes, sizeof bytes), 0) << path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"folder"});
}

// The temporary name is short and of fixed length: a target name as long as the
// file system allows still saves, next to a name of another length.
TEST(ReplaceFileContents, LongTargetNamesSave) {
  fnn_test::TempDir dir;
  std::vector<std::string> created;
  static std::vector<std::string>* record = nullptr;
  record = &created;
  platform::TEST_SetCreateHook([](const char* name) { record->push_back(name); });
  const unsigned char bytes[] = {5, 6};
#if defined(_WIN32)
  // There the whole path, not only its last part, is limited (259 characters).
  const std::size_t room = 259 - dir.path().size() - 1;
#else
  const std::size_t room = 255;
#endif
  for (std::size_t wanted : {1u, 245u, 250u, 255u}) {
    const std::size_t length = std::min(wanted, room);
    const std::string path = dir.File(std::string(length, 'n'));
    EXPECT_EQ(platform::ReplaceFileContents(path.c_str(), bytes, sizeof bytes), 0) << length;
    EXPECT_EQ(fnn_test::ReadFile(path).size(), 2u) << length;
  }
  platform::TEST_SetCreateHook(nullptr);
  ASSERT_EQ(created.size(), 4u);
  for (const std::string& name : created) {
    EXPECT_EQ(std::filesystem::path(name).filename().string().size(),
              std::filesystem::path(created[0]).filename().string().size());
    EXPECT_LT(std::filesystem::path(name).filename().string().size(), 20u);
  }
  EXPECT_NE(created[0], created[1]);
}

// A folder below base whose path is length characters long, made of folders of
// up to 200 characters each.
std::string DeepFolder(const std::string& base, std::size_t length) {
  std::string folder = base;
  while (folder.size() + 1 < length) {
    const std::size_t room = length - folder.size() - 1;  // behind the next separator
    std::size_t part = std::min<std::size_t>(200, room);
    if (room - part == 1) --part;  // a single character left could not be a folder
    folder += "/" + std::string(part, 'd');
    std::filesystem::create_directory(folder);
  }
  return folder;
}

// A save works wherever the target itself can be created: the temporary name is
// never spelt behind the folder's path, so a target of a short name at the longest
// path the system takes (Linux: 4,095 characters; Windows: 259) still saves.
TEST(ReplaceFileContents, ShortNamesSaveAtTheLongestPaths) {
  fnn_test::TempDir dir;
#if defined(_WIN32)
  const std::size_t path_length = 253;
#else
  const std::size_t path_length = 4091;
#endif
  const unsigned char bytes[] = {9, 8, 7};
  for (const std::string name : {"m", "m.fnn"}) {
    SCOPED_TRACE(name);
    const std::string folder = DeepFolder(dir.path(), path_length - name.size() - 1);
    const std::string path = folder + "/" + name;
    ASSERT_EQ(path.size(), path_length);
    ASSERT_EQ(platform::ReplaceFileContents(path.c_str(), bytes, sizeof bytes), 0);
    EXPECT_EQ(fnn_test::ReadFile(path), (std::vector<unsigned char>{9, 8, 7}));
    // Replacing it works the same way and leaves no temporary file.
    ASSERT_EQ(platform::ReplaceFileContents(path.c_str(), bytes, 1), 0);
    EXPECT_EQ(fnn_test::ReadFile(path), (std::vector<unsigned char>{9}));
    EXPECT_EQ(Listing(folder), std::vector<std::string>{name});
    std::filesystem::remove(path);
  }
}

struct KindCase {
  const char* name;  // what is at the path
  std::string path;
  platform::FileKind kind;
};

TEST(OpenForReading, OpensOnlyRegularFiles) {
  fnn_test::TempDir dir;
  const std::string file = dir.File("m.fnn");
  fnn_test::WriteFile(file, {1, 2, 3});
  platform::FileKind kind = platform::FileKind::kMissing;
  int error = -1;
  std::FILE* f = platform::OpenForReading(file.c_str(), &kind, &error);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(kind, platform::FileKind::kRegular);
  EXPECT_EQ(error, 0);
  unsigned char got[4] = {};
  EXPECT_EQ(std::fread(got, 1, 4, f), 3u);
  EXPECT_EQ(got[2], 3);
  std::fclose(f);

  std::vector<KindCase> cases = {
      {"nothing", dir.File("absent"), platform::FileKind::kMissing},
      {"a missing folder on the way", dir.File("no-such-folder/m.fnn"), platform::FileKind::kMissing},
      {"a folder", dir.path(), platform::FileKind::kOther},
  };
#if !defined(_WIN32)
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"a device", "/dev/null", platform::FileKind::kOther});
  cases.push_back({"a FIFO without a writer, which would block", fifo, platform::FileKind::kOther});
  cases.push_back({"a file where a folder should be", file + "/m.fnn", platform::FileKind::kMissing});
#endif
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    error = -1;
    EXPECT_EQ(platform::OpenForReading(c.path.c_str(), &kind, &error), nullptr);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(error, 0);
  }
}

// A file that is there but may not be opened is told apart from a missing one,
// with the system's reason: on POSIX a file the process may not read (a root run
// drops to an unprivileged user in a child first, since root reads anything); on
// Windows a file another program holds open without sharing.
TEST(OpenForReading, AFileThatCannotBeOpenedIsRefusedWithItsReason) {
  fnn_test::TempDir dir;
  const std::string file = dir.File("m.fnn");
  fnn_test::WriteFile(file, {1, 2, 3});
#if defined(_WIN32)
  HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  platform::FileKind kind = platform::FileKind::kMissing;
  int error = 0;
  EXPECT_EQ(platform::OpenForReading(file.c_str(), &kind, &error), nullptr);
  CloseHandle(held);
  EXPECT_EQ(kind, platform::FileKind::kRefused);
  EXPECT_EQ(error, static_cast<int>(ERROR_SHARING_VIOLATION));
#else
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  EXPECT_EXIT(
      {
        if (!fnn_test::DropRootPrivileges()) _exit(3);
        platform::FileKind kind = platform::FileKind::kMissing;
        int error = 0;
        std::FILE* f = platform::OpenForReading(file.c_str(), &kind, &error);
        _exit(f == nullptr && kind == platform::FileKind::kRefused && error == EACCES ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

TEST(OpenLogForAppend, AppendsToARegularFileAndCreatesAMissingOne) {
  fnn_test::TempDir dir;
  const std::string existing = dir.File("old.log");
  fnn_test::WriteFile(existing, {'a', '\n'});
  for (const std::string& path : {existing, dir.File("new.log")}) {
    std::FILE* log = platform::OpenLogForAppend(path.c_str());
    ASSERT_NE(log, nullptr) << path;
    EXPECT_GE(std::fputs("b\n", log), 0);
    EXPECT_EQ(std::fclose(log), 0);
  }
  const auto text = [](const std::string& path) {
    std::string t;
    for (unsigned char c : fnn_test::ReadFile(path)) {
      if (c != '\r') t += static_cast<char>(c);
    }
    return t;
  };
  EXPECT_EQ(text(existing), "a\nb\n");
  EXPECT_EQ(text(dir.File("new.log")), "b\n");
  EXPECT_EQ(platform::OpenLogForAppend(dir.path().c_str()), nullptr);
  EXPECT_EQ(platform::OpenLogForAppend(dir.File("no-such-folder/x.log").c_str()), nullptr);
  EXPECT_EQ(platform::OpenLogForAppend(""), nullptr);
}

#if !defined(_WIN32)
// Opens path with OpenLogForAppend on another thread; false when that has not
// returned within a second (a FIFO's open is then freed by opening its reading
// end, so that the test ends either way).
bool LogOpenReturnsWithinASecond(const std::string& path, std::FILE** opened) {
  auto open_log = std::async(std::launch::async, [&path]() { return platform::OpenLogForAppend(path.c_str()); });
  const bool in_time = open_log.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  if (!in_time) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  *opened = open_log.get();
  return in_time;
}

// A FIFO at the log's name is refused at once, whether a reader holds it or not,
// and a symbolic link at the name is not followed: the file it names stays as it
// was.
TEST(OpenLogForAppend, NeitherWaitsOnAFifoNorFollowsALink) {
  fnn_test::TempDir dir;
  fnn_test::FifoAndPlantedLink planted;
  ASSERT_EQ(fnn_test::MakeFifoAndPlantedLink(dir, &planted), "");
  const std::string& fifo = planted.fifo;
  const std::string& victim = planted.victim;
  const std::string& link = planted.link;
  const std::string dangling = dir.File("dangling.log");
  ASSERT_EQ(symlink(dir.File("would-be-created").c_str(), dangling.c_str()), 0);

  for (bool with_reader : {false, true}) {
    SCOPED_TRACE(with_reader ? "a FIFO with a reader" : "a FIFO without a reader");
    const int reader = with_reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    std::FILE* log = nullptr;
    EXPECT_TRUE(LogOpenReturnsWithinASecond(fifo, &log));
    EXPECT_EQ(log, nullptr);
    if (log != nullptr) std::fclose(log);
    if (reader >= 0) close(reader);
  }
  for (const std::string& path : {link, dangling}) {
    SCOPED_TRACE(path);
    std::FILE* log = platform::OpenLogForAppend(path.c_str());
    EXPECT_EQ(log, nullptr);
    if (log != nullptr) std::fclose(log);
  }
  EXPECT_EQ(fnn_test::ReadFile(victim), std::vector<unsigned char>{'k'});
  EXPECT_FALSE(fnn_test::FileExists(dir.File("would-be-created")));
}
#endif

}  // namespace
}  // namespace fnn
