// Positions from order parts: adding positions for the parts of an order (and their children),
// taking a part's values over, and the article sources that hand parts in.

#include "host/services/fibu.h"
#include "model/sales_item.h"
#include "model/sales_position_item.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

// Turns order parts into positions below this one. AddPositions walks a list; for each part
// AddPosition creates a child, has AssignOrderPart copy the values and then recurses into the
// part's own children, so a tree is copied depth first. FInsertPositionIndex carries the insertion
// point from AddArticlesFormSource to AddPositions while an article source is selecting, and goes
// back to -1 afterwards. Only AddPositions raises the added event, once per list and for its last
// position; a direct AddPosition call announces just the last of the children, not the new
// position itself.
TSalesPositionItem* TSalesPositionItem::AddPosition(IOrderPart* AOrderPart, int32_t AInsertPositionIndex) {
  if (!AOrderPart) return nullptr;
  IntfPtr<IOrderPart> keep(AOrderPart);
  TSalesPositionItem* position = TSalesPositionItem::Create(this, nullptr, AInsertPositionIndex);
  position->AssignOrderPart(AOrderPart);
  IntfPtr<IOrderPartList> childs = AOrderPart->Get_Childs();
  // The children are placed by the new position's own FInsertPositionIndex; AInsertPositionIndex
  // applies to this level only.
  position->AddPositions(childs.get());
  // The tag is the bare address of the position: it owns nothing and must not be used once the
  // position is gone.
  AOrderPart->Set_Tag(reinterpret_cast<intptr_t>(position));
  return position;
}

TSalesPositionItem* TSalesPositionItem::AddPositions(IOrderPartList* AOrderPartList) {
  if (!AOrderPartList || AOrderPartList->Get_Count() == 0) return nullptr;
  IntfPtr<IOrderPartList> keep(AOrderPartList);
  TSalesPositionItem* last = nullptr;
  {
    // The inner block closes this bracket before the event below is raised. For a nested list the
    // brackets of the outer lists are still open at that point.
    UpdateBracket update(this);
    int32_t index = FInsertPositionIndex;
    const int32_t count = AOrderPartList->Get_Count();
    for (int32_t i = 0; i < count; ++i) {
      IntfPtr<IOrderPart> part = AOrderPartList->Get_Item(i);
      if (TSalesPositionItem* added = AddPosition(part.get(), index)) last = added;
      // A real index moves on with each part to keep the list's order: starting at 2, three parts
      // get 2, 3 and 4. A negative index is passed on unchanged.
      if (FInsertPositionIndex >= 0) ++index;
    }
  }
  if (last) last->InvokeAddedEvent();
  return last;
}

void TSalesPositionItem::AssignOrderPart(IOrderPart* AOrderPart) {
  if (!AOrderPart) return;
  IntfPtr<IOrderPart> keep(AOrderPart);
  TCalculationLock lock(this);
  // Locked with a recalculation owed counts as an update bracket, so the writes below skip the
  // reactions that need an unlocked position, and prices are noted as entered instead.
  SetCalculationPending(true);

  Field(sf::kArticleType)->SetAsInteger(AOrderPart->Get_OrderPartType());
  Field(sf::kPartSettingsID)->SetAsInt64(AOrderPart->Get_OrderPartSettings().Bits());
  Field(sf::kPosAlignment)->SetAsInteger(AOrderPart->Get_OrderPartAlignment());
  Field(sf::kImpSource)->SetAsString(StringDataToStr(AOrderPart->Get_ImportSource()));
  Field(sf::kImpID)->SetAsString(StringDataToStr(AOrderPart->Get_ImportIdent()));
  Field(sf::kArticleID)->SetAsInt64(AOrderPart->Get_ArticleDBID());
  Field(sf::kArticleUID)->SetAsString(StringDataToStr(AOrderPart->Get_ArticleUID()));
  Field(sf::kArticleSourceIdent)->SetAsString(StringDataToStr(AOrderPart->Get_ArticelSourceIdent()));
  Field(sf::kStockPlaceID)->SetAsInt64(AOrderPart->Get_ArticleStockPlaceDBID());
  Field(sf::kPriceType)->SetAsInt64(AOrderPart->Get_PriceTypeID());
  Field(sf::kPosDescr)->SetAsString(StringDataToStr(AOrderPart->Get_Description()));

  TSalesQXDBPersistentStorage* storage = Storage();
  IntfPtr<IExtFuncPluginFibu> fibu = storage ? storage->FibuPlugin()->GetFibu() : IntfPtr<IExtFuncPluginFibu>();
  const int64_t vat_rate_id = AOrderPart->Get_VATRateID();
  const double vat_rate = AOrderPart->Get_VatRate();
  // A positive rate ID wins, and the part's own rate then only serves when there is no fibu
  // plug-in. Without an ID the rate is kept and its ID looked up from it, or set to -1 without the
  // plug-in.
  if (vat_rate_id > 0) {
    Field(sf::kTaxRateID)->SetAsInt64(vat_rate_id);
    Field(sf::kTaxRate)->SetAsFloat(fibu ? fibu->Get_VATRate(vat_rate_id) : vat_rate);
  } else {
    Field(sf::kTaxRateID)->SetAsInt64(fibu ? fibu->Get_VATRateIDByRate(vat_rate, true, true) : -1);
    Field(sf::kTaxRate)->SetAsFloat(vat_rate);
  }

  const double vat_amount = AOrderPart->Get_VatAmount();
  Field(sf::kTaxAmount)->SetAsFloat(vat_amount);
  Field(sf::kTaxAmountSale)->SetAsFloat(vat_amount);
  Field(sf::kUnit)->SetAsString(StringDataToStr(AOrderPart->Get_UnitCaption()));
  Field(sf::kUnitPF)->SetAsString(StringDataToStr(AOrderPart->Get_PriceFactorUnitCaption()));

  // Must follow the type and VAT fields, which the totals depend on. The last argument has VAT
  // calculated only for a part that brings none: an amount of 19 is not recalculated by this call,
  // an amount of 0 is.
  ApplyPriceValues(AOrderPart->Get_PcsPrice(), AOrderPart->Get_PcsPriceExcl(), AOrderPart->Get_PcsBuyPrice(),
                   AOrderPart->Get_PcsBuyPriceExcl(), AOrderPart->Get_Amount(), AOrderPart->Get_AmountOrdered(),
                   AOrderPart->Get_AmountFactor(), AOrderPart->Get_AmountFactorOrdered(), vat_amount == 0);

  Field(sf::kDescr)->SetAsString(StringDataToStr(AOrderPart->Get_Title()));
  Field(sf::kArticleNr)->SetAsString(StringDataToStr(AOrderPart->Get_ArticleNumber()));

  // The details copy every other value, but not the part's record key or global record UID: the
  // details of a stored position carry its "id", and a new position holding it would write over
  // that position's row when saved (as copying with Assign leaves both out).
  if (IntfPtr<INamedVariantListData> details = AOrderPart->Get_Details()) {
    const TFieldNameID key = ClassType().FieldID(TCustomDBPersistentObjectClass::sfStorageDBIDField);
    const TFieldNameID uid = ClassType().FieldID(TCustomDBPersistentObjectClass::sfGlobalRecordUIDField);
    const int32_t count = details->Get_Count();
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = StringDataToStr(details->Get_Name(i));
      if (name.empty()) continue;
      const TFieldNameID field = TFieldNameTable::Intern(name);
      if (field == key || field == uid) continue;
      // Runs last, so a detail named like a field set above replaces that value.
      GetValueByName(field)->SetAsVariant(VariantDataToVariant(details->Get_Value(i)));
    }
  }
}

void TSalesPositionItem::AddArticlesFormSource(IQXArticleSource* ArticelSource, IInterface* ASenderView,
                                               int32_t AInsertPositionIndex) {
  TSalesItem* sales = SalesItem();
  if (!sales || !ArticelSource) return;
  IntfPtr<IQXArticleSource> keep(ArticelSource);
  // Set up before the index is stored, so the index is reset on every way out, including an
  // exception from the source.
  TScopeExit reset([this] { FInsertPositionIndex = -1; });
  FInsertPositionIndex = AInsertPositionIndex;
  // The second argument is true when the document itself sets a VAT rate, which
  // GetEffectiveVATRate then returns ahead of the position's own.
  ArticelSource->Do_SelectArticles(
      sales->CurrencyDBID(), sales->GetValueByName(sf::kTaxRateID)->AsInt64() > 0, sales->IsVATFreeSale(),
      GetEffectiveVATRate(), sales->GetValueByName(sf::kMandateID)->AsInt64(), AsArticleSourceCallBack(), ASenderView);
}

void TSalesPositionItem::InvokeAddedEvent() {
  TSalesItem* sales = SalesItem();
  if (!sales) return;
  // Handlers of the sales item run before the storage is told.
  sales->OnPositionAdded().Invoke(this, sales, this);
  if (TSalesQXDBPersistentStorage* storage = Storage()) storage->DoSalesPositionAdded(sales, this);
}

}  // namespace qx
