// Model files: saving (length word, blob, safe replacement) and loading (length
// checks, the per-user folder fallback, the type dispatch).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <fnn/diag.hpp>
#include <fnn/evaluator.hpp>
#include <fnn/model.hpp>

#include "tests/support/fake_model.hpp"
#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::BlobWriter;
using fnn_test::CapturedLog;
using fnn_test::FakeModel;
using fnn_test::ReadFile;
using fnn_test::ScopedEnv;
using fnn_test::TempDir;
using fnn_test::WriteFile;

TEST(ToFile, WritesLengthWordThenBlob) {
  TempDir dir;
  FakeModel m(3);
  std::string path = dir.File("m.fnn");
  ASSERT_EQ(m.ToFile(path.c_str()), 0);
  auto bytes = ReadFile(path);
  int size = m.MemSize();
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(size) + 4);
  std::vector<unsigned char> blob(static_cast<std::size_t>(size));
  m.ToMem(blob.data());
  BlobWriter word;
  word.Int(size);
  EXPECT_TRUE(std::equal(word.bytes().begin(), word.bytes().end(), bytes.begin()));
  EXPECT_TRUE(std::equal(blob.begin(), blob.end(), bytes.begin() + 4));
  // No temporary file is left behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(ToFile, NoPathIsMinusOne) {
  FakeModel m(0);
  CapturedLog log;
  EXPECT_EQ(m.ToFile(nullptr), -1);
  EXPECT_EQ(m.ToFile(""), -1);
  EXPECT_EQ(log.Text(),
            "!!Base_FNN::ToFile - no file name specified\n!!Base_FNN::ToFile - no file name specified\n");
  EXPECT_EQ(log.Errors(), 2);
}

TEST(ToFile, UnwritablePathIsMinusTwo) {
  TempDir dir;
  FakeModel m(0);
  std::string path = dir.File("no-such-folder/m.fnn");
  CapturedLog log;
  EXPECT_EQ(m.ToFile(path.c_str()), -2);
  EXPECT_EQ(log.Text(), "!!Base_FNN::ToFile - write to " + path + "\n");
  EXPECT_EQ(log.Errors(), 1);
}

// The reason of a failed save comes back as the text the log would get, and
// nothing is logged or counted.
TEST(ToFile, TheReasonFormHandsBackWhatTheLogWouldGet) {
  TempDir dir;
  FakeModel m(3);
  const std::string missing_folder = dir.File("no-such-folder/m.fnn");
  struct Case {
    const char* path;
    int status;
  };
  const Case cases[] = {{nullptr, -1}, {"", -1}, {missing_folder.c_str(), -2}, {dir.path().c_str(), -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path == nullptr ? "(null)" : c.path);
    std::string logged;
    {
      CapturedLog log;
      EXPECT_EQ(m.ToFile(c.path), c.status);
      logged = log.Text();
    }
    ASSERT_EQ(logged.substr(0, 2), "!!");
    ASSERT_EQ(logged.back(), '\n');
    CapturedLog log;
    std::string why = "stale";
    EXPECT_EQ(m.ToFile(c.path, &why), c.status);
    EXPECT_EQ(why, logged.substr(2, logged.size() - 3));
    EXPECT_EQ(m.ToFile(c.path, nullptr), c.status);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(log.Errors(), 0);
  }
  const std::string good = dir.File("m.fnn");
  std::string why = "stale";
  EXPECT_EQ(m.ToFile(good.c_str(), &why), 0);
  EXPECT_EQ(why, "");
  EXPECT_EQ(ReadFile(good), m.File());
}

TEST(ToFile, FailedSaveKeepsThePreviousFile) {
  TempDir dir;
  std::string path = dir.File("m.fnn");
  FakeModel good(2);
  ASSERT_EQ(good.ToFile(path.c_str()), 0);
  auto before = ReadFile(path);
  FakeModel liar(5, std::nullopt, 4);
  CapturedLog log;
  EXPECT_EQ(liar.ToFile(path.c_str()), -2);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(log.Errors(), 1);
}

TEST(ToFile, ReplacesAnExistingFile) {
  TempDir dir;
  std::string path = dir.File("m.fnn");
  WriteFile(path, std::vector<unsigned char>(1000, 0xAB));
  FakeModel m(1);
  ASSERT_EQ(m.ToFile(path.c_str()), 0);
  EXPECT_EQ(ReadFile(path).size(), static_cast<std::size_t>(m.MemSize()) + 4);
}

// A file its owner may not write is not replaced: saving fails as opening it for
// writing would. The save runs in a child process; a root run drops to an
// unprivileged user first, since root may write any file.
TEST(ToFile, ReadOnlyTargetIsMinusTwoAndKept) {
  TempDir dir;
  std::string path = dir.File("m.fnn");
  WriteFile(path, std::vector<unsigned char>(40, 0xAB));
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  // The folder stays open to everyone, so only the file's own mode refuses the save.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  auto save = [&path]() {
    if (!fnn_test::DropRootPrivileges()) std::exit(3);
    CapturedLog log;
    FakeModel m(1);
    int status = m.ToFile(path.c_str());
    bool message = log.Text() == "!!Base_FNN::ToFile - write to " + path + "\n";
    std::exit(status == -2 && message && log.Errors() == 1 ? 0 : 1);
  };
  EXPECT_EXIT(save(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(path), std::vector<unsigned char>(40, 0xAB));
}

// A well-formed header of an unknown kind: loading it gets as far as the type
// dispatch, which proves the file was found and read.
std::vector<unsigned char> UnknownKindFile(int type = 3) {
  BlobWriter w;
  w.Int(type).Int(100).Int(1).Int(1).Scaler(0, 0, 1).Scaler(0, 0, 1);
  return w.File();
}

TEST(RestoreFNNFromFile, NoPath) {
  CapturedLog log;
  EXPECT_EQ(RestoreFNNFromFile(nullptr), nullptr);
  EXPECT_EQ(RestoreFNNFromFile(""), nullptr);
  EXPECT_EQ(log.Text(),
            "!!RestoreFNNFromFile - no file name is specified\n"
            "!!RestoreFNNFromFile - no file name is specified\n");
  EXPECT_EQ(log.Errors(), 2);
}

TEST(RestoreFNNFromFile, MissingFileWithoutUserFolder) {
  ScopedEnv env("LOCALAPPDATA", nullptr);
  TempDir dir;
  std::string path = dir.File("absent.fnn");
  CapturedLog log;
  EXPECT_EQ(RestoreFNNFromFile(path.c_str()), nullptr);
  EXPECT_EQ(log.Text(), "!!RestoreFNNFromFile - unable to open " + path + "\n");
  EXPECT_EQ(log.Errors(), 1);
}

TEST(RestoreFNNFromFile, UnknownTypeGivesNullAndOneError) {
  TempDir dir;
  std::string path = dir.File("three.fnn");
  WriteFile(path, UnknownKindFile(3));
  CapturedLog log;
  EXPECT_EQ(RestoreFNNFromFile(path.c_str()), nullptr);
  EXPECT_EQ(log.Text(), "!!RestoreFNNFromMem: unknown fnn_type 3\n");
  EXPECT_EQ(log.Errors(), 1);
}

TEST(RestoreFNNFromFile, BadLengthsGiveNullNeverAReadPastTheFile) {
  auto good = UnknownKindFile();
  auto with_word = [&](std::int32_t word) {
    BlobWriter w;
    w.Int(word);
    std::vector<unsigned char> f = w.bytes();
    f.insert(f.end(), good.begin() + 4, good.end());
    return f;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message_tail;
  };
  const std::int32_t blob_size = static_cast<std::int32_t>(good.size() - 4);
  const Case cases[] = {
      {"empty", {}, "holds no blob length\n"},
      {"three bytes", {1, 0, 0}, "holds no blob length\n"},
      {"length 0", with_word(0), "states a bad blob length 0\n"},
      {"length 15", with_word(15), "states a bad blob length 15\n"},
      {"negative length", with_word(-8), "states a bad blob length -8\n"},
      {"length past the file", with_word(blob_size + 1), "too few for its blob length"},
      {"huge length", with_word(0x7FFFFFFF), "too few for its blob length 2147483647\n"},
      {"truncated blob", std::vector<unsigned char>(good.begin(), good.end() - 1),
       "too few for its blob length"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.File("bad.fnn");
    WriteFile(path, c.bytes);
    CapturedLog log;
    EXPECT_EQ(RestoreFNNFromFile(path.c_str()), nullptr) << c.name;
    std::string text = log.Text();
    EXPECT_EQ(text.rfind("!!RestoreFNNFromFile - " + path + " ", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.message_tail), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(log.Errors(), 1) << c.name;
  }
}

class UserFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = base_.path() + "/Quorvane/AIModeling/TessalyFiles";
    std::filesystem::create_directories(folder_);
  }
  TempDir base_;
  std::string folder_;
};

TEST_F(UserFolder, FindsTheFileByNameWhateverTheDirectory) {
  ScopedEnv env("LOCALAPPDATA", base_.path().c_str());
  WriteFile(folder_ + "/m1.dat", UnknownKindFile(9));
  const char* paths[] = {"models\\m1.dat", "models/m1.dat", "m1.dat", "/no/such/folder/m1.dat",
                         "C:\\Users\\x\\m1.dat", "..\\..\\m1.dat"};
  for (const char* p : paths) {
    CapturedLog log;
    EXPECT_EQ(RestoreFNNFromFile(p), nullptr) << p;
    // The fallback file was opened and read: only its type is refused.
    EXPECT_EQ(log.Text(), "!!RestoreFNNFromMem: unknown fnn_type 9\n") << p;
  }
}

TEST_F(UserFolder, MissingEverywhereNamesThePathAsGiven) {
  ScopedEnv env("LOCALAPPDATA", base_.path().c_str());
  CapturedLog log;
  EXPECT_EQ(RestoreFNNFromFile("models\\m2.dat"), nullptr);
  EXPECT_EQ(log.Text(), "!!RestoreFNNFromFile - unable to open models\\m2.dat\n");
}

TEST_F(UserFolder, ExtensionIsPartOfTheName) {
  ScopedEnv env("LOCALAPPDATA", base_.path().c_str());
  WriteFile(folder_ + "/m1.dat", UnknownKindFile(9));
  CapturedLog log;
  EXPECT_EQ(RestoreFNNFromFile("models/m1.bin"), nullptr);
  EXPECT_EQ(log.Text(), "!!RestoreFNNFromFile - unable to open models/m1.bin\n");
}

TEST_F(UserFolder, OverlongNamesCountAsNotFound) {
  // A folder value that cannot hold the suffix within 260 bytes.
  std::string long_base = base_.path() + "/" + std::string(240, 'd');
  {
    ScopedEnv env("LOCALAPPDATA", long_base.c_str());
    CapturedLog log;
    EXPECT_EQ(RestoreFNNFromFile("m1.dat"), nullptr);
    EXPECT_EQ(log.Text(), "!!RestoreFNNFromFile - unable to open m1.dat\n");
  }
  {
    ScopedEnv env("LOCALAPPDATA", std::string(5000, 'v').c_str());
    CapturedLog log;
    EXPECT_EQ(RestoreFNNFromFile("m1.dat"), nullptr);
    EXPECT_EQ(log.Errors(), 1);
  }
  {
    // A file name too long for its 256-byte part.
    ScopedEnv env("LOCALAPPDATA", base_.path().c_str());
    std::string name = "models/" + std::string(300, 'n') + ".dat";
    CapturedLog log;
    EXPECT_EQ(RestoreFNNFromFile(name.c_str()), nullptr);
    EXPECT_EQ(log.Text(), "!!RestoreFNNFromFile - unable to open " + name + "\n");
  }
}

#if defined(FNN_CAN_LIMIT_MEMORY)
// A length word of 2 GiB in a file of a few bytes is refused by the file-size
// check before anything is allocated: under an address-space limit far below the
// stated length, the message is the size check's, not the allocation's.
TEST(RestoreFNNFromFile, AHugeLengthWordInATinyFileAllocatesNothing) {
  TempDir dir;
  const std::string path = dir.File("huge.fnn");
  BlobWriter w;
  w.Int(0x7FFFFFFF).Int(1).Int(100).Int(1).Int(1);
  WriteFile(path, w.bytes());
  EXPECT_EXIT(
      {
        fnn_test::LimitAddressSpace();
        MsgSetStream(stderr);
        Base_FNN* model = RestoreFNNFromFile(path.c_str());
        std::exit(model == nullptr ? 0 : 2);
      },
      ::testing::ExitedWithCode(0),
      "^!!RestoreFNNFromFile - .*huge.fnn holds 20 bytes, too few for its blob length 2147483647\n$");
}
#endif

TEST(RestoreFNNFromFile, AFolderOrDeviceIsNotAModelFile) {
  TempDir dir;
  std::vector<std::string> paths = {dir.path()};
#if !defined(_WIN32)
  paths.push_back("/dev/null");
  paths.push_back("/dev/zero");  // read as a file, it never ends
#endif
  for (const std::string& path : paths) {
    CapturedLog log;
    EXPECT_EQ(RestoreFNNFromFile(path.c_str()), nullptr) << path;
    EXPECT_EQ(log.Text(), "!!RestoreFNNFromFile - " + path + " is not a regular file\n");
    EXPECT_EQ(log.Errors(), 1);
  }
}

#if !defined(_WIN32)
// Loads path on another thread and gives up waiting after a second; a load still
// blocked on a FIFO is freed by opening the FIFO's other end.
bool LoadsToNullWithinASecond(const std::string& path, const std::string& fifo, std::string* text) {
  CapturedLog log;
  auto load = std::async(std::launch::async, [&path]() { return RestoreFNNFromFile(path.c_str()); });
  bool in_time = load.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  if (!in_time) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  Base_FNN* model = load.get();
  delete model;
  *text = log.Text();
  return in_time && model == nullptr;
}

TEST(RestoreFNNFromFile, AFifoGivesNullAtOnce) {
  ScopedEnv env("LOCALAPPDATA", nullptr);
  TempDir dir;
  const std::string fifo = dir.File("pipe.fnn");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string text;
  EXPECT_TRUE(LoadsToNullWithinASecond(fifo, fifo, &text));
  EXPECT_EQ(text, "!!RestoreFNNFromFile - " + fifo + " is not a regular file\n");
}

TEST_F(UserFolder, AFifoInTheUserFolderGivesNullAtOnce) {
  ScopedEnv env("LOCALAPPDATA", base_.path().c_str());
  const std::string fifo = folder_ + "/m3.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string text;
  EXPECT_TRUE(LoadsToNullWithinASecond("models/m3.dat", fifo, &text));
  EXPECT_EQ(text, "!!RestoreFNNFromFile - " + fifo + " is not a regular file\n");
}
#endif

// A model file that is there but cannot be opened is refused with its reason: the
// per-user file of the same name is not loaded in its place. On POSIX the file may
// not be read (the load runs in a child, which a root run first drops to an
// unprivileged user, since root reads anything); on Windows another program holds
// it open without sharing.
TEST_F(UserFolder, AFileThatCannotBeOpenedIsNotStoodInFor) {
  ScopedEnv env("LOCALAPPDATA", base_.path().c_str());
  WriteFile(folder_ + "/m1.dat", UnknownKindFile(9));
  TempDir dir;
  const std::string path = dir.File("m1.dat");
  WriteFile(path, UnknownKindFile(7));
#if defined(_WIN32)
  const std::wstring wide(path.begin(), path.end());
  int held = -1;
  ASSERT_EQ(_wsopen_s(&held, wide.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYRW, _S_IREAD), 0);
  CapturedLog log;
  EXPECT_EQ(RestoreFNNFromFile(path.c_str()), nullptr);
  _close(held);
  const std::string text = log.Text();
  EXPECT_EQ(text.rfind("!!RestoreFNNFromFile - cannot open " + path + ": ", 0), 0u) << text;
  EXPECT_EQ(log.Errors(), 1);
  // Once free, the file itself is what loads.
  CapturedLog again;
  EXPECT_EQ(RestoreFNNFromFile(path.c_str()), nullptr);
  EXPECT_EQ(again.Text(), "!!RestoreFNNFromMem: unknown fnn_type 7\n");
#else
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(base_.path(), std::filesystem::perms::all);
  for (std::string folder = folder_; folder.size() > base_.path().size();
       folder = std::filesystem::path(folder).parent_path().string()) {
    std::filesystem::permissions(folder, std::filesystem::perms::all);
  }
  std::filesystem::permissions(folder_ + "/m1.dat", std::filesystem::perms::all);
  const std::string refusal = "RestoreFNNFromFile - cannot open " + path + ": Permission denied";
  EXPECT_EXIT(
      {
        if (!fnn_test::DropRootPrivileges()) _exit(3);
        MsgSetStream(stderr);
        MsgCounts(1, nullptr);
        if (RestoreFNNFromFile(path.c_str()) != nullptr || MsgCounts(0, nullptr) != 1) _exit(2);
        // The form that hands the reason back gets the same text and logs nothing.
        std::string why_not;
        if (LoadModel(path.c_str(), &why_not) != nullptr || MsgCounts(0, nullptr) != 1) _exit(4);
        std::fputs(why_not.c_str(), stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^!!" + refusal + "\n" + refusal + "$");
#endif
}

#if defined(__linux__)
// An empty LOCALAPPDATA names no folder: it is not taken as the root of the file
// system. The child changes its root to a scratch folder (it runs as root there)
// that holds the per-user folder right below it, and ends with _exit: a leak
// checker at exit would look for /proc, which the new root lacks.
TEST(RestoreFNNFromFile, AnEmptyUserFolderVariableCountsAsUnset) {
  if (geteuid() != 0) GTEST_SKIP() << "changing the root needs root";
  TempDir root;
  const std::string folder = root.path() + "/Quorvane/AIModeling/TessalyFiles";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/m1.dat", UnknownKindFile(9));
  struct Case {
    const char* value;    // of LOCALAPPDATA in the child
    const char* message;  // what the child's load writes
  };
  const Case cases[] = {
      {"", "^!!RestoreFNNFromFile - unable to open models/m1.dat\n$"},
      // The same folder is found when the variable names the scratch root.
      {"/", "^!!RestoreFNNFromMem: unknown fnn_type 9\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          if (chroot(root.path().c_str()) != 0 || chdir("/") != 0) _exit(3);
          fnn_test::SetEnv("LOCALAPPDATA", c.value);
          MsgSetStream(stderr);
          _exit(RestoreFNNFromFile("models/m1.dat") == nullptr ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), c.message)
        << "LOCALAPPDATA=\"" << c.value << "\"";
  }
}
#endif

TEST(RestoreFNNFromFile, ControlCharactersInALoggedPathAreEscaped) {
  ScopedEnv env("LOCALAPPDATA", nullptr);
  TempDir dir;
  const std::string path = dir.File("a\n!!forged line\r\x1b[2J\tb.fnn");
  CapturedLog log;
  EXPECT_EQ(RestoreFNNFromFile(path.c_str()), nullptr);
  EXPECT_EQ(log.Text(),
            "!!RestoreFNNFromFile - unable to open " + dir.path() + "/a\\x0A!!forged line\\x0D\\x1B[2J\tb.fnn\n");
}

TEST(RestoreFNNFromMem, RefusesWhatItCannotRead) {
  CapturedLog log;
  EXPECT_EQ(RestoreFNNFromMem(16, nullptr), nullptr);
  unsigned char tiny[3] = {1, 0, 0};
  EXPECT_EQ(RestoreFNNFromMem(3, tiny), nullptr);
  EXPECT_EQ(RestoreFNNFromMem(-5, tiny), nullptr);
  EXPECT_EQ(log.Errors(), 3);
  auto blob = UnknownKindFile(-1);
  EXPECT_EQ(RestoreFNNFromMem(static_cast<int>(blob.size() - 4), blob.data() + 4), nullptr);
  EXPECT_NE(log.Text().find("!!RestoreFNNFromMem: unknown fnn_type -1\n"), std::string::npos);
  const char* why = nullptr;
  EXPECT_EQ(CheckFNNBlob(static_cast<int>(blob.size() - 4), blob.data() + 4, &why), BlobCheck::kMalformed);
  EXPECT_NE(why, nullptr);
}

}  // namespace
}  // namespace fnn
