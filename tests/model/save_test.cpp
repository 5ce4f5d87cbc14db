// Saving a model where others can reach the folder or the process can die: links
// planted at the names a save creates, links at the target, permission bits and
// owner, a save killed half-way, saves racing on one path.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/diag.hpp>
#include <fnn/model.hpp>

#include "platform/platform.hpp"
#include "tests/support/fake_model.hpp"
#include "tests/support/test_support.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fnn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using fnn_test::CapturedLog;
using fnn_test::FakeModel;
using fnn_test::ReadFile;
using fnn_test::TempDir;
using fnn_test::WriteFile;

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Save, TwoThreadsSavingToOnePathAllSucceed) {
  TempDir dir;
  const std::string path = dir.File("shared.fnn");
  const FakeModel a(2000, 1);
  const FakeModel b(3000, 2);
  std::atomic<int> failures{0};
  auto saver = [&](const FakeModel& m) {
    for (int i = 0; i < 300; ++i) {
      if (m.ToFile(path.c_str()) != 0) ++failures;
    }
  };
  CapturedLog log;
  std::thread first(saver, std::cref(a));
  std::thread second(saver, std::cref(b));
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(log.Errors(), 0) << log.Text();
  const Bytes saved = ReadFile(path);
  EXPECT_TRUE(saved == a.File() || saved == b.File());
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"shared.fnn"});
}

// A reader that holds the file open (on Windows, without letting it be replaced)
// delays a save but does not fail it: the replacement is retried until the reader
// lets go.
TEST(Save, AReaderHoldingTheFileOnlyDelaysTheSave) {
  TempDir dir;
  const std::string path = dir.File("held.fnn");
  ASSERT_EQ(FakeModel(2, 1).ToFile(path.c_str()), 0);
  std::FILE* reader = std::fopen(path.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  const FakeModel m(3, 2);
  CapturedLog log;
  auto save = std::async(std::launch::async, [&]() { return m.ToFile(path.c_str()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::fclose(reader);
  EXPECT_EQ(save.get(), 0);
  EXPECT_EQ(log.Errors(), 0) << log.Text();
  EXPECT_EQ(ReadFile(path), m.File());
}

#if !defined(_WIN32)

// What the create hook does at the names a save is about to create.
enum class Plant {
  kLinkToVictim,     // a symbolic link to a file the save must not touch
  kDanglingLink,     // a symbolic link to a name the save must not create
  kHardLinkToVictim  // another name of the victim file
};

struct PlantCase {
  const char* name;
  Plant plant;
  bool every_name;  // plant at every name, or only at the first one
};

// The hook has no context argument: the case runs through these.
struct Planting {
  const PlantCase* c = nullptr;
  std::string victim;
  std::string dangling;
  std::vector<std::string> names;
};
Planting* g_planting = nullptr;

void PlantAt(const char* name) {
  Planting& p = *g_planting;
  p.names.push_back(name);
  if (!p.c->every_name && p.names.size() > 1) return;
  switch (p.c->plant) {
    case Plant::kLinkToVictim:
      ASSERT_EQ(symlink(p.victim.c_str(), name), 0);
      break;
    case Plant::kDanglingLink:
      ASSERT_EQ(symlink(p.dangling.c_str(), name), 0);
      break;
    case Plant::kHardLinkToVictim:
      ASSERT_EQ(link(p.victim.c_str(), name), 0);
      break;
  }
}

// Every name the save creates is taken by a planted file or link just before: the
// save never writes through one. With a free name left it saves there; with none
// it fails with -2, the target untouched.
TEST(Save, PlantedLinksAtTheNamesASaveCreatesAreNeverFollowed) {
  const PlantCase cases[] = {
      {"link to victim, first name", Plant::kLinkToVictim, false},
      {"dangling link, first name", Plant::kDanglingLink, false},
      {"hard link, first name", Plant::kHardLinkToVictim, false},
      {"link to victim, every name", Plant::kLinkToVictim, true},
      {"dangling link, every name", Plant::kDanglingLink, true},
      {"hard link, every name", Plant::kHardLinkToVictim, true},
  };
  for (const PlantCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir elsewhere;
    Planting planting;
    planting.c = &c;
    planting.victim = elsewhere.File("victim");
    planting.dangling = elsewhere.File("never-created");
    const Bytes victim_bytes = {1, 2, 3, 4, 5};
    WriteFile(planting.victim, victim_bytes);
    ASSERT_EQ(chmod(planting.victim.c_str(), 0600), 0);
    const std::string path = dir.File("m.fnn");
    const FakeModel old_model(4, 1);
    ASSERT_EQ(old_model.ToFile(path.c_str()), 0);

    g_planting = &planting;
    platform::TEST_SetCreateHook(PlantAt);
    const FakeModel m(8, 2);
    CapturedLog log;
    const int status = m.ToFile(path.c_str());
    platform::TEST_SetCreateHook(nullptr);
    g_planting = nullptr;

    EXPECT_EQ(ReadFile(planting.victim), victim_bytes);
    EXPECT_FALSE(fs::exists(fs::symlink_status(planting.dangling)));
    ASSERT_FALSE(planting.names.empty());
    for (const std::string& name : planting.names) {
      EXPECT_EQ(fs::path(name).parent_path(), fs::path(dir.path())) << name;
    }
    if (c.every_name) {
      EXPECT_EQ(status, -2);
      EXPECT_EQ(log.Text(), "!!Base_FNN::ToFile - write to " + path + "\n");
      EXPECT_EQ(ReadFile(path), old_model.File());
      EXPECT_GT(planting.names.size(), 1u);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(ReadFile(path), m.File());
      EXPECT_EQ(planting.names.size(), 2u);
      // The planted name is left as it was planted.
      EXPECT_TRUE(fs::exists(fs::symlink_status(planting.names[0])));
    }
  }
}

// A symbolic link at the target is written through: the link stays a link and the
// file it names gets the model, relative or absolute, through a chain of links,
// and also when that file does not exist yet.
TEST(Save, ALinkedTargetKeepsItsLinkAndItsFileGetsTheModel) {
  struct Case {
    const char* name;
    bool relative;
    bool chain;
    bool file_exists;
  };
  const Case cases[] = {
      {"absolute", false, false, true},
      {"relative", true, false, true},
      {"chain of two", false, true, true},
      {"to a file not there yet", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.File("real"));
    const std::string real = dir.File("real/model.fnn");
    if (c.file_exists) WriteFile(real, {9, 9, 9});
    const std::string link = dir.File("link.fnn");
    std::string points_to = c.relative ? "real/model.fnn" : real;
    if (c.chain) {
      ASSERT_EQ(symlink(real.c_str(), dir.File("middle.fnn").c_str()), 0);
      points_to = dir.File("middle.fnn");
    }
    ASSERT_EQ(symlink(points_to.c_str(), link.c_str()), 0);
    const FakeModel m(3, 5);
    ASSERT_EQ(m.ToFile(link.c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link).string(), points_to);
    EXPECT_EQ(ReadFile(real), m.File());
    std::unique_ptr<Base_FNN> none(RestoreFNNFromFile(link.c_str()));  // fnn_type 7: read, refused
    EXPECT_EQ(Listing(dir.File("real")), std::vector<std::string>{"model.fnn"});
  }
}

// A link at the target that belongs neither to the saving user nor to the owner
// of its folder was planted by someone else: the save refuses it.
TEST(Save, AnotherUsersLinkAtTheTargetIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  TempDir dir;
  TempDir elsewhere;
  const std::string victim = elsewhere.File("victim");
  WriteFile(victim, {4, 4});
  const std::string link = dir.File("m.fnn");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  const FakeModel m(3, 5);
  CapturedLog log;
  EXPECT_EQ(m.ToFile(link.c_str()), -2);
  EXPECT_EQ(ReadFile(victim), (Bytes{4, 4}));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"m.fnn"});
}

TEST(Save, TheReplacedFileKeepsItsModeAndOwner) {
  TempDir dir;
  for (mode_t mode : {0600, 0640, 0604}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.File("m" + std::to_string(mode) + ".fnn");
    WriteFile(path, {1});
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    const FakeModel m(3, 5);
    ASSERT_EQ(m.ToFile(path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(ReadFile(path), m.File());
  }
  // A new file gets the usual mode under the umask.
  const mode_t mask = umask(022);
  const std::string fresh = dir.File("fresh.fnn");
  ASSERT_EQ(FakeModel(1, 1).ToFile(fresh.c_str()), 0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(Save, NonRegularTargetsAreRefused) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.fnn");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const FakeModel m(1, 1);
  CapturedLog log;
  EXPECT_EQ(m.ToFile(fifo.c_str()), -2);  // would have blocked on the open
  EXPECT_EQ(m.ToFile(dir.path().c_str()), -2);
  EXPECT_EQ(log.Errors(), 2);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// A save killed at any moment leaves the file of the previous save, complete: a
// child saves two large models in turn until it is killed after a few
// milliseconds; the file then holds one of them, byte for byte, and loads.
TEST(Save, AKilledSaveLeavesACompleteFile) {
  TempDir dir;
  const std::string path = dir.File("m.fnn");
  const FakeModel a(1 << 20, 0x11111111);
  const FakeModel b((1 << 20) + 1000, 0x22222222);
  ASSERT_EQ(a.ToFile(path.c_str()), 0);
  const Bytes file_a = a.File();
  const Bytes file_b = b.File();
  for (int delay_ms : {1, 3, 7, 12, 20}) {
    SCOPED_TRACE(delay_ms);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        if (b.ToFile(path.c_str()) != 0 || a.ToFile(path.c_str()) != 0) _exit(2);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself";
    const Bytes saved = ReadFile(path);
    EXPECT_TRUE(saved == file_a || saved == file_b) << saved.size() << " bytes";
    CapturedLog log;
    std::unique_ptr<Base_FNN> refused(RestoreFNNFromFile(path.c_str()));
    EXPECT_EQ(log.Text(), "!!RestoreFNNFromMem: unknown fnn_type 7\n");  // read in full
  }
}

#endif  // !_WIN32

}  // namespace
}  // namespace fnn
