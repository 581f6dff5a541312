#pragma once

#include <cstdint>
#include <vector>

#include "components/record_field_value.h"
#include "host/order_exchange.h"
#include "model/sales_field_names.h"

namespace qx {

class TSalesPositionItem;

// What a position keeps decoded from its own values because every walk over the positions asks
// it at every step: its kind (type, settings, own VAT rate, alignment) and the values a summing
// parent last read from it. Each part remembers how many values and value places there were when
// it was read (a value can be removed or added without a change event) and is read again after
// that changed, or after a change of a value it depends on (ValueChanged). Belongs to one
// position and is used on its thread only.
class TSalesPositionValueCache {
 public:
  // Type, settings, own VAT rate and alignment as read from "articletype", "partsettingsid",
  // "taxrateid", "taxrate" and "posalignment".
  struct TKind {
    TOrderPartType Type = optUnknown;
    uint32_t Settings = 0;
    int64_t TaxRateID = 0;
    double TaxRate = 0.0;
    int64_t Alignment = 0;
  };

  // The kind of APosition, read again when stale. Reading defines a missing type or settings
  // field (as the value look-ups it replaces did) but not the other three.
  const TKind& Kind(TSalesPositionItem& APosition);
  // The values of ANames, the fields of the summation table identified by ATable, in their order
  // (0 for a missing or non-numeric value), read again for another table or when stale.
  // APositions (one per name, kept by the caller) says where each value sat last time and is
  // renewed; null uses the places this cache keeps for the last table read without a caller's
  // list (positions of different kinds keep their fields in different places). The answer stays
  // good until the next call.
  const double* SummedValues(TSalesPositionItem& APosition, const void* ATable, const TFieldNameSet& ANames,
                             int32_t* APositions);
  // A value of the position changed: the kind is read again when AField is one of its fields,
  // the summed values in any case.
  void ValueChanged(TFieldNameID AField) {
    if (IsKindField(AField)) FKindShape.Forget();
    FSummedTable = nullptr;
    ++FChanges;
  }
  // The position's values were cleared: everything is read again.
  void Forget() {
    FKindShape.Forget();
    FSummedTable = nullptr;
    FPlacesShape.Forget();
    ++FChanges;
  }
  // Counts the changes of the position's values (ValueChanged and Forget): equal counts, with
  // equal numbers of values and value places, mean the values are as they were.
  uint64_t Changes() const { return FChanges; }

 private:
  // How many values and value places there were when something was derived from the values.
  struct TValuesShape {
    int32_t Count = -1;
    int32_t Positions = -1;
    bool Matches(const TRecordData& AData) const {
      return Count == AData.Count() && Positions == AData.PositionCount();
    }
    void Take(const TRecordData& AData) {
      Count = AData.Count();
      Positions = AData.PositionCount();
    }
    void Forget() { Count = -1; }
  };
  static bool IsKindField(TFieldNameID AField);

  uint64_t FChanges = 0;
  TValuesShape FKindShape;
  TKind FKind;
  // Where the fields of TKind sit among the values (for FieldAt).
  int32_t FTypePosition = -1;
  int32_t FSettingsPosition = -1;
  int32_t FTaxRateIDPosition = -1;
  int32_t FTaxRatePosition = -1;
  int32_t FAlignmentPosition = -1;
  // The identity of the summation table the summed values were read for (null: none kept).
  const void* FSummedTable = nullptr;
  TValuesShape FSummedShape;
  std::vector<double> FSummedValues;
  // Where the fields of FPlacesTable sat among the values when last read without a caller's list
  // (kMissing: not there while the shape is FPlacesShape). Kept across value changes, which move
  // no value.
  static constexpr int32_t kMissing = -2;
  const void* FPlacesTable = nullptr;
  TValuesShape FPlacesShape;
  std::vector<int32_t> FPlaces;
};

}  // namespace qx
