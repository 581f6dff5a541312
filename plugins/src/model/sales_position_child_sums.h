#pragma once

#include <cstdint>
#include <vector>

#include "model/exact_sum.h"

namespace qx {

class TPackedPositionSums;
class TSalesPositionItem;

// One contribution to a sum: the values one contributor adds, in the order of the summation's
// fields, under one VAT rate key. A contributor that counts for VAT only adds to the per-rate
// sums alone.
struct TSumPart {
  int64_t Key = 0;
  double Rate = 0.0;
  bool VATOnly = false;
  // Bit i set: the field at i is not summed for this contributor.
  uint64_t Skipped = 0;
  std::vector<double> Values;
};

// The exact running totals of a summation and the same split by VAT rate (rates in the order they
// were first met), over the fields of one summation table.
class TExactPositionSums {
 public:
  struct TRate {
    int64_t Key = 0;
    double Rate = 0.0;
    std::vector<TExactSum> Sums;
  };

  explicit TExactPositionSums(int32_t AFieldCount = 0) : FFieldCount(AFieldCount), FTotals(AFieldCount) {}
  void Reset(int32_t AFieldCount) {
    FFieldCount = AFieldCount;
    FTotals.assign(static_cast<size_t>(AFieldCount), TExactSum());
    FRates.clear();
  }
  // Adds the part, or takes it out again (ASubtract).
  void Add(const TSumPart& APart, bool ASubtract = false);
  // Adds the sums APacked holds, rate by rate in its order (rates new here join in that order, as
  // when the parts they were made of were added here after this one's). AFieldOf maps each field
  // of this sum to its index in APacked (null: both have the same fields).
  void Add(const TPackedPositionSums& APacked, const std::vector<int32_t>* AFieldOf = nullptr);
  // Takes AOld out and adds ANew, where both are of one shape (SameShape): only the values that
  // differ are taken out and added, which gives the same sums (they do not depend on the order of
  // the additions) for a fraction of the work when a contributor changed a few of its values.
  void Replace(const TSumPart& AOld, const TSumPart& ANew);
  // Same key, VAT-only flag, skipped fields and number of values.
  static bool SameShape(const TSumPart& A, const TSumPart& B) {
    return A.Key == B.Key && A.VATOnly == B.VATOnly && A.Skipped == B.Skipped && A.Values.size() == B.Values.size();
  }
  // True while every sum is exact (no value that is not finite was added).
  bool Exact() const;

  int32_t FieldCount() const { return FFieldCount; }
  const std::vector<TExactSum>& Totals() const { return FTotals; }
  const std::vector<TRate>& Rates() const { return FRates; }

 private:
  int32_t FFieldCount;
  std::vector<TExactSum> FTotals;
  std::vector<TRate> FRates;
};

// Exact position sums packed for keeping: the partial sums of every field, totals first, then
// rate by rate, with the empty ones taking a count only. A kept sum of money fields is mostly
// empty or one partial wide, where a TExactPositionSums holds room for four per field and rate.
class TPackedPositionSums {
 public:
  void Pack(const TExactPositionSums& ASums);
  bool Exact() const { return FExact; }

 private:
  friend class TExactPositionSums;
  int32_t FFieldCount = 0;
  bool FExact = true;
  std::vector<int64_t> FKeys;
  std::vector<double> FRates;
  // Per field of the totals, then per field of each rate: how many partials follow in FPartials.
  std::vector<uint8_t> FCounts;
  std::vector<double> FPartials;
};

// What a group (a position summing its children, the document's position collection among them)
// keeps of its children between its recalculations, so that a change of one child renews the
// group's sums by that child's difference instead of summing all children again: the last
// contribution of every child, their exact sum over all children, and which children are of the
// kinds other walks of the group look for (running sub-totals, sub-totals and discounts, shipping
// positions, VAT totals).
//
// A child's change of value marks it (NoteChanged); the children list tells of every child added
// and removed (NoteListChange), and of any other change, after which the next Sync matches the
// children with the kept records again; Invalidate makes it start afresh. The exact sums make the renewed totals equal
// to those of a summation made afresh.
class TSalesPositionChildSums {
 public:
  enum : uint8_t {
    kRunningSubTotal = 1,  // modes contain spmRelatedSubTotal
    kSubTotalPrices = 2,   // modes contain spmSubTotalPrices
    kShipping = 4,         // type optShippingCoast
    kVATTotal = 8,         // type optVirtualVATTotal
    // Moved by the alignment other than as a VAT total: an aligned text block, a virtual total,
    // an aligned position.
    kAligned = 16,
    // May be a supplier-planning item: a planned article or a group.
    kSupplierPlanning = 32,
  };

  // Brings the kept contributions up to date with AGroup's children: a full pass after Invalidate
  // or on first use, otherwise only the children marked changed and those added or gone.
  void Sync(TSalesPositionItem& AGroup);
  void NoteChanged(TSalesPositionItem& AChild);
  // AChild was added to the group's children or removed from them (a move is both); null: the list
  // may have changed in any way.
  void NoteListChange(TSalesPositionItem* AChild, bool AAdded);
  void Invalidate() { FValid = false; }

  // Valid after Sync.
  const TExactPositionSums& Sums() const { return FSums; }
  int32_t CountOf(uint8_t AKind) const;
  // The VAT-total children, in the order they joined; null when two carry the same VAT rate (the
  // caller then walks the children in their order).
  const std::vector<TSalesPositionItem*>* VATTotals() const;
  // True when nothing changed since the last Sync (no value of a child, no child added or gone).
  bool SyncedWith(const TSalesPositionItem& AGroup) const;

 private:
  struct TRecord {
    TSalesPositionItem* Child = nullptr;  // null: a free slot
    uint64_t Serial = 0;
    bool Dirty = false;
    bool Seen = false;
    uint8_t Kind = 0;
    // Whether Parts are in the sums (a record reused keeps its parts' room, not their values).
    bool Counted = false;
    std::vector<TSumPart> Parts;
  };
  void Rebuild(TSalesPositionItem& AGroup);
  int32_t Join(TSalesPositionItem& AGroup, TSalesPositionItem* AChild);
  void Leave(int32_t ASlot);
  void Renew(TSalesPositionItem& AGroup, TRecord& ARecord);
  void Count(uint8_t AKind, int32_t ADelta);

  bool FValid = false;
  bool FRematch = false;
  std::vector<TSalesPositionItem*> FAdded;
  std::vector<TRecord> FRecords;
  std::vector<int32_t> FFree;
  std::vector<int32_t> FDirty;
  TExactPositionSums FSums;
  int32_t FRunningSubTotals = 0;
  int32_t FSubTotalPrices = 0;
  int32_t FShipping = 0;
  int32_t FAligned = 0;
  int32_t FSupplierPlanning = 0;
  std::vector<TSalesPositionItem*> FVATTotals;
};

}  // namespace qx
