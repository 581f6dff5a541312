/*
 * Publishes a component's field categories as a snapshot in the host's registry. Categories gather
 * in the component, and Reload copies them into reference-counted objects and registers these
 * under the component's identifier, so later edits show only after another Reload. Unregister,
 * which runs in each Reload and in the destructor, takes the snapshot out again as long as the
 * registry still holds that very object. BeginUpdate and EndUpdate affect the change count, not
 * what is registered.
 */
#include "host/services/field_categories.h"

#include "host/exceptions.h"
#include "host/plugin.h"
#include "host_context.h"
#include "main/main_interface.h"

namespace qx {
namespace {

// Holds its own copies of both texts, so a caller may keep it after the component has cleared its
// items or is gone.
class TFieldCategory : public TInterfacedObject<IQXFieldCategory> {
 public:
  TFieldCategory(std::string AIdentifier, std::string ACaption)
      : FIdentifier(std::move(AIdentifier)), FCaption(std::move(ACaption)) {}
  std::string Get_Identifier() override { return FIdentifier; }
  std::string Get_Caption() override { return FCaption; }

 private:
  std::string FIdentifier;
  std::string FCaption;
};

class TFieldCategoryList : public TInterfacedObject<IQXFieldCategoryList> {
 public:
  TFieldCategoryList(std::vector<IntfPtr<IQXFieldCategory>> AItems, IntfPtr<IQXFieldCategory> AFallback)
      : FItems(std::move(AItems)), FFallback(std::move(AFallback)) {}
  int32_t Get_Count() override { return static_cast<int32_t>(FItems.size()); }
  // Compares the text exactly, upper and lower case included; among duplicates the first position
  // wins.
  int32_t IndexOf(const std::string& AIdentifier) override {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i]->Get_Identifier() == AIdentifier) return static_cast<int32_t>(i);
    return -1;
  }
  // An index outside the list gives null instead of an exception: with two items, both -1 and 2
  // do.
  IntfPtr<IQXFieldCategory> Get_Category(int32_t AIndex) override {
    if (AIndex < 0 || AIndex >= Get_Count()) return nullptr;
    return FItems[static_cast<size_t>(AIndex)];
  }
  IntfPtr<IQXFieldCategory> Get_FallbackCategory() override { return FFallback; }

 private:
  std::vector<IntfPtr<IQXFieldCategory>> FItems;
  IntfPtr<IQXFieldCategory> FFallback;
};

// The set as it was when its component reloaded. Its fallback category (the set's own field
// selection, without identifier) serves records whose category is not in the list.
class TFieldCategorySet : public TInterfacedObject<IQXFieldCategorySet> {
 public:
  TFieldCategorySet(std::string AIdentifier, IntfPtr<IQXFieldCategoryList> ACategories)
      : FIdentifier(std::move(AIdentifier)), FCategories(std::move(ACategories)) {}
  std::string Get_Identifier() override { return FIdentifier; }
  IntfPtr<IQXFieldCategoryList> Get_Categories() override { return FCategories; }

 private:
  std::string FIdentifier;
  IntfPtr<IQXFieldCategoryList> FCategories;
};

// The host's registry the component's set goes to: the one of its data module's host, else the
// current host's; null when no host runs.
TMainInterface* registry_of(TPluginBaseDataModule* AModule) {
  if (AModule) {
    try {
      // A main interface of another class makes the cast null, and the search goes on to the
      // current host just as it does after an exception.
      if (auto* main = dynamic_cast<TMainInterface*>(AModule->GetMainInterface())) return main;
    } catch (const Exception&) {
      // A data module outside a host: the current host, if any, keeps the sets.
    }
  }
  THostContext* context = THostContext::TryCurrent();
  return context ? &context->MainInterface() : nullptr;
}

}  // namespace

TQXFieldCategories::TQXFieldCategories(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}

TQXFieldCategories::~TQXFieldCategories() {
  try {
    Unregister();
  } catch (...) {
    // A host that is already gone keeps no sets.
  }
}

// Drops the text, since IdentifierText would otherwise go on returning one set earlier instead of
// the new GUID.
void TQXFieldCategories::SetIdentifier(const TGUID& AIdentifier) {
  FIdentifier = AIdentifier;
  FIdentifierText.clear();
}

// A text that was set wins and is returned as written. Without one, a GUID is formatted, and a
// null GUID gives the empty text, which Reload takes as no identifier.
std::string TQXFieldCategories::IdentifierText() const {
  if (!FIdentifierText.empty() || FIdentifier.IsNull()) return FIdentifierText;
  return GUIDToString(FIdentifier);
}

// Text that is not a GUID still serves as the identifier; just the GUID form falls back to null.
void TQXFieldCategories::SetIdentifierText(const std::string& AIdentifier) {
  FIdentifierText = AIdentifier;
  if (!TryStringToGUID(AIdentifier, FIdentifier)) FIdentifier = TGUID{};
}

void TQXFieldCategories::BeginUpdate() { ++FUpdateCount; }

// A call without a matching BeginUpdate is ignored. The outermost one counts a single change for
// the whole bracket, even if nothing was edited inside it.
void TQXFieldCategories::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) ++FChangeCount;
}

void TQXFieldCategories::ClearCategories() {
  FCategories.clear();
  if (FUpdateCount == 0) ++FChangeCount;
}

int32_t TQXFieldCategories::AddCategory(const std::string& AIdentifier, const std::string& ATitle,
                                        bool AAutoFieldGroups) {
  FCategories.push_back({AIdentifier, ATitle, AAutoFieldGroups});
  if (FUpdateCount == 0) ++FChangeCount;
  return static_cast<int32_t>(FCategories.size()) - 1;
}

void TQXFieldCategories::Reload() {
  ++FReloadCount;
  // Withdrawn before the early returns, so a component whose identifier has been emptied leaves no
  // stale set behind.
  Unregister();
  const std::string identifier = IdentifierText();
  if (identifier.empty()) return;
  TMainInterface* registry = registry_of(PluginModule());
  if (!registry) return;
  std::vector<IntfPtr<IQXFieldCategory>> items;
  if (FCategoriesEnabled)
    for (const TQXFieldCategoryItem& c : FCategories) items.emplace_back(new TFieldCategory(c.Identifier, c.Title));
  IntfPtr<IQXFieldCategoryList> list;
  // With no categories, or with them disabled, the set is still registered but its list is null,
  // and the fallback category is missing along with it. Users of a set have to test Get_Categories
  // first.
  if (!items.empty())
    list = IntfPtr<IQXFieldCategoryList>(
        new TFieldCategoryList(std::move(items), IntfPtr<IQXFieldCategory>(new TFieldCategory({}, FCaption))));
  IntfPtr<IQXFieldCategorySet> set(new TFieldCategorySet(identifier, std::move(list)));
  registry->RegisterFieldCategorySet(set);
  FRegistered = set;
  // Kept apart from the current identifier, which may change before this set is withdrawn.
  FRegisteredIdentifier = identifier;
}

void TQXFieldCategories::Unregister() {
  if (!FRegistered) return;
  // The local reference keeps the set alive for the comparison below, while the member is already
  // empty should a registry call throw.
  IntfPtr<IQXFieldCategorySet> registered = std::move(FRegistered);
  FRegistered = nullptr;
  TMainInterface* registry = registry_of(PluginModule());
  // Another component may have registered a set under the same identifier since; that one stays.
  if (registry && registry->Get_FieldCategorySet(FRegisteredIdentifier) == registered)
    registry->UnregisterFieldCategorySet(FRegisteredIdentifier);
}

}  // namespace qx
