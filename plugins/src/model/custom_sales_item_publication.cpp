// What a sales item publishes to other plug-ins: its workload type UIDs and, at the end of a save,
// its workload and liquidity-forecast sources.

#include <exception>
#include <functional>

#include "host/scope_guard.h"
#include "host/services/liquidity_forecast.h"
#include "host/services/workload.h"
#include "model/custom_sales_item.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

// The list is built on first use. It is filled before the change handler is attached, so the first
// load cannot write back to the field. After that, every edit through the returned reference is
// stored as the list's whole text.
TSalesStringList& TCustomSalesItem::WorkLoadCalcTypeUIDList() {
  if (!FWorkLoadCalcTypeUIDList) {
    FWorkLoadCalcTypeUIDList = std::make_unique<TSalesStringList>();
    ReloadWorkLoadUIDList();
    FWorkLoadCalcTypeUIDList->SetOnChange([this] {
      if (FWorkLoadTypeUIDListLock == 0) Field(sf::kWorkLoadTypeUIDs)->SetAsString(FWorkLoadCalcTypeUIDList->Text());
    });
  }
  return *FWorkLoadCalcTypeUIDList;
}

// Returns early while no list exists, because the first access loads the current field text
// anyway. The lock is a counter and is released on the exception path too. If it stayed raised,
// later edits to the list would no longer reach the field.
void TCustomSalesItem::ReloadWorkLoadUIDList() {
  if (!FWorkLoadCalcTypeUIDList) return;
  ++FWorkLoadTypeUIDListLock;
  try {
    FWorkLoadCalcTypeUIDList->SetText(Field(sf::kWorkLoadTypeUIDs)->AsString());
  } catch (...) {
    --FWorkLoadTypeUIDListLock;
    throw;
  }
  --FWorkLoadTypeUIDListLock;
}

bool TCustomSalesItem::HasWorkLoadUIDs() { return !Field(sf::kWorkLoadTypeUIDs)->AsString().empty(); }

// An index outside the list yields an empty TStringData instead of an error, so a caller can pass
// 0 or 5 to a list of two without checking first.
TStringData TCustomSalesItem::Get_UID(int32_t AIndex) {
  TSalesStringList& list = WorkLoadCalcTypeUIDList();
  return AIndex >= 0 && AIndex < list.Count() ? StrToStringData(list.Strings(AIndex)) : TStringData();
}

TStringData TCustomSalesItem::Get_CalcTypeUID() {
  return StrToStringData(Field(sf::kLiqForecastCalcTypeUID)->AsString());
}

namespace {

// Calls AFunc on every sales item of the tree in pre-order; an item for which ASource is false is
// skipped together with its subtree.
template <class FSource, class F>
void for_each_source(TCustomPersistentObject* ANode, FSource&& ASource, F&& AFunc) {
  TCustomSalesItem* item = AsSalesItem(ANode);
  if (!item || !ASource(item)) return;
  AFunc(item);
  for (int32_t i = 0; i < ANode->Childs().Count(); ++i) for_each_source(ANode->GetChild(i), ASource, AFunc);
}

}  // namespace

// Only an unowned source with a storage and an available plug-in publishes, so owned items reach
// the batch solely through the walk from their root.
void TCustomSalesItem::PublishWorkLoadSources() {
  if (IsSaveing() || Owner() || !IsWorkLoadSource()) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage) return;
  IntfPtr<IExtFuncPluginWorkLoad> plugin = storage->WorkLoadPlugin()->GetWorkLoad();
  if (!plugin) return;
  TNamedVariantList keys;
  keys.Add(Variant(static_cast<long long>(DBID())), GetWorkLoadKeyFieldName());
  IntfPtr<INamedVariantListData> key_data(new TNamedVariantListData(&keys, false));
  IntfPtr<IWorkLoadPublishBatch> batch = plugin->Do_CreatePublishBatch(key_data.get());
  if (!batch) return;
  batch->Do_BeginPublish();
  // Set up after Do_BeginPublish, so only a begun batch is ended. Being declared after batch, it
  // is destroyed first and still has a live batch to end.
  TClosingStep end([&] { batch->Do_EndPublish(); });
  for_each_source(
      this, [](TCustomSalesItem* AItem) { return AItem->IsWorkLoadSource(); },
      [&](TCustomSalesItem* AItem) { plugin->Do_PublishSourceItem(AItem, batch.get()); });
}

void TCustomSalesItem::PublishLiquidityForecastSources() {
  if (IsSaveing() || Owner() || !IsLiquidityForecastSource()) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage) return;
  IntfPtr<IExtFuncPluginLiquidityForecast> plugin = storage->LiquidityForecastPlugin()->GetLiquidityForecast();
  if (!plugin) return;
  TNamedVariantList keys;
  keys.Add(Variant(static_cast<long long>(DBID())), GetLiquidityForecastKeyFieldName());
  IntfPtr<INamedVariantListData> key_data(new TNamedVariantListData(&keys, false));
  IntfPtr<ILiquidityForecastPublishBatch> batch = plugin->Do_CreatePublishBatch(key_data.get());
  if (!batch) return;
  batch->Do_BeginPublish();
  TClosingStep end([&] { batch->Do_EndPublish(); });
  for_each_source(
      this, [](TCustomSalesItem* AItem) { return AItem->IsLiquidityForecastSource(); },
      [&](TCustomSalesItem* AItem) { plugin->Do_PublishSourceItem(AItem, batch.get()); });
}

// The base call comes first because both publishers refuse to run while IsSaveing() holds. With
// nested saves, only the outermost EndSave gets past that check.
void TCustomSalesItem::EndSave() {
  TSalesPersistentObjectBase::EndSave();
  PublishWorkLoadSources();
  PublishLiquidityForecastSources();
}

}  // namespace qx
