// The message log: prefixes, counting, resets, number lists, fatal exits.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <fnn/diag.hpp>

#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::CapturedLog;

struct LevelCase {
  int level;
  const char* written;
  int errors;
  int warnings;
};

TEST(MsgPrint, PrefixAndCountByLevel) {
  const LevelCase cases[] = {
      {-5, "x 5\n", 0, 0}, {0, "x 5\n", 0, 0}, {1, "x 5\n", 0, 0},
      {2, "x 5\n", 0, 1},  {3, "!!x 5\n", 1, 0},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    MsgPrint(c.level, "x %d\n", 5);
    EXPECT_EQ(log.Text(), c.written) << "level " << c.level;
    EXPECT_EQ(log.Errors(), c.errors) << "level " << c.level;
    EXPECT_EQ(log.Warnings(), c.warnings) << "level " << c.level;
  }
}

TEST(MsgPrint, CountsWithoutStreamAndWritesNothing) {
  std::FILE* previous = MsgSetStream(nullptr);
  MsgCounts(1, nullptr);
  MsgPrint(2, "hidden %d\n", 1);
  MsgPrint(3, "hidden %d\n", 2);
  MsgPuts(2, "hidden");
  int warnings = -1;
  EXPECT_EQ(MsgCounts(1, &warnings), 1);
  EXPECT_EQ(warnings, 2);
  MsgSetStream(previous);
}

TEST(MsgPrint, OverlongTextIsCutToTheBuffer) {
  std::string big(5000, 'a');
  {
    CapturedLog log;
    MsgPrint(1, "%s", big.c_str());
    EXPECT_EQ(log.Text(), std::string(1023, 'a'));
  }
  {
    CapturedLog log;
    MsgPrint(3, "%s", big.c_str());
    EXPECT_EQ(log.Text(), "!!" + std::string(1021, 'a'));
    EXPECT_EQ(log.Errors(), 1);
  }
}

TEST(MsgPrint, ACutLineKeepsTheNewlineItsFormatEndsWith) {
  // So the next message starts a line of its own, whatever the length of a path
  // the message names.
  const std::string big(5000, 'a');
  struct Case {
    int level;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {1, big, std::string(1022, 'a') + "\n"},
      {3, big, "!!" + std::string(1020, 'a') + "\n"},
      {1, std::string(1022, 'b'), std::string(1022, 'b') + "\n"},  // fits exactly: unchanged
      {3, std::string(1020, 'c'), "!!" + std::string(1020, 'c') + "\n"},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    MsgPrint(c.level, "%s\n", c.text.c_str());
    MsgPrint(1, "next\n");
    EXPECT_EQ(log.Text(), c.written + "next\n") << c.level << " " << c.text.size();
  }
}

TEST(LoggedName, EscapesControlCharactersButTab) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "models/m1.fnn", "models/m1.fnn"},
      {"tab kept", "a\tb", "a\tb"},
      {"newline", "a\n!!forged\n", "a\\x0A!!forged\\x0A"},
      {"carriage return and escape", "\r\x1b[1m", "\\x0D\\x1B[1m"},
      {"lowest and highest", std::string("\x01\x1f", 2), "\\x01\\x1F"},
      {"DEL and UTF-8 kept", "\x7f\xc3\xa9", "\x7f\xc3\xa9"},
      {"UTF-8 C1 controls", "\xc2\x9b[J\xc2\x80\xc2\x9f", "\\xC2\\x9B[J\\xC2\\x80\\xC2\\x9F"},
      {"UTF-8 beside C1 kept", "\xc2\xa0\xc3\x9b\xc2", "\xc2\xa0\xc3\x9b\xc2"},
      {"backslashes kept", "C:\\x\\y", "C:\\x\\y"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(fnn::LoggedName(c.in.c_str()).c_str()), c.out) << c.name;
  }
  EXPECT_STREQ(fnn::LoggedName(nullptr).c_str(), "");
  // A name longer than the buffer is cut between escapes, never inside one.
  const std::string cut = fnn::LoggedName(std::string(2000, '\n').c_str()).c_str();
  EXPECT_LT(cut.size(), 1024u);
  EXPECT_GT(cut.size(), 1000u);
  EXPECT_EQ(cut.size() % 4, 0u);
  EXPECT_EQ(cut.substr(cut.size() - 4), "\\x0A");
  // With a limit, a longer name shows that many of its bytes and "...".
  EXPECT_STREQ(fnn::LoggedName("abcdef", 4).c_str(), "abcd...");
  EXPECT_STREQ(fnn::LoggedName("abcd", 4).c_str(), "abcd");
  EXPECT_STREQ(fnn::LoggedName("\x1b\x1b\x1b", 2).c_str(), "\\x1B\\x1B...");
  EXPECT_STREQ(fnn::LoggedName("ab\xC3\xA9", 3).c_str(), "ab...");  // not half of the two-byte "é"
}

TEST(MsgPrint, NullFormatWritesOnlyThePrefix) {
  CapturedLog log;
  MsgPrint(3, nullptr);
  EXPECT_EQ(log.Text(), "!!");
  EXPECT_EQ(log.Errors(), 1);
}

TEST(MsgPuts, WritesUnchangedAtEveryLevel) {
  CapturedLog log;
  MsgPuts(3, "plain\n");
  EXPECT_EQ(log.Text(), "plain\n");
  EXPECT_EQ(log.Errors(), 1);
  MsgPuts(2, nullptr);
  EXPECT_EQ(log.Text(), "plain\n");
  EXPECT_EQ(log.Warnings(), 1);
}

TEST(MsgSimpleWriters, PrefixesAndCounts) {
  CapturedLog log;
  MsgText("t");
  MsgWarning("w");
  MsgError("e");
  MsgText(nullptr);
  MsgError(nullptr);
  EXPECT_EQ(log.Text(), "tw!!e!!");
  EXPECT_EQ(log.Errors(), 2);
  EXPECT_EQ(log.Warnings(), 1);
}

TEST(MsgCounts, ReturnsValuesFromBeforeTheReset) {
  CapturedLog log;
  MsgError("a");
  MsgError("b");
  MsgWarning("c");
  int warnings = -1;
  EXPECT_EQ(MsgCounts(0, &warnings), 2);  // no reset
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(MsgCounts(1, &warnings), 2);
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(MsgCounts(1, &warnings), 0);
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(MsgCounts(0, nullptr), 0);
}

TEST(MsgSetStream, ReturnsThePreviousStream) {
  std::FILE* a = fnn_test::TempFile();
  std::FILE* b = fnn_test::TempFile();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::FILE* original = MsgSetStream(a);
  EXPECT_EQ(MsgSetStream(b), a);
  EXPECT_EQ(MsgSetStream(original), b);
  std::fclose(a);
  std::fclose(b);
}

TEST(MsgFlush, FlushesAndIgnoresAMissingStream) {
  CapturedLog log;
  MsgText("abc");
  MsgFlush();
  EXPECT_EQ(log.Text(), "abc");
  std::FILE* previous = MsgSetStream(nullptr);
  MsgFlush();
  MsgSetStream(previous);
}

TEST(MsgLists, HeadsAndItems) {
  const std::int32_t ints[] = {1, 2, 3};
  const double doubles[] = {0.5, -1.25, 3};
  struct Case {
    const char* label;
    int index;
    bool use_doubles;
    int count;
    const char* line;
  };
  const Case cases[] = {
      {"n", -1, false, 3, "n: 1 2 3\n"},
      {"n", 7, false, 2, "n 7: 1 2\n"},
      {nullptr, 4, false, 0, "\n"},
      {nullptr, -1, false, -3, "\n"},
      {nullptr, -1, false, 3, " 1 2 3\n"},
      {"weights", 2, true, 3, "weights 2: 0.5 -1.25 3\n"},
      {"weights", -1, true, 3, "weights: 0.5 -1.25 3\n"},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    if (c.use_doubles) {
      MsgDoubleList(c.label, c.count, doubles, c.index);
    } else {
      MsgIntList(c.label, c.count, ints, c.index);
    }
    EXPECT_EQ(log.Text(), c.line);
    EXPECT_EQ(log.Errors() + log.Warnings(), 0);
  }
}

TEST(MsgLists, NothingWithoutStream) {
  // Lists given while there is no stream are dropped, not held back for the next
  // stream, and counted as neither errors nor warnings.
  CapturedLog log;
  const std::int32_t ints[] = {1, 2};
  const double doubles[] = {0.5};
  MsgCounts(1, nullptr);
  std::FILE* captured = MsgSetStream(nullptr);
  MsgIntList("dropped", 2, ints, 0);
  MsgDoubleList("dropped", 1, doubles, -1);
  MsgSetStream(captured);
  MsgFlush();
  int warnings = -1;
  EXPECT_EQ(MsgCounts(1, &warnings), 0);
  EXPECT_EQ(warnings, 0);
  MsgIntList("shown", 2, ints, -1);
  EXPECT_EQ(log.Text(), "shown: 1 2\n");
}

TEST(MsgLists, LineStopsAtTheLastItemThatFits) {
  // " 1000000000" is 11 characters: 92 of them make 1012, a 93rd would pass 1022.
  std::vector<std::int32_t> values(200, 1000000000);
  values[93] = 1;  // shorter, but after an item that did not fit: dropped as well
  CapturedLog log;
  MsgIntList(nullptr, static_cast<int>(values.size()), values.data(), -1);
  std::string line = log.Text();
  std::string expected;
  for (int i = 0; i < 92; ++i) expected += " 1000000000";
  EXPECT_EQ(line, expected + "\n");
  EXPECT_LE(line.size(), 1023u);
}

TEST(MsgLists, OverlongLabelIsCutAndTheLineStillEndsInANewline) {
  std::string label(3000, 'L');
  const double v[] = {1.5};
  CapturedLog log;
  MsgDoubleList(label.c_str(), 1, v, 3);
  std::string line = log.Text();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.size(), 1023u);  // 1022 characters of head, then the newline
  EXPECT_EQ(line.substr(0, 10), std::string(10, 'L'));
}

// The system's text without the line break that some systems end it with (the
// log writes a line break of its own).
std::string WithoutLineBreak(const char* text) {
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(MsgSystemError, ReportsTheGivenNumberWithPrefixAndCount) {
  CapturedLog log;
  MsgSystemError(3, "open", ENOENT);
  char* text = MsgSystemErrorText(ENOENT);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(log.Text(), "!!open: " + WithoutLineBreak(text) + "\n");
  EXPECT_EQ(log.Errors(), 1);
  MsgFreeText(text);
  MsgFreeText(nullptr);
}

TEST(MsgSystemError, ZeroMeansTheThreadsLastError) {
  CapturedLog log;
  // The same failure twice: once reported through the last error, once to learn
  // which number that is (errno here, the system's own number on Windows).
  ASSERT_EQ(std::fopen("/nonexistent-folder-of-fnn/x", "rb"), nullptr);
  MsgSystemError(3, nullptr, 0);
  ASSERT_EQ(std::fopen("/nonexistent-folder-of-fnn/x", "rb"), nullptr);
  char* expected = MsgSystemErrorText(0);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(log.Text(), "!!: " + WithoutLineBreak(expected) + "\n");
  EXPECT_EQ(log.Errors(), 1);
  MsgFreeText(expected);
}

TEST(MsgFatalPaths, EndTheProcessWithExitCodeOne) {
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        MsgFatal("fatal text\n");
      },
      ::testing::ExitedWithCode(1), "^fatal text\n$");
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        MsgPrint(4, "level %d\n", 4);
      },
      ::testing::ExitedWithCode(1), "^!!level 4\n$");
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        MsgPuts(5, "puts five\n");
      },
      ::testing::ExitedWithCode(1), "^puts five\n$");
  EXPECT_EXIT(
      {
        MsgSetStream(nullptr);
        MsgPrint(4, "silent\n");
      },
      ::testing::ExitedWithCode(1), "^$");
  EXPECT_EXIT(
      {
        MsgSetStream(stderr);
        MsgSystemError(4, "sys", ENOENT);
      },
      ::testing::ExitedWithCode(1), "^!!sys: ");
}

TEST(MsgFatalPaths, FatalCountsBeforeExiting) {
  // The exit handlers run, so a handler can see the error counted.
  EXPECT_EXIT(
      {
        MsgSetStream(nullptr);
        MsgCounts(1, nullptr);
        std::atexit([] {
          if (MsgCounts(0, nullptr) == 1) std::fputs("counted", stderr);
        });
        MsgFatal(nullptr);
      },
      ::testing::ExitedWithCode(1), "^counted$");
}

#if !defined(_WIN32)
// FNN_LOG naming a FIFO (with no reader, where opening it for writing would wait
// forever) or a symbolic link planted at its name: the first message returns at
// once and nothing is written through the link. The log reads the variable once
// per process, so each case runs in a freshly started child, which makes its own
// folder and checks the link's file itself.
TEST(FnnLog, AFifoOrAPlantedLinkIsNotUsed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fnn_test::TempDir dir;
  fnn_test::FifoAndPlantedLink planted;
  ASSERT_EQ(fnn_test::MakeFifoAndPlantedLink(dir, &planted), "");
  const std::string& victim = planted.victim;
  for (const std::string& name : {planted.fifo, planted.link}) {
    EXPECT_EXIT(
        {
          fnn_test::SetEnv("FNN_LOG", name.c_str());
          auto logged = std::async(std::launch::async, [] { MsgPrint(3, "to the log\n"); });
          const bool in_time = logged.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
          if (!in_time) _exit(2);  // still blocked: the thread is left behind
          const bool kept = fnn_test::ReadFile(victim) == std::vector<unsigned char>{'k'};
          std::error_code ignored;
          std::filesystem::remove_all(dir.path(), ignored);
          _exit(kept && MsgCounts(0, nullptr) == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << name;
  }
}
#endif

}  // namespace
}  // namespace fnn
