/*
 * Runs displays against no stream or a temporary file, then checks both the kept records and the
 * text written. Most tests share run_job, which opens a display, steps through it, closes it and
 * tries one step too many. They cover the record limits, the output of each mode, nested displays
 * sharing one bar line, and switching quiet on and off.
 */
#include "main/progress_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace qx {
namespace {

// Lets unique_ptr close the temporary file at the end of a test, also when an ASSERT leaves early.
// unique_ptr skips the deleter for a null pointer, so fclose never gets one here.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the whole stream from its start. The flush comes first so that buffered output reaches the
// file, and the rewind is needed because the display left the position at the end.
std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

void run_job(TProgressDisplay& display) {
  int handle = display.Open("Rechnungen erstellen");
  for (int i = 1; i <= 3; ++i) display.Step(handle, i, 3, "Rechnung " + std::to_string(i));
  display.Close(handle);
  // The display is closed by now, so Step must neither record nor print this; the tests look for
  // three steps and for the absence of this text.
  display.Step(handle, 4, 3, "after close");
}

TEST(TProgressDisplay, RecordsDisplaysAndTheirSteps) {
  TProgressDisplay display(nullptr, TProgressDisplay::pmQuiet);
  run_job(display);
  int second = display.Open("");
  display.Step(second, 7, 5, "");

  auto records = display.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Title, "Rechnungen erstellen");
  EXPECT_TRUE(records[0].Closed);
  ASSERT_EQ(records[0].Steps.size(), 3u);
  EXPECT_EQ(records[0].Steps[2].Position, 3);
  EXPECT_EQ(records[0].Steps[2].Count, 3);
  EXPECT_EQ(records[0].Steps[2].Text, "Rechnung 3");
  EXPECT_FALSE(records[1].Closed);
  EXPECT_NE(records[1].Handle, records[0].Handle);
  EXPECT_EQ(records[1].Steps.at(0).Position, 5);  // clamped to the count
  EXPECT_EQ(display.OpenCount(), 1);
  display.Close(12345);  // unknown handle: nothing happens
  EXPECT_EQ(display.OpenCount(), 1);

  // A long run of short jobs keeps the open display and the last closed ones only.
  for (size_t i = 0; i < TProgressDisplay::kClosedLimit + 5; ++i) run_job(display);
  // With the step recorded earlier, this makes 1 + 1026 steps, so the three oldest are dropped.
  // The last position is 1025, which is kStepLimit + 1.
  for (size_t i = 0; i < TProgressDisplay::kStepLimit + 2; ++i) display.Step(second, static_cast<int>(i), 9999, "");
  records = display.Records();
  // The job at the start and the 69 of the loop make 70 closed displays, of which 64 stay, plus
  // the open one. The first job's record is among those dropped, which moves the open display to
  // index 0.
  ASSERT_EQ(records.size(), TProgressDisplay::kClosedLimit + 1);
  EXPECT_EQ(records[0].Handle, second);
  EXPECT_FALSE(records[0].Closed);
  EXPECT_EQ(records[0].Steps.size(), TProgressDisplay::kStepLimit);
  EXPECT_EQ(records[0].Steps.back().Position, static_cast<int>(TProgressDisplay::kStepLimit + 1));
  EXPECT_EQ(display.OpenCount(), 1);
}

TEST(TProgressDisplay, QuietPrintsNothingLinesAndBarPrint) {
  struct Row {
    TProgressDisplay::TMode mode;
    const char* must_contain;
    bool empty;
  } rows[] = {
      {TProgressDisplay::pmQuiet, "", true},
      {TProgressDisplay::pmLines, "  2/3 Rechnung 2\n", false},
      {TProgressDisplay::pmBar, "\r[", false},
  };
  for (const auto& r : rows) {
    std::unique_ptr<std::FILE, FileCloser> f(std::tmpfile());
    ASSERT_TRUE(f);
    TProgressDisplay display(f.get(), r.mode);
    run_job(display);
    std::string out = contents(f.get());
    // The mode and the output are streamed into the message because the loop would otherwise not
    // tell which row failed.
    EXPECT_EQ(out.empty(), r.empty) << r.mode << ": " << out;
    EXPECT_NE(out.find(r.must_contain), std::string::npos) << r.mode << ": " << out;
    EXPECT_EQ(out.find("after close"), std::string::npos) << r.mode;
    EXPECT_EQ(display.Records().at(0).Steps.size(), 3u) << r.mode;
  }
}

TEST(TProgressDisplay, ADisplayOpenedInsideAnotherLeavesTheOuterBarInPlace) {
  std::unique_ptr<std::FILE, FileCloser> f(std::tmpfile());
  ASSERT_TRUE(f);
  TProgressDisplay display(f.get(), TProgressDisplay::pmBar);
  const int run = display.Open("subscription bills");
  // This step draws the outer bar before any inner job runs. The inner Close calls then find
  // another display's handle in FBarHandle and write no newline.
  display.Step(run, 0, 2, "0 bills");
  run_job(display);  // a bill helper's display inside the run
  display.Step(run, 1, 2, "3 bills");
  run_job(display);
  display.Close(run);
  const std::string out = contents(f.get());
  EXPECT_EQ(out.find("Rechnung"), std::string::npos) << out;
  // One bar line, redrawn in place and ended once.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("1/2 3 bills"), std::string::npos) << out;
  // Each inner job is still recorded.
  EXPECT_EQ(display.Records().size(), 3u);
  // Index 1 is the first inner job, since records stand in the order of opening.
  EXPECT_EQ(display.Records().at(1).Steps.size(), 3u);

  // Alone, the same job draws its own bar.
  std::unique_ptr<std::FILE, FileCloser> g(std::tmpfile());
  TProgressDisplay alone(g.get(), TProgressDisplay::pmBar);
  run_job(alone);
  EXPECT_NE(contents(g.get()).find("3/3 Rechnung 3"), std::string::npos);
}

TEST(TProgressDisplay, SetQuietSilencesAnOpenDisplay) {
  std::unique_ptr<std::FILE, FileCloser> f(std::tmpfile());
  TProgressDisplay display(f.get(), TProgressDisplay::pmLines);
  display.SetQuiet(true);
  run_job(display);
  EXPECT_EQ(contents(f.get()), "");
  display.SetQuiet(false);
  // SetQuiet(true) changes FMode alone, so the mode given to the constructor comes back.
  EXPECT_EQ(display.Mode(), TProgressDisplay::pmLines);
}

}  // namespace
}  // namespace qx
