#include "model/sales_position_value_cache.h"

#include "model/sales_position_item.h"

namespace qx {

namespace sf = sales_fields;

const TSalesPositionValueCache::TKind& TSalesPositionValueCache::Kind(TSalesPositionItem& APosition) {
  const TRecordData& data = APosition.RecordData();
  if (!FKindShape.Matches(data)) {
    const int64_t type = APosition.IntegerOf(APosition.FieldAt(sf::kArticleType, FTypePosition));
    FKind.Type = type >= 0 && type < kOrderPartTypeCount ? static_cast<TOrderPartType>(type) : optUnknown;
    FKind.Settings =
        static_cast<uint32_t>(APosition.IntegerOf(APosition.FieldAt(sf::kPartSettingsID, FSettingsPosition)));
    // These three are read without defining them, as the value look-ups they replace did not.
    const TRecordFieldValue* tax_rate_id = APosition.FieldAt(sf::kTaxRateID, FTaxRateIDPosition, false);
    const TRecordFieldValue* tax_rate = APosition.FieldAt(sf::kTaxRate, FTaxRatePosition, false);
    const TRecordFieldValue* alignment = APosition.FieldAt(sf::kPosAlignment, FAlignmentPosition, false);
    FKind.TaxRateID = tax_rate_id ? APosition.IntegerOf(tax_rate_id) : 0;
    FKind.TaxRate = tax_rate ? APosition.FloatOf(tax_rate) : 0.0;
    FKind.Alignment = alignment ? APosition.IntegerOf(alignment) : 0;
    // Read after the look-ups, which define the fields when missing.
    FKindShape.Take(data);
  }
  return FKind;
}

bool TSalesPositionValueCache::IsKindField(TFieldNameID AField) {
  return AField == sf::kArticleType || AField == sf::kPartSettingsID || AField == sf::kTaxRateID ||
         AField == sf::kTaxRate || AField == sf::kPosAlignment;
}

const double* TSalesPositionValueCache::SummedValues(TSalesPositionItem& APosition, const void* ATable,
                                                     const TFieldNameSet& ANames, int32_t* APositions) {
  const TRecordData& data = APosition.RecordData();
  if (FSummedTable == ATable && FSummedShape.Matches(data)) return FSummedValues.data();
  FSummedValues.resize(static_cast<size_t>(ANames.Count()));
  for (int32_t i = 0; i < ANames.Count(); ++i) {
    int32_t unknown = -1;
    const TRecordFieldValue* value = APosition.FieldAt(ANames.ID(i), APositions ? APositions[i] : unknown, false);
    FSummedValues[static_cast<size_t>(i)] = value ? APosition.FloatOf(value) : 0.0;
  }
  FSummedTable = ATable;
  FSummedShape.Take(data);
  return FSummedValues.data();
}

}  // namespace qx
