/*
 * Keeps a record of each opened display and its steps, and draws steps on the stream as plain
 * lines or as one bar redrawn in place. Open hands out a handle, Step stores the clamped step and
 * passes it to Draw, and Close ends the bar and trims old closed records. The public methods
 * defined here take FLock, which is not recursive, so Find, Draw and EndBar rely on the caller
 * holding it.
 */
#include "main/progress_display.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace qx {

namespace {

constexpr int kBarWidth = 30;

}  // namespace

// FDrawMode keeps the mode chosen from the terminal check, before AQuiet is applied, so
// SetQuiet(false) can return to it. Off a terminal it is pmQuiet, and SetQuiet(false) then changes
// nothing.
TProgressDisplay::TProgressDisplay(bool AQuiet)
    : FStream(stderr), FMode(isatty(fileno(stderr)) ? pmBar : pmQuiet), FDrawMode(FMode) {
  if (AQuiet) FMode = pmQuiet;
}

// Starting in pmQuiet still needs a mode to return to: SetQuiet(false) then switches to pmLines.
TProgressDisplay::TProgressDisplay(std::FILE* AStream, TMode AMode)
    : FStream(AStream), FMode(AMode), FDrawMode(AMode == pmQuiet ? pmLines : AMode) {}

void TProgressDisplay::SetQuiet(bool AQuiet) {
  std::lock_guard lock(FLock);
  if (AQuiet) EndBar();
  FMode = AQuiet ? pmQuiet : FDrawMode;
}

int TProgressDisplay::Open(const std::string& ATitle) {
  std::lock_guard lock(FLock);
  TRecord record;
  record.Handle = FNextHandle++;
  record.Title = ATitle;
  FRecords.push_back(record);
  if (FMode == pmLines && !ATitle.empty() && FStream) {
    std::fprintf(FStream, "%s\n", ATitle.c_str());
    std::fflush(FStream);
  }
  return record.Handle;
}

void TProgressDisplay::Step(int AHandle, int APosition, int ACount, const std::string& AText) {
  std::lock_guard lock(FLock);
  TRecord* record = Find(AHandle);
  if (!record || record->Closed) return;
  // std::clamp needs its lower bound not above the upper one, hence the count is raised to 0
  // first. Step 7 of 5 becomes 5 of 5, and a count of -1 gives 0 of 0.
  TStep step{std::clamp(APosition, 0, std::max(ACount, 0)), std::max(ACount, 0), AText};
  if (record->Steps.size() >= kStepLimit) record->Steps.erase(record->Steps.begin());
  record->Steps.push_back(step);
  Draw(*record, step);
}

void TProgressDisplay::Close(int AHandle) {
  std::lock_guard lock(FLock);
  TRecord* record = Find(AHandle);
  if (!record || record->Closed) return;
  record->Closed = true;
  // A display opened inside the one drawn leaves its bar where it is.
  if (FBarHandle == 0 || FBarHandle == AHandle) EndBar();
  // Forget the oldest closed displays beyond the limit.
  if (++FClosedCount > kClosedLimit) {
    // Oldest goes by opening order, not closing order. One erase is enough, as each Close adds one
    // closed record. The record pointer from Find must not be used after this.
    auto oldest = std::find_if(FRecords.begin(), FRecords.end(), [](const TRecord& r) { return r.Closed; });
    FRecords.erase(oldest);
    --FClosedCount;
  }
}

std::vector<TProgressDisplay::TRecord> TProgressDisplay::Records() const {
  std::lock_guard lock(FLock);
  return {FRecords.begin(), FRecords.end()};
}

int TProgressDisplay::OpenCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(std::count_if(FRecords.begin(), FRecords.end(), [](const TRecord& r) { return !r.Closed; }));
}

void TProgressDisplay::ClearRecords() {
  std::lock_guard lock(FLock);
  // Open displays are forgotten too, so later steps on their handles are ignored. FNextHandle
  // keeps counting, so an old handle cannot match a new display.
  FRecords.clear();
  FClosedCount = 0;
}

TProgressDisplay::TRecord* TProgressDisplay::Find(int AHandle) {
  // Newest first: the display stepped is nearly always one of the last opened.
  for (auto r = FRecords.rbegin(); r != FRecords.rend(); ++r)
    if (r->Handle == AHandle) return &*r;
  return nullptr;
}

void TProgressDisplay::Draw(const TRecord& ARecord, const TStep& AStep) {
  if (FMode == pmQuiet || !FStream) return;
  const std::string& label = AStep.Text.empty() ? ARecord.Title : AStep.Text;
  if (FMode == pmLines) {
    std::fprintf(FStream, "  %d/%d%s%s\n", AStep.Position, AStep.Count, label.empty() ? "" : " ", label.c_str());
  } else {
    // The bar belongs to the outermost display still open.
    auto outermost = std::find_if(FRecords.begin(), FRecords.end(), [](const TRecord& r) { return !r.Closed; });
    if (outermost == FRecords.end() || outermost->Handle != ARecord.Handle) return;
    FBarHandle = ARecord.Handle;
    // Multiplying in 64 bits avoids overflow with large positions. Step 1 of 3 gives 1 * 30 / 3 =
    // 10 marks and 33 percent. As Step keeps the position within the count, filled stays within
    // 0..kBarWidth and the padding below is never negative.
    int filled = AStep.Count > 0 ? static_cast<int>(int64_t{AStep.Position} * kBarWidth / AStep.Count) : 0;
    int percent = AStep.Count > 0 ? static_cast<int>(int64_t{AStep.Position} * 100 / AStep.Count) : 0;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '-');
    // "\033[K" clears what a longer earlier line left behind.
    std::fprintf(FStream, "\r[%s] %3d%% %d/%d %s\033[K", bar.c_str(), percent, AStep.Position, AStep.Count,
                 label.c_str());
    FBarDrawn = true;
  }
  std::fflush(FStream);
}

void TProgressDisplay::EndBar() {
  if (FBarDrawn && FStream) {
    std::fprintf(FStream, "\n");
    std::fflush(FStream);
  }
  FBarDrawn = false;
  FBarHandle = 0;
}

}  // namespace qx
