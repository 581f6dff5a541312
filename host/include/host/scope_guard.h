#pragma once

#include <cstdint>
#include <exception>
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

// Runs AClose, the closing step of a scope that may fail (a bracket's end, which can recalculate or
// replay queued changes). Its error is passed on unless the scope is already being left by another
// one, counted by AExceptionsAtOpen (std::uncaught_exceptions() when the scope opened); then it is
// dropped, since a second exception in flight would end the program.
template <class F>
void RunClosingStep(int AExceptionsAtOpen, F&& AClose) {
  if (std::uncaught_exceptions() > AExceptionsAtOpen) {
    try {
      AClose();
    } catch (...) {
    }
    return;
  }
  AClose();
}

// TScopeExit for a step that may throw: runs it when the scope ends, through RunClosingStep. The
// destructor passes the step's error on, so the guard must not be a member of an object whose
// destructor must not throw.
//   TClosingStep end([&] { batch->Do_EndPublish(); });
template <class F>
class [[nodiscard]] TClosingStep {
 public:
  explicit TClosingStep(F AStep) : FStep(std::move(AStep)) {}
  ~TClosingStep() noexcept(false) { RunClosingStep(FExceptions, FStep); }
  TClosingStep(const TClosingStep&) = delete;
  TClosingStep& operator=(const TClosingStep&) = delete;

 private:
  F FStep;
  int FExceptions = std::uncaught_exceptions();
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
