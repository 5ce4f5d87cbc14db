// Debug switches, the two shared slots and the heap check. Relaxed atomics: no
// locks, no ordering, but no data race either.
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>

#include <fnn/diag.hpp>

#include "diag/debug_internal.hpp"
#include "platform/platform.hpp"

namespace fnn {

namespace {

std::atomic<std::uint32_t> g_debug_bits{0};
std::atomic<void*> g_user_data{nullptr};
std::atomic<std::int32_t> g_user_int{0};
std::atomic<std::int32_t> g_heap_checks{0};
std::atomic<HeapCheckFunction> g_heap_check{nullptr};

// The text as atoi reads it: leading white space, an optional sign, decimal digits;
// anything after them is ignored and a text without digits is 0. Values beyond the
// 32-bit range are clamped to it.
std::int32_t AtoiClamped(const char* text) {
  if (text == nullptr) return 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::uint32_t GetDebugBits() { return g_debug_bits.load(std::memory_order_relaxed); }

std::uint32_t SetDebugBits(std::uint32_t bits) {
  return g_debug_bits.exchange(bits, std::memory_order_relaxed);
}

void SetDebugBit(std::int32_t n) {
  if (n < 0) return;
  g_debug_bits.fetch_or(std::uint32_t{1} << (n % 32), std::memory_order_relaxed);
}

bool TestDebugBit(std::int32_t n) {
  if (n < 0) return false;
  return (GetDebugBits() >> (n % 32)) & 1u;
}

void SetDebugBitsFromList(std::int32_t count, const char* const* list) {
  std::uint32_t bits = 0;
  for (std::int32_t i = 0; list != nullptr && i < count; ++i) {
    std::int32_t v = AtoiClamped(list[i]);
    if (v >= 0) bits |= std::uint32_t{1} << (v % 32);
  }
  g_debug_bits.store(bits, std::memory_order_relaxed);
}

void SetUserData(void* data) { g_user_data.store(data, std::memory_order_relaxed); }

void* GetUserData() { return g_user_data.load(std::memory_order_relaxed); }

std::int32_t SetUserInt(std::int32_t value) {
  return g_user_int.exchange(value, std::memory_order_relaxed);
}

std::int32_t GetUserInt() { return g_user_int.load(std::memory_order_relaxed); }

void CheckHeap() {
  std::int32_t call = g_heap_checks.fetch_add(1, std::memory_order_relaxed) + 1;
  HeapCheckFunction check = g_heap_check.load(std::memory_order_relaxed);
  int status = check ? check() : platform::HeapCheck();
  switch (status) {
    case -1:  // empty heap
    case -2:  // consistent heap
      break;
    case -3:
      MsgPrint(3, "CheckHeap%d) - bad start of heap\n", call);
      break;
    case -4:
      MsgPrint(3, "CheckHeap%d) - bad node in heap\n", call);
      break;
    default:
      MsgPrint(3, "CheckHeap%d) - bad status %d\n", call, status);
      break;
  }
}

HeapCheckFunction TEST_SetHeapCheck(HeapCheckFunction check) {
  return g_heap_check.exchange(check, std::memory_order_relaxed);
}

}  // namespace fnn
