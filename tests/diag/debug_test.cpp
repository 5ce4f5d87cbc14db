// Debug switches, shared slots and the heap check.
#include <gtest/gtest.h>

#include <fnn/diag.hpp>

#include "diag/debug_internal.hpp"
#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

// SetDebugBits returns the word it replaces, so SetUp clears the process-wide bits and keeps the
// old ones in a single call. Each test starts from zero, and TearDown puts the old word back for
// whatever runs next.
class DebugBits : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = SetDebugBits(0); }
  void TearDown() override { SetDebugBits(saved_); }
  std::uint32_t saved_ = 0;
};

TEST_F(DebugBits, SetAndTestWrapModulo32) {
  // A negative number sets no bit, not even bit 31, which -1 would reach by wrapping. Numbers from
  // 32 up do wrap: 38 - 32 = 6 and 63 - 32 = 31.
  SetDebugBit(-1);
  EXPECT_EQ(GetDebugBits(), 0u);
  EXPECT_FALSE(TestDebugBit(-1));
  SetDebugBit(38);
  EXPECT_EQ(GetDebugBits(), 1u << 6);
  EXPECT_TRUE(TestDebugBit(6));
  EXPECT_TRUE(TestDebugBit(38));
  EXPECT_FALSE(TestDebugBit(7));
  SetDebugBit(31);
  EXPECT_TRUE(TestDebugBit(63));
  EXPECT_FALSE(TestDebugBit(-31));
}

TEST_F(DebugBits, SetDebugBitsReturnsThePreviousWord) {
  SetDebugBits(0x1234u);
  EXPECT_EQ(SetDebugBits(0xFFFFFFFFu), 0x1234u);
  EXPECT_EQ(SetDebugBits(0), 0xFFFFFFFFu);
}

TEST_F(DebugBits, FromListReadsTextsAsAtoi) {
  struct Case {
    std::vector<const char*> texts;
    std::uint32_t bits;
  };
  // Text without digits reads as 0 and so sets bit 0, while a negative number sets nothing. "33"
  // wraps to bit 1, and the clamped 2147483647 leaves 31 modulo 32.
  const Case cases[] = {
      {{"6", "2"}, (1u << 6) | (1u << 2)},
      {{"abc"}, 1u << 0},
      {{"-3"}, 0},
      {{}, 0},
      {{"  7xyz", "+3", "33"}, (1u << 7) | (1u << 3) | (1u << 1)},
      {{"99999999999"}, 1u << 31},  // clamped to the largest 32-bit value
  };
  for (const auto& c : cases) {
    SetDebugBits(0xF0F0F0F0u);  // whatever was set before is cleared
    SetDebugBitsFromList(static_cast<std::int32_t>(c.texts.size()), c.texts.data());
    EXPECT_EQ(GetDebugBits(), c.bits);
  }
}

TEST(UserSlots, StoreAndReturn) {
  int anchor = 0;
  void* saved_data = GetUserData();
  SetUserData(&anchor);
  EXPECT_EQ(GetUserData(), &anchor);
  SetUserData(saved_data);
  std::int32_t saved = SetUserInt(42);
  EXPECT_EQ(SetUserInt(-7), 42);
  EXPECT_EQ(GetUserInt(), -7);
  SetUserInt(saved);
}

// The hook takes no arguments, so tests choose its result through this global before calling
// CheckHeap.
int g_status = 0;
int FakeHeapCheck() { return g_status; }

TEST(CheckHeap, ReportsByStatusAndCountsCalls) {
  fnn::TEST_SetHeapCheck(&FakeHeapCheck);
  fnn_test::CapturedLog log;
  // The call number in a message is the number of CheckHeap calls so far.
  g_status = -2;
  CheckHeap();
  std::string before = log.Text();
  EXPECT_EQ(before, "");
  g_status = -1;
  // Statuses -1 and -2 are silent but still use up call numbers.
  CheckHeap();
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(log.Errors(), 0);

  g_status = -3;
  CheckHeap();
  // The first number depends on how many CheckHeap calls this process has already made, so it is
  // read from the message.
  std::string text = log.Text();
  // Find the call number the first message used, then check the following ones.
  int first = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "!!CheckHeap%d) - bad start of heap\n", &first), 1);
  g_status = -4;
  CheckHeap();
  g_status = 17;
  CheckHeap();
  std::string expected = "!!CheckHeap" + std::to_string(first) + ") - bad start of heap\n" +
                         "!!CheckHeap" + std::to_string(first + 1) + ") - bad node in heap\n" +
                         "!!CheckHeap" + std::to_string(first + 2) + ") - bad status 17\n";
  EXPECT_EQ(log.Text(), expected);
  EXPECT_EQ(log.Errors(), 3);
  // The fake must not stay installed, since a later test in this process calls CheckHeap expecting
  // the platform's check.
  fnn::TEST_SetHeapCheck(nullptr);
}

TEST(CheckHeap, FirstCallIsNumberOne) {
  // A fresh process: the call counter starts from zero there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child, so its hook and stream changes never reach this process. Exit
  // code 0 also requires exactly one counted error.
  EXPECT_EXIT(
      {
        fnn::TEST_SetHeapCheck(&FakeHeapCheck);
        g_status = -4;
        MsgSetStream(stderr);
        CheckHeap();
        std::exit(MsgCounts(0, nullptr) == 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "^!!CheckHeap1\\) - bad node in heap\n$");
}

TEST(CheckHeap, PlatformCheckReportsNothingOnAHealthyHeap) {
  fnn_test::CapturedLog log;
  CheckHeap();
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(log.Errors(), 0);
}

}  // namespace
}  // namespace fnn
