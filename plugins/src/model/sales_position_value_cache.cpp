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
  const size_t count = static_cast<size_t>(ANames.Count());
  FSummedValues.resize(count);
  // Without a caller's list, the places this cache keeps; only these mark fields found missing.
  const bool own = !APositions;
  if (own && (FPlacesTable != ATable || FPlaces.size() != count)) {
    FPlacesTable = ATable;
    FPlaces.assign(count, -1);
    FPlacesShape.Forget();
  }
  int32_t* places = own ? FPlaces.data() : APositions;
  // Under the same shape a field found missing is missing still; otherwise it is looked for.
  const bool same_shape = own && FPlacesShape.Matches(data);
  for (size_t i = 0; i < count; ++i) {
    int32_t& place = places[i];
    if (place == kMissing) {
      if (same_shape) {
        FSummedValues[i] = 0.0;
        continue;
      }
      place = -1;
    }
    const TRecordFieldValue* value = APosition.FieldAt(ANames.ID(static_cast<int32_t>(i)), place, false);
    if (!value && own) place = kMissing;
    FSummedValues[i] = value ? APosition.FloatOf(value) : 0.0;
  }
  if (own) FPlacesShape.Take(data);
  FSummedTable = ATable;
  FSummedShape.Take(data);
  return FSummedValues.data();
}

}  // namespace qx
