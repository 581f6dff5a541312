#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "host/interface.h"
#include "host/recordset.h"

namespace qx {

// Refreshes several record sets and reports once when all of them are current. Implemented by
// TZOKMultiRecordSetBackgroundLoader; the data module uses it at start-up.
class IZOKMultiRecordSetBackgroundLoader : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{DB68AE18-2DF9-4648-A1BF-2B5BFE605D3D}");
  virtual void AddRecordSet(TQXCustomRecordSet* ARecordSet) = 0;
  virtual void LoadRecordSets() = 0;
};

class TZOKMultiRecordSetBackgroundLoader;

// One record set of a loader, with the job group and after-refreshed event it had before the
// loader took it over. The record set is not owned.
class TZOKMultiRecordSetBackgroundLoaderItem {
 public:
  explicit TZOKMultiRecordSetBackgroundLoaderItem(TZOKMultiRecordSetBackgroundLoader* AOwner) : FOwner(AOwner) {}

  TQXCustomRecordSet* RecordSet() const { return FRecordSet; }
  // Stores the record set and saves its current job group and after-refreshed event.
  void SetRecordSet(TQXCustomRecordSet* ARecordSet);
  // The record set's after-refreshed event while the loader holds it: gives the record set its saved
  // values back, then counts it as loaded.
  void DoAfterRefreshed(TQXCustomRecordSet* Sender);
  void RestoreRecordSet();

 private:
  TZOKMultiRecordSetBackgroundLoader* FOwner;
  TQXCustomRecordSet* FRecordSet = nullptr;
  TBackgroundJobGroup FOriginalBackgroundJobGroup = bjgNone;
  TQXCustomRecordSet::TNotifyEvent FOriginalOnAfterRefreshed;
};

using TZOKMultiRecordSetBackgroundLoaderItemList = std::vector<std::unique_ptr<TZOKMultiRecordSetBackgroundLoaderItem>>;

// Refreshes its record sets in a background job group and calls OnRecordSetsLoaded once when each
// of them has been counted as loaded; afterwards every record set carries its earlier job group and
// after-refreshed event again. A run keeps the loader alive (a reference on itself) until it
// completes, so the caller may drop its reference right after LoadRecordSets; a run whose record
// sets never finish keeps it alive. The counting takes no lock: it runs on whichever thread the
// host raises the after-refreshed events.
class TZOKMultiRecordSetBackgroundLoader : public TInterfacedObject<IZOKMultiRecordSetBackgroundLoader> {
 public:
  using TNotifyEvent = std::function<void(TZOKMultiRecordSetBackgroundLoader* Sender)>;

  TZOKMultiRecordSetBackgroundLoader(TNotifyEvent ARecordSetsLoadedEvent, TZOKDBRefreshCheckModes ARefreshCheckModes,
                                     TBackgroundJobGroup ABackgroundJobGroup);
  ~TZOKMultiRecordSetBackgroundLoader() override;

  // Appends the record set (saving its job group and after-refreshed event).
  void AddRecordSet(TQXCustomRecordSet* ARecordSet) override;
  // Hands each record set the loader's job group and event and asks it to check for a refresh; one
  // that needs none counts as loaded at once. Without record sets nothing happens (no event). An
  // error while the record sets are prepared releases the run's reference and passes on; the
  // record sets prepared before it keep the loader's event until they refresh.
  void LoadRecordSets() override;

  TBackgroundJobGroup BackgroundJobGroup() const { return FBackgroundJobGroup; }
  TZOKDBRefreshCheckModes RefreshCheckModes() const { return FRefreshCheckModes; }
  const TNotifyEvent& OnRecordSetsLoaded() const { return FOnRecordSetsLoaded; }
  int32_t LoadedRecordSetCount() const { return FLoadedRecordSetCount; }

  // Counts one record set as loaded; the count that reaches the number of record sets completes the
  // run. Counts beyond it do nothing.
  void DoRecordSetLoaded();

 private:
  // Lets every record set's after-refreshed event run once (the earlier one for a set that refreshed,
  // the loader's for one that needed no refresh, which puts its saved values back), then
  // OnRecordSetsLoaded; finally the run's reference goes.
  void DoAllRecordSetsLoaded();

  TZOKMultiRecordSetBackgroundLoaderItemList FItems;
  TBackgroundJobGroup FBackgroundJobGroup;
  TZOKDBRefreshCheckModes FRefreshCheckModes;
  std::atomic<int32_t> FLoadedRecordSetCount{0};
  TNotifyEvent FOnRecordSetsLoaded;
  // The reference a run holds on the loader until it completes.
  IntfPtr<IZOKMultiRecordSetBackgroundLoader> FSelfReference;
};

}  // namespace qx
