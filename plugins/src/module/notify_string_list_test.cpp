/*
 * Checks the string list through its public methods: comma text in both directions, the change
 * reports a handler receives, and access with a bad index. Each test builds its own lists, so no
 * state passes between them.
 */
#include "module/notify_string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/exceptions.h"

namespace qx {
namespace {

TEST(NotifyStringList, CommaTextRoundTrips) {
  struct Row {
    std::vector<std::string> Items;
    std::string Text;
  };
  // Each row is used in both directions, so Text must be exactly what CommaText writes. A text
  // with a blank after a comma would read back correctly but fail the first check.
  const Row rows[] = {
      {{}, ""},
      {{"title"}, "title"},
      {{"title", "salesnumber", "extref"}, "title,salesnumber,extref"},
      {{"two words", "a,b", "say \"hi\"", ""}, "\"two words\",\"a,b\",\"say \"\"hi\"\"\",\"\""},
  };
  for (const Row& row : rows) {
    TNotifyStringList list;
    list.Assign(row.Items);
    EXPECT_EQ(list.CommaText(), row.Text);
    TNotifyStringList back;
    back.SetCommaText(row.Text);
    EXPECT_EQ(back.Items(), row.Items) << "comma text: " << row.Text;
  }
}

TEST(NotifyStringList, ReadingCommaTextSplitsAtBlanksOutsideQuotes) {
  TNotifyStringList list;
  list.SetCommaText(" title , salesnumber extref,\"with blank\"");
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"title", "salesnumber", "extref", "with blank"}));
}

TEST(NotifyStringList, ReportsEveryChangeAndOnceForAnUpdateBracket) {
  TNotifyStringList list;
  std::vector<std::string> seen;
  // The text is taken at the moment of the report, so seen proves both the number of calls and
  // that the handler runs after the list has changed.
  list.SetOnChange([&](TNotifyStringList& Sender) { seen.push_back(Sender.CommaText()); });
  list.Add("a");
  list.Add("b");
  list.Delete(0);
  list.Clear();
  list.Clear();  // already empty: no change
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a,b", "b", ""}));

  seen.clear();
  list.BeginUpdate();
  list.Add("x");
  list.Add("y");
  EXPECT_TRUE(seen.empty());
  list.EndUpdate();
  EXPECT_EQ(seen, (std::vector<std::string>{"x,y"}));

  // A bracket in which nothing changed must not report.
  seen.clear();
  list.BeginUpdate();
  list.EndUpdate();
  EXPECT_TRUE(seen.empty());
}

TEST(NotifyStringList, BadIndexRaisesAndKeepsTheList) {
  TNotifyStringList list;
  list.Add("a");
  EXPECT_THROW(list.Delete(1), EListError);
  EXPECT_THROW(list.Strings(-1), EListError);
  EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace qx
