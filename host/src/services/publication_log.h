#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "host/interface.h"
#include "host/named_variant_list.h"
#include "host/string_data.h"
#include "host/variant.h"

namespace qx {

template <class TPublication>
class TPublicationLog;

// A run handed out by a recording stand-in plug-in: its record in the stand-in's log. Holds the log,
// so a batch its caller keeps stays usable after the stand-in is gone.
template <class IBatch, class TPublication>
class TRecordedPublishBatch : public TInterfacedObject<IBatch> {
 public:
  TRecordedPublishBatch(std::shared_ptr<TPublicationLog<TPublication>> ALog, std::shared_ptr<TPublication> APublication)
      : FLog(std::move(ALog)), FPublication(std::move(APublication)) {}

  IntfPtr<INamedVariantListData> Get_KeyValues() override {
    auto* list = new TNamedVariantList;
    {
      std::lock_guard lock(FLog->FLock);
      list->Assign(FPublication->KeyValues);
    }
    return IntfPtr<INamedVariantListData>(new TNamedVariantListData(list, true));
  }
  void Do_BeginPublish() override {
    std::lock_guard lock(FLog->FLock);
    FPublication->Begun = true;
  }
  void Do_EndPublish() override {
    std::lock_guard lock(FLog->FLock);
    FPublication->Ended = true;
  }

 private:
  friend class TPublicationLog<TPublication>;
  std::shared_ptr<TPublicationLog<TPublication>> FLog;
  std::shared_ptr<TPublication> FPublication;
};

// What a recording stand-in plug-in was told: its publication runs, oldest first, and how many
// removals it was asked for; it keeps the most recent kRunLimit runs, so that a long run of saves
// does not grow with every document. TPublication has KeyValues (TNamedVariantList), Begun, Ended and a
// vector Items. Thread-safe; made through std::make_shared, as the batches share it.
template <class TPublication>
class TPublicationLog : public std::enable_shared_from_this<TPublicationLog<TPublication>> {
 public:
  using TItem = typename decltype(TPublication::Items)::value_type;
  static constexpr size_t kRunLimit = 256;

  // Records a new run for a copy of AKeyValues (none when empty) and answers its batch.
  template <class IBatch>
  IntfPtr<IBatch> CreateBatch(INamedVariantListData* AKeyValues) {
    TPublication publication;
    if (AKeyValues)
      for (int32_t i = 0; i < AKeyValues->Get_Count(); ++i)
        publication.KeyValues.Add(VariantDataToVariant(AKeyValues->Get_Value(i)),
                                  StringDataToStr(AKeyValues->Get_Name(i)));
    auto record = std::make_shared<TPublication>(std::move(publication));
    {
      std::lock_guard lock(FLock);
      FPublications.push_back(record);
      if (FPublications.size() > kRunLimit) FPublications.pop_front();
    }
    return IntfPtr<IBatch>(
        new TRecordedPublishBatch<IBatch, TPublication>(this->shared_from_this(), std::move(record)));
  }

  // Adds AItem to ABatch's run. Only batches made by this log are recorded; others are ignored.
  template <class IBatch>
  void AddItem(IBatch* ABatch, TItem AItem) {
    auto* batch = dynamic_cast<TRecordedPublishBatch<IBatch, TPublication>*>(ABatch);
    if (!batch || batch->FLog.get() != this) return;
    std::lock_guard lock(FLock);
    batch->FPublication->Items.push_back(std::move(AItem));
  }

  void CountRemoval() {
    std::lock_guard lock(FLock);
    ++FRemovalCount;
  }

  // Copies of the runs, oldest first.
  std::vector<TPublication> Publications() const {
    std::lock_guard lock(FLock);
    std::vector<TPublication> result;
    result.reserve(FPublications.size());
    for (const auto& p : FPublications) result.push_back(*p);
    return result;
  }

  int RemovalCount() const {
    std::lock_guard lock(FLock);
    return FRemovalCount;
  }

  // Forgets the runs (not the removal count); batches still held go on without being listed.
  void Clear() {
    std::lock_guard lock(FLock);
    FPublications.clear();
  }

 private:
  template <class, class>
  friend class TRecordedPublishBatch;
  mutable std::mutex FLock;
  std::deque<std::shared_ptr<TPublication>> FPublications;
  int FRemovalCount = 0;
};

}  // namespace qx
