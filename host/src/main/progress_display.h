#pragma once

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/export.h"

namespace qx {

// The host's progress display. It draws on standard error (or the given stream): a bar that is
// redrawn in place when the stream is a terminal, nothing otherwise (a job's own output says what
// it did, line by line) or when quiet; one plain line per step on a stream given in pmLines. Only
// one bar fits a terminal line: while a display is open, one opened inside it (the bill helper's
// display of each bill of a bill run) is recorded but not drawn as a bar, so the outer bar stays
// in place. Every
// display opened and every step shown is also recorded, so tests can check what a long job reported: the open displays
// and the last kClosedLimit closed ones, each with its last kStepLimit steps, so that a long run of short jobs (a bill
// run) does not grow. Displays are identified by the handle Open answers; closing an unknown or already closed handle
// does nothing.
class QXHOST_API TProgressDisplay {
 public:
  enum TMode { pmQuiet, pmLines, pmBar };
  static constexpr size_t kClosedLimit = 64;
  static constexpr size_t kStepLimit = 1024;

  struct TStep {
    int Position = 0;
    int Count = 0;
    std::string Text;
  };
  struct TRecord {
    int Handle = 0;
    std::string Title;
    std::vector<TStep> Steps;  // the last kStepLimit
    bool Closed = false;
  };

  // Draws on standard error: a bar when it is a terminal; nothing otherwise or when AQuiet.
  explicit TProgressDisplay(bool AQuiet = false);
  // Draws on AStream in AMode (the stream stays the caller's).
  TProgressDisplay(std::FILE* AStream, TMode AMode);

  TMode Mode() const { return FMode; }
  void SetQuiet(bool AQuiet);
  // The display is always available; kept for callers that ask first.
  bool Available() const { return true; }

  // Opens a display titled ATitle (may be empty) and answers its handle (> 0).
  int Open(const std::string& ATitle);
  // Shows step APosition of ACount with AText; APosition is clamped to 0..ACount.
  void Step(int AHandle, int APosition, int ACount, const std::string& AText);
  void Close(int AHandle);

  // What was shown so far (as far as it is kept), in the order the displays were opened.
  std::vector<TRecord> Records() const;
  // The displays opened and not closed yet.
  int OpenCount() const;
  void ClearRecords();

 private:
  TRecord* Find(int AHandle);
  void Draw(const TRecord& ARecord, const TStep& AStep);
  void EndBar();
  mutable std::mutex FLock;
  std::FILE* FStream;
  TMode FMode;
  TMode FDrawMode;
  std::deque<TRecord> FRecords;
  size_t FClosedCount = 0;
  int FNextHandle = 1;
  bool FBarDrawn = false;
  // The display whose bar is on the terminal line (0: none); the outermost one open in pmBar.
  int FBarHandle = 0;
};

}  // namespace qx
