#pragma once

#include "model/sales_field_names.h"
#include "model/sales_position_item.h"

namespace qx {

// The root of a document's positions: a virtual organisational group, the header's first (static)
// child, rounding by currency. Its total fields are the header's: looking a total or supplier date
// up by name answers the header's field (billed totals stay its own while the header allows the
// deletion of billed positions).
class TSalesPositionCollection : public TSalesPositionItem {
  QX_PERSISTENT_CLASS(TSalesPositionCollection, TCustomDBPersistentObjectClass)

 public:
  TSalesPositionCollection(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                           int32_t AInsertPositionIndex);

  // The position-total map, built once: root field -> header field (32 pairs: the 14 totals, their
  // local-currency twins, the two weights). Names ignore case.
  static const TFieldNameSet& PositionTotalFields();
  // The header field of the root field at the same index of PositionTotalFields.
  static const TFieldNameSet& HeaderTotalFields();
  // The header field the root field is redirected to; kNoFieldName when it is not in the map.
  static TFieldNameID HeaderTotalFieldOf(TFieldNameID ARootField);

  TOrderPartType GetPositionType() override { return optOrganisationalGroup; }
  void ReCalcArticle(bool AReCalcSubTotals, bool AReCalcParents) override;
  bool IsStaticChild() override { return true; }
  bool RoundByCurrency() override { return true; }
  std::string GetCaption() override { return "Artikel"; }
  TRecordFieldValue* GetValueByName(TFieldNameID AFieldName) override;
  using TSalesPositionItem::GetValueByName;
};

// A stored favourite position tree outside any document: its records carry no sales reference,
// it is published to no plug-in, and its tree accepts plain positions as its own class.
class TSalesPositionFavouriteItem : public TSalesPositionItem {
  QX_PERSISTENT_CLASS(TSalesPositionFavouriteItem, TCustomDBPersistentObjectClass)

 public:
  using TSalesPositionItem::TSalesPositionItem;
  bool IsWorkLoadSource() override { return false; }
  bool IsLiquidityForecastSource() override { return false; }
  TCustomDBPersistentObject* GetStorageParentFieldOwner() override { return nullptr; }
  bool IsOwnClass(const TCustomPersistentObjectClass& AClass) const override {
    return &AClass == &ClassType() || &AClass == &GetChildClass();
  }
};

}  // namespace qx
