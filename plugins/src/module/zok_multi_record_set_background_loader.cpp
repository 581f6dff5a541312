/*
 * Refreshes a group of record sets and raises one event when the last of them is current.
 * LoadRecordSets puts its own handler and job group on each record set; a refresh that ends, or
 * one that is not needed, raises a shared counter. When the counter reaches the number of record
 * sets, the earlier handlers run and the final event follows.
 */
#include "module/zok_multi_record_set_background_loader.h"

#include <utility>

namespace qx {

// Has to run before the loader sets its own values, because what is read here is what
// RestoreRecordSet puts back.
void TZOKMultiRecordSetBackgroundLoaderItem::SetRecordSet(TQXCustomRecordSet* ARecordSet) {
  FRecordSet = ARecordSet;
  FOriginalBackgroundJobGroup = ARecordSet ? ARecordSet->BackgroundJobGroup() : bjgNone;
  FOriginalOnAfterRefreshed = ARecordSet ? ARecordSet->OnAfterRefreshed() : TQXCustomRecordSet::TNotifyEvent{};
}

void TZOKMultiRecordSetBackgroundLoaderItem::DoAfterRefreshed(TQXCustomRecordSet* Sender) {
  // Restoring comes before counting: the last count starts the completion, which calls the record
  // set's current event and must find the earlier one there, not the loader's.
  RestoreRecordSet();
  FOwner->DoRecordSetLoaded();
}

void TZOKMultiRecordSetBackgroundLoaderItem::RestoreRecordSet() {
  if (!FRecordSet) return;
  FRecordSet->SetBackgroundJobGroup(FOriginalBackgroundJobGroup);
  FRecordSet->SetOnAfterRefreshed(FOriginalOnAfterRefreshed);
}

TZOKMultiRecordSetBackgroundLoader::TZOKMultiRecordSetBackgroundLoader(TNotifyEvent ARecordSetsLoadedEvent,
                                                                       TZOKDBRefreshCheckModes ARefreshCheckModes,
                                                                       TBackgroundJobGroup ABackgroundJobGroup)
    : FBackgroundJobGroup(ABackgroundJobGroup),
      FRefreshCheckModes(ARefreshCheckModes),
      FOnRecordSetsLoaded(std::move(ARecordSetsLoadedEvent)) {}

TZOKMultiRecordSetBackgroundLoader::~TZOKMultiRecordSetBackgroundLoader() = default;

void TZOKMultiRecordSetBackgroundLoader::AddRecordSet(TQXCustomRecordSet* ARecordSet) {
  FItems.push_back(std::make_unique<TZOKMultiRecordSetBackgroundLoaderItem>(this));
  FItems.back()->SetRecordSet(ARecordSet);
}

void TZOKMultiRecordSetBackgroundLoader::LoadRecordSets() {
  if (FItems.empty()) return;
  // The run's own reference: a completion inside the loop releases it, so the loop holds one more.
  IntfPtr<IZOKMultiRecordSetBackgroundLoader> keep_alive(this);
  FSelfReference = keep_alive;
  // Starting from 0 lets the same loader be run again.
  FLoadedRecordSetCount = 0;
  try {
    for (size_t i = 0; i < FItems.size(); ++i) {
      TZOKMultiRecordSetBackgroundLoaderItem* item = FItems[i].get();
      TQXCustomRecordSet* record_set = item->RecordSet();
      record_set->SetBackgroundJobGroup(FBackgroundJobGroup);
      // The item is held through a pointer in FItems, so the captured address stays valid when the
      // vector grows.
      record_set->SetOnAfterRefreshed([item](TQXCustomRecordSet* Sender) { item->DoAfterRefreshed(Sender); });
      if (!record_set->CheckForRefresh(FRefreshCheckModes, true)) DoRecordSetLoaded();
    }
  } catch (...) {
    // Otherwise the loader would keep itself alive for a run that cannot complete.
    FSelfReference = nullptr;
    throw;
  }
}

void TZOKMultiRecordSetBackgroundLoader::DoRecordSetLoaded() {
  // Equality matters, because counting goes on during the completion. With three record sets of
  // which one needed a refresh, the count reaches 3 and completes the run; the loader's events of
  // the other two then raise it to 4 and 5 without completing it again.
  if (++FLoadedRecordSetCount == static_cast<int32_t>(FItems.size())) DoAllRecordSetsLoaded();
}

void TZOKMultiRecordSetBackgroundLoader::DoAllRecordSetsLoaded() {
  // The last reference may be the run's own: it goes when this step is over.
  IntfPtr<IZOKMultiRecordSetBackgroundLoader> run = std::move(FSelfReference);
  for (const auto& item : FItems) {
    TQXCustomRecordSet* record_set = item->RecordSet();
    // A copy: the loader's event puts the earlier one back while it runs.
    if (TQXCustomRecordSet::TNotifyEvent event = record_set->OnAfterRefreshed()) event(record_set);
  }
  // Comes last, when the record sets have been through their events and have their own settings
  // back.
  if (FOnRecordSetsLoaded) FOnRecordSetsLoaded(this);
}

}  // namespace qx
