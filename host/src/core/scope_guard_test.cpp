#include "host/scope_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qx {
namespace {

// A closing step's error reaches the caller when the scope ends normally; when the scope is left
// by an error, that error goes on and the closing one is dropped instead of ending the program.
TEST(ScopeGuard, AClosingStepsErrorIsPassedOnUnlessAnotherIsOnItsWay) {
  int closed = 0;
  auto failing_close = [&] {
    ++closed;
    throw std::runtime_error("close failed");
  };
  try {
    TClosingStep end(failing_close);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "close failed");
  }
  EXPECT_EQ(closed, 1);
  try {
    TClosingStep end(failing_close);
    throw std::logic_error("body failed");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "body failed");
  }
  EXPECT_EQ(closed, 2);
  // A scope opened while an error unwinds (a destructor's own bracket) still passes its error on.
  struct TUnwinding {
    std::string Seen;
    ~TUnwinding() {
      try {
        TClosingStep end([] { throw std::runtime_error("inner close failed"); });
      } catch (const std::runtime_error& e) {
        Seen = e.what();
      }
      EXPECT_EQ(Seen, "inner close failed");
    }
  };
  try {
    TUnwinding unwinding;
    throw std::logic_error("outer");
  } catch (const std::logic_error&) {
  }
}

TEST(ScopeGuard, AScopeExitRunsOnceUnlessCancelled) {
  int runs = 0;
  {
    TScopeExit step([&] { ++runs; });
  }
  {
    TScopeExit step([&] { ++runs; });
    step.Cancel();
  }
  try {
    TScopeExit step([&] { ++runs; });
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace qx
