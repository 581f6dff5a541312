#pragma once

#include <cstdint>
#include <utility>

namespace qx {

// Runs AStep when the scope ends, also on an early return or when an exception passes through:
// the "finally" step of a scope that has no bracket class of its own (a flag to clear, a value to
// give back, a statement to reset). The step must not throw. Cancel() leaves it out.
//   TScopeExit reset([&] { FInsertPositionIndex = -1; });
template <class F>
class [[nodiscard]] TScopeExit {
 public:
  explicit TScopeExit(F AStep) : FStep(std::move(AStep)) {}
  ~TScopeExit() {
    if (FActive) FStep();
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  void Cancel() { FActive = false; }

 private:
  F FStep;
  bool FActive = true;
};

// Raises a counter for the length of a scope (re-entrancy and suppression counts).
struct [[nodiscard]] TCountGuard {
  explicit TCountGuard(int32_t& ACount) : Count(ACount) { ++Count; }
  ~TCountGuard() { --Count; }
  TCountGuard(const TCountGuard&) = delete;
  TCountGuard& operator=(const TCountGuard&) = delete;
  int32_t& Count;
};

}  // namespace qx
