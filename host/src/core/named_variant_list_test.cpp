/*
 * Tests the named list directly, then through its interface view, then the sorted integer list and
 * the text and value handles. The view tests write through the interface and read the underlying
 * list back, which shows that both work on the same entries. Some views borrow a local list and
 * one owns a heap list, so both ownership modes are run.
 */
#include "host/named_variant_list.h"

#include <gtest/gtest.h>

#include "host/exceptions.h"

namespace qx {
namespace {

TEST(TNamedVariantList, SetByNameAddsWhenAbsentAndMatchesAnyCase) {
  TNamedVariantList list;
  list.Add(Variant(1), "Amount");
  // An unnamed entry takes up index 1, so "Title" below lands at index 2.
  list.Add(Variant("x"));
  list.SetValueByName("AMOUNT", Variant(2));
  list.SetValueByName("Title", Variant("t"));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Value(0), Variant(2));
  // Setting by "AMOUNT" changed the value but kept the spelling first given.
  EXPECT_EQ(list.Name(0), "Amount");
  EXPECT_EQ(list.IndexOf("title"), 2);
  EXPECT_EQ(list.IndexOf("missing"), -1);
  EXPECT_EQ(list.IndexOf(""), -1);
  EXPECT_TRUE(list.ValueByName("missing").IsEmpty());
  EXPECT_EQ(list.ValueByName("tItLe"), Variant("t"));
  list.Delete(1);
  // Deleting index 1 moves the later entry down from 2 to 1.
  EXPECT_EQ(list.Name(1), "Title");
}

TEST(TNamedVariantList, IndexOutOfRangeRaisesAndKeepsTheList) {
  TNamedVariantList list;
  list.Add(Variant(1), "a");
  EXPECT_THROW(list.Value(1), EListError);
  EXPECT_THROW(list.Name(-1), EListError);
  EXPECT_THROW(list.SetValue(5, Variant(2)), EListError);
  EXPECT_THROW(list.Delete(1), EListError);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Value(0), Variant(1));
}

TEST(TNamedVariantListData, ViewWritesIntoTheListItDoesNotOwn) {
  TNamedVariantList list;
  list.Add(Variant(10), "id");
  {
    // The view borrows the list, so releasing it at the end of the block must leave the list
    // usable.
    auto view = IntfPtr<INamedVariantListData>(new TNamedVariantListData(&list, false));
    view->Set_ValueByNameStr("Name", VarToVariantData(Variant("n")));
    view->Set_ValueByName(StrToStringData("ID"), VarToVariantData(Variant(11)));
    EXPECT_EQ(view->Get_Count(), 2);
    EXPECT_EQ(StringDataToStr(view->Get_Name(1)), "Name");
    // Through the view, a read past the end gives empty text or Null where the list itself would
    // raise.
    EXPECT_EQ(StringDataToStr(view->Get_Name(7)), "");
    EXPECT_TRUE(VariantDataToVariant(view->Get_Value(7)).IsNull());
    EXPECT_EQ(VariantDataToIntDef(view->Get_ValueByName(StrToStringData("id")), -1), 11);
    // The stored value is the integer 11; the search matches it from text.
    EXPECT_EQ(view->Get_IndexOfValue(VarToVariantData(Variant("11"))), 0);
    EXPECT_EQ(view->Get_IndexOfValue(VarToVariantData(Variant("zz"))), -1);
    // An ignored write: the count on the next line must not grow.
    view->Set_Value(9, VarToVariantData(Variant(1)));
    EXPECT_EQ(view->Get_Count(), 2);
    EXPECT_THROW(view->Get_AsByteArray(), Exception);
    EXPECT_THROW(view->Set_AsByteArray("x"), Exception);
  }
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Value(0), Variant(11));
  EXPECT_EQ(list.ValueByName("name"), Variant("n"));
}

TEST(TNamedVariantListData, AssignReplacesAndAssignFromMergesByName) {
  auto* source_list = new TNamedVariantList;
  source_list->Add(Variant(1), "a");
  source_list->Add(Variant(2), "b");
  // This view owns source_list and deletes it, so the test has no delete of its own.
  auto source = IntfPtr<INamedVariantListData>(new TNamedVariantListData(source_list, true));

  TNamedVariantList target;
  target.Add(Variant(9), "B");
  target.Add(Variant(8), "c");
  TNamedVariantListData* view = new TNamedVariantListData(&target, false);
  // Takes the counted reference that keeps view alive. It is declared after target and therefore
  // goes first, while the borrowed list still exists.
  auto keep = IntfPtr<INamedVariantListData>(view);

  // From B=9, c=8 and the source a=1, b=2: "a" is appended at index 2, "b" overwrites B at index
  // 0, and c stays.
  view->Do_AssignFrom(source.get());
  ASSERT_EQ(target.Count(), 3);
  EXPECT_EQ(target.Value(0), Variant(2));
  EXPECT_EQ(target.Name(2), "a");

  view->Do_Assign(source.get());
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.Name(0), "a");
  // Assigning a view to itself must keep the entries.
  view->Do_Assign(view);
  EXPECT_EQ(target.Count(), 2);
  view->Do_Clear();
  EXPECT_EQ(target.Count(), 0);
}

TEST(TSortedIntegerList, KeepsDistinctValuesSorted) {
  auto list = IntfPtr<IIntegerListData>(new TSortedIntegerList);
  // Unsorted input with repeats: five values go in and three remain.
  for (int64_t v : {9, 1, 5, 9, 1}) list->Add(v);
  EXPECT_EQ(list->Get_Count(), 3);
  EXPECT_EQ(StringDataToStr(list->Get_Text()), "1,5,9");
  EXPECT_EQ(list->IndexOf(5), 1);
  EXPECT_EQ(list->IndexOf(6), -1);
  EXPECT_EQ(list->Get_Item(2), 9);
  EXPECT_THROW(list->Get_Item(3), EListError);
  list->Clear();
  EXPECT_EQ(StringDataToStr(list->Get_Text()), "");
}

TEST(StringData, CompareAndConvert) {
  struct Case {
    const char* a;
    const char* b;
    // Exactly -1, 0 or 1, since the result is compared for equality and negated for the swapped
    // operands.
    int sign;
  } cases[] = {{"abc", "abc", 0}, {"abc", "abd", -1}, {"b", "a", 1}, {"ab", "abc", -1}, {"", nullptr, 0}};
  for (const auto& c : cases) {
    TStringData a = StrToStringData(c.a);
    // A null pointer in the table stands for a null handle, which must compare equal to empty
    // text.
    TStringData b = c.b ? StrToStringData(c.b) : TStringData();
    EXPECT_EQ(StringDataCompare(a, b), c.sign) << c.a;
    EXPECT_EQ(StringDataCompare(b, a), -c.sign) << c.a;
  }
  // The explicit length keeps the zero byte inside the string; a plain literal would stop at "a".
  TStringData text = StrToStringData(std::string("a\0b", 3));
  EXPECT_EQ(text->Get_Length(), 3u);
  EXPECT_EQ(StringDataToStr(text).size(), 3u);
  EXPECT_EQ(StringDataToStr(TStringData()), "");
  EXPECT_TRUE(VariantDataToVariant(TVariantData()).IsEmpty());
  // Null has no integer value, so the default comes back.
  EXPECT_EQ(VariantDataToIntDef(VarToVariantData(Variant::Null()), -1), -1);
  EXPECT_TRUE(Supports<IStringData>(text));
  EXPECT_FALSE(Supports<IVariantData>(text));
}

}  // namespace
}  // namespace qx
