#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

class TCustomTotalSumHelper;
class TTotalSumHelper;
class TVATTotalSumHelper;

// One named running total of a total sum helper. Lives as long as its helper.
class TCustomTotalSumHelperFieldItem {
 public:
  TCustomTotalSumHelperFieldItem(TCustomTotalSumHelper* AOwner, std::string AFieldName)
      : FOwner(AOwner), FFieldName(std::move(AFieldName)) {}
  virtual ~TCustomTotalSumHelperFieldItem() = default;
  TCustomTotalSumHelperFieldItem(const TCustomTotalSumHelperFieldItem&) = delete;
  TCustomTotalSumHelperFieldItem& operator=(const TCustomTotalSumHelperFieldItem&) = delete;

  // Adds ATotalValue to the total. The VAT arguments are for subclasses that also split the sum by
  // VAT rate; AVATRate is carried, never used for arithmetic.
  virtual void AddTotalValue(double ATotalValue, double AVATTotalValue, double AVATRate, int64_t AVATRateDBID) {
    FTotalValue += ATotalValue;
  }

  TCustomTotalSumHelper* Owner() const { return FOwner; }
  double TotalValue() const { return FTotalValue; }
  void SetTotalValue(double AValue) { FTotalValue = AValue; }
  const std::string& FieldName() const { return FFieldName; }
  // The index of the first item of the helper with this item's name.
  int32_t FirstIndexOfName() const { return FFirstIndexOfName; }

 private:
  friend class TCustomTotalSumHelper;
  TCustomTotalSumHelper* FOwner;
  double FTotalValue = 0.0;
  std::string FFieldName;
  int32_t FFirstIndexOfName = -1;
};

// A field item of a TTotalSumHelper: also adds its VAT share to the same field of the per-rate
// helper of the rate (created on first use).
class TTotalSumHelperFieldItem : public TCustomTotalSumHelperFieldItem {
 public:
  using TCustomTotalSumHelperFieldItem::TCustomTotalSumHelperFieldItem;
  void AddTotalValue(double ATotalValue, double AVATTotalValue, double AVATRate, int64_t AVATRateDBID) override {
    AddTotalValueInline(ATotalValue, AVATTotalValue, AVATRate, AVATRateDBID);
  }
  // The same without a virtual call, for summations that know their items are of this class.
  inline void AddTotalValueInline(double ATotalValue, double AVATTotalValue, double AVATRate, int64_t AVATRateDBID);
};

// A list of named running totals, in the order the fields were added; owns its items. Field names
// compare exactly. Lives for one summation.
class TCustomTotalSumHelper {
 public:
  TCustomTotalSumHelper() = default;
  virtual ~TCustomTotalSumHelper() = default;
  TCustomTotalSumHelper(const TCustomTotalSumHelper&) = delete;
  TCustomTotalSumHelper& operator=(const TCustomTotalSumHelper&) = delete;

  // Appends a new item with total 0 and answers it. A name added twice gives two items; look-ups
  // find the first.
  TCustomTotalSumHelperFieldItem* AddField(std::string_view AFieldName);
  // The same for a caller that knows the index of the first item of that name (Count() when it is
  // new), sparing the search.
  TCustomTotalSumHelperFieldItem* AddField(std::string_view AFieldName, int32_t AFirstIndexOfName);
  // The first item of that name, or null.
  TCustomTotalSumHelperFieldItem* ByFieldName(std::string_view AFieldName) const;
  // Its index, or -1.
  int32_t IndexByFieldName(std::string_view AFieldName) const;
  // True when every total compares equal to 0 (also for a helper without items).
  bool IsZeroAmountItem() const;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TCustomTotalSumHelperFieldItem* Items(int32_t AIndex) const { return FItems[static_cast<size_t>(AIndex)].get(); }
  // Every total back to 0.
  void ZeroTotals() {
    for (const auto& item : FItems) item->SetTotalValue(0.0);
  }

 protected:
  // Makes an item of the helper's item class.
  virtual std::unique_ptr<TCustomTotalSumHelperFieldItem> CreateFieldItem(std::string_view AFieldName);

 private:
  std::vector<std::unique_ptr<TCustomTotalSumHelperFieldItem>> FItems;
};

// The sums of one VAT rate, beside a TTotalSumHelper.
class TVATTotalSumHelper final : public TCustomTotalSumHelper {
 public:
  explicit TVATTotalSumHelper(int64_t AVARRateDBID) : FVARRateDBID(AVARRateDBID) {}
  // The VAT rate ID the helper sums for.
  int64_t VARRateDBID() const { return FVARRateDBID; }
  // Its first items were made as copies of its owner's, in the owner's order: the item at an
  // index below this count has the name of the owner's item at that index (items are only
  // appended).
  int32_t CopiedCount() const { return FCopiedCount; }

 private:
  friend class TTotalSumHelperVATList;
  int64_t FVARRateDBID;
  int32_t FCopiedCount = 0;
};

// The per-rate helpers of a TTotalSumHelper, in the order the rates were first met; owns them.
class TTotalSumHelperVATList {
 public:
  explicit TTotalSumHelperVATList(TTotalSumHelper* AOwner) : FOwner(AOwner) {}
  TTotalSumHelperVATList(const TTotalSumHelperVATList&) = delete;
  TTotalSumHelperVATList& operator=(const TTotalSumHelperVATList&) = delete;

  // The helper of that rate ID. When there is none and AllowCreate, a new one is appended holding
  // one item for each field of the owner, in the owner's order; otherwise null.
  TVATTotalSumHelper* ByVATRateDBID(int64_t AVATRateDBID, bool AllowCreate) {
    if (FLast && FLastRateDBID == AVATRateDBID) return FLast;
    return FindByVATRateDBID(AVATRateDBID, AllowCreate);
  }
  // The sum of the field's totals over all rates (rates without the field add nothing).
  double GetTotalValue(std::string_view AFieldName) const;
  // Removes every per-rate helper whose totals are all zero.
  void ClearZeroAmountItems();
  // Removes every per-rate helper; their room is kept for the rates met next (a helper made again
  // starts as a new one would).
  void Clear();

  TTotalSumHelper* Owner() const { return FOwner; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TVATTotalSumHelper* Items(int32_t AIndex) const { return FItems[static_cast<size_t>(AIndex)].get(); }

 private:
  TVATTotalSumHelper* FindByVATRateDBID(int64_t AVATRateDBID, bool AllowCreate);

  TTotalSumHelper* FOwner;
  std::vector<std::unique_ptr<TVATTotalSumHelper>> FItems;
  // Helpers removed by Clear, their totals zero, for reuse.
  std::vector<std::unique_ptr<TVATTotalSumHelper>> FSpare;
  // The helper found last: a summation adds every field of one position under the same rate.
  TVATTotalSumHelper* FLast = nullptr;
  int64_t FLastRateDBID = 0;
};

// The running totals of a summation together with the same sums split by VAT rate.
class TTotalSumHelper : public TCustomTotalSumHelper {
 public:
  TTotalSumHelper() : FVATList(this) {}
  TTotalSumHelperVATList& VATList() { return FVATList; }
  const TTotalSumHelperVATList& VATList() const { return FVATList; }
  // Every total back to 0 and no per-rate helper: as made afresh with the same fields.
  void Reset();

 protected:
  std::unique_ptr<TCustomTotalSumHelperFieldItem> CreateFieldItem(std::string_view AFieldName) override;

 private:
  TTotalSumHelperVATList FVATList;
};

// A per-rate helper makes plain items (it has no item class of its own), so their add is called
// directly.
inline void TTotalSumHelperFieldItem::AddTotalValueInline(double ATotalValue, double AVATTotalValue, double AVATRate,
                                                          int64_t AVATRateDBID) {
  TCustomTotalSumHelperFieldItem::AddTotalValue(ATotalValue, AVATTotalValue, AVATRate, AVATRateDBID);
  TVATTotalSumHelper* rate_sum = static_cast<TTotalSumHelper*>(Owner())->VATList().ByVATRateDBID(AVATRateDBID, true);
  // A per-rate helper starts as a copy of its owner's fields in the owner's order, so the first
  // item of the name sits at the same index; the search covers anything else.
  const int32_t hint = FirstIndexOfName();
  TCustomTotalSumHelperFieldItem* item = nullptr;
  if (hint < rate_sum->CopiedCount())
    item = rate_sum->Items(hint);
  else if (hint < rate_sum->Count() && rate_sum->Items(hint)->FieldName() == FieldName())
    item = rate_sum->Items(hint);
  else
    item = rate_sum->ByFieldName(FieldName());
  if (item) item->TCustomTotalSumHelperFieldItem::AddTotalValue(AVATTotalValue, AVATTotalValue, AVATRate, AVATRateDBID);
}

}  // namespace qx
