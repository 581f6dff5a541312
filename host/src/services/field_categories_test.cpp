/*
 * Checks components that a module places against the host they serve: field category sets, form
 * designer items and the schema data record store. Category sets reach the host's main interface
 * only through Reload, so the tests compare what the component holds with what is registered. The
 * record store is tried with its handlers, its listeners and an unknown schema.
 */
#include "host/services/field_categories.h"

#include <gtest/gtest.h>

#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "host/services/data_record_store.h"
#include "host/services/form_designer.h"
#include "host_context.h"
#include "main/main_interface.h"
#include "services/translations_stand_in.h"
#include "settings/global_settings.h"

namespace qx {
namespace {

constexpr const char* kSetID = "{55B9DC8F-9C2A-4108-B037-B7CD8F771C9A}";

class FieldCategoriesTest : public ::testing::Test {
 protected:
  FieldCategoriesTest() : Context(":memory:"), Module(nullptr) {
    Context.CreateOrUpgradeDatabase(true);
    // Gives the module the host's settings, main interface and schema, through which its
    // components reach the host.
    Module.SetHostServices({&Context.Settings(), &Context.MainInterface(), &Context.Schema()});
  }
  IntfPtr<IQXFieldCategorySet> Registered(const std::string& AIdentifier) {
    return Context.MainInterface().Get_FieldCategorySet(AIdentifier);
  }
  THostContext Context;
  // Declared after Context and so destroyed before it, while the services it was given still
  // exist.
  TPluginBaseDataModule Module;
};

TEST_F(FieldCategoriesTest, ReloadRegistersTheCategoriesAsTheyAreThenAndTheComponentTakesThemAlong) {
  // Made with new because the test deletes it itself at the end, to see its set leave the host.
  auto* categories = new TQXFieldCategories(&Module, &Module);
  categories->SetIdentifierText(kSetID);
  categories->SetCaption("Artikelfelder Auftrag");
  // The two additions inside the bracket count as a single change. Setting the identifier and the
  // caption before it does not count.
  categories->BeginUpdate();
  categories->AddCategory("{74CBBA9B-E868-4B14-9C10-BAF7A639BEE7}", "Angebot", true);
  categories->AddCategory("{D76ECB71-1C0C-44B8-AE6A-CBB7943AC8B6}", "Auftrag", true);
  categories->EndUpdate();
  EXPECT_EQ(categories->ChangeCount(), 1);
  // Filling the component registers nothing yet; that takes the Reload below.
  EXPECT_FALSE(Registered(kSetID));

  categories->Reload();
  // The identifier is written in lower case here and in upper case at registration, so the look-up
  // must ignore case.
  IntfPtr<IQXFieldCategorySet> set = Registered("{55b9dc8f-9c2a-4108-b037-b7cd8f771c9a}");
  ASSERT_TRUE(set);
  IntfPtr<IQXFieldCategoryList> list = set->Get_Categories();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Get_Count(), 2);
  EXPECT_EQ(list->IndexOf("{D76ECB71-1C0C-44B8-AE6A-CBB7943AC8B6}"), 1);
  EXPECT_EQ(list->IndexOf("{00000000-0000-0000-0000-000000000000}"), -1);
  EXPECT_EQ(list->Get_Category(1)->Get_Caption(), "Auftrag");
  // Index 2 is one past the end and gives null rather than an error.
  EXPECT_FALSE(list->Get_Category(2));
  ASSERT_TRUE(list->Get_FallbackCategory());
  EXPECT_EQ(list->Get_FallbackCategory()->Get_Identifier(), "");

  categories->ClearCategories();
  // The registered set is a snapshot, so clearing the component leaves its two categories in
  // place.
  EXPECT_EQ(Registered(kSetID)->Get_Categories()->Get_Count(), 2);  // until the next reload
  categories->Reload();
  // After a reload without categories the set itself is still registered, but its list is null.
  EXPECT_FALSE(Registered(kSetID)->Get_Categories());
  EXPECT_EQ(categories->ReloadCount(), 2);

  delete categories;
  EXPECT_FALSE(Registered(kSetID));
}

TEST_F(FieldCategoriesTest, ASetWithoutIdentifierIsNotRegisteredAndALaterSetOfTheSameIdentifierStays) {
  TQXFieldCategories unnamed(&Module, &Module);
  unnamed.AddCategory("x", "X", true);
  unnamed.Reload();
  EXPECT_FALSE(Registered(""));

  // On the heap so that it can be deleted while the second set, registered later under the same
  // identifier, is still in use.
  auto* first = new TQXFieldCategories(&Module, &Module);
  first->SetIdentifier(TGUID::FromString(kSetID));
  EXPECT_EQ(first->IdentifierText(), kSetID);
  first->Reload();
  TQXFieldCategories second(&Module, &Module);
  second.SetIdentifierText(kSetID);
  second.Reload();
  IntfPtr<IQXFieldCategorySet> seconds = Registered(kSetID);
  // The destructor may withdraw only the set that its own component registered. Removing by
  // identifier alone would take the second one away.
  delete first;
  EXPECT_EQ(Registered(kSetID), seconds);
}

TEST_F(FieldCategoriesTest, FormDesignerItemsAndTheDataRecordStoreServeTheirModule) {
  TQXFormDesignerClient designer(&Module, &Module);
  EXPECT_EQ(designer.AddItem("SH55B9DC8F-9C2A-4108-B037-B7CD8F771C9A"), 0);
  designer.ClearItems();
  EXPECT_TRUE(designer.Items().empty());

  TQXSchemaDataRecordStore store(nullptr, &Module);
  store.SetSchemaName("sales_positions");
  // The schema spells the name in lower case, so this look-up also covers the comparison without
  // case.
  const int32_t descr = store.GetFieldIndex("DESCR");
  ASSERT_GE(descr, 0);
  EXPECT_EQ(store.GetFieldName(descr), "descr");
  EXPECT_EQ(store.GetFieldIndex("@number_circle_counter_value"), -1);
  // No handler is set yet, and the store then answers Null.
  EXPECT_TRUE(store.GetValue(descr).IsNull());
  // Answers a field's own name as its value, so the listener below records "descr" when it reads
  // the changed field.
  store.SetOnGetValue([](TQXSchemaDataRecordStore* S, int32_t I) { return Variant(S->GetFieldName(I)); });
  std::vector<std::string> heard;
  const int32_t handle = store.AddListener(
      [&](TQXSchemaDataRecordStore* S, int32_t, int32_t I) { heard.push_back(VarToStr(S->GetValue(I))); });
  store.DoNotifyFieldsChanged(0, descr);
  store.RemoveListener(handle);
  // Sent after the removal, so it must not add a second entry to the list.
  store.DoNotifyFieldsChanged(0, descr);
  EXPECT_EQ(heard, std::vector<std::string>{"descr"});

  // Accepted without complaint; the exception comes from the field query that has to load the
  // schema.
  store.SetSchemaName("no_such_table");
  EXPECT_THROW(store.GetFieldIndex("descr"), Exception);
}

}  // namespace
}  // namespace qx
