/*
 * Turns a position's stored type and settings into its behaviour: the modes that steer
 * calculation, whether it is numbered and visible, and which of its values are displayed. Type,
 * settings and alignment are read through a decoded copy kept in the position, while writes go to
 * the fields. The position also links its tree to the document: it finds the header by climbing
 * the owners, and a moved child makes the header recalculate before listeners are told. Changes to
 * the child list and a clear are passed on to the kept sums, which would otherwise go on answering
 * with old contributions.
 */
#include "model/sales_position_item.h"

#include <algorithm>

#include "host/exceptions.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

// A row names its document in "salesid" and its parent position in "parentposid", so the nesting
// is stored apart from the document it belongs to.
constinit const TCustomDBPersistentObjectClass TSalesPositionItem::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TSalesPositionItem>(
        "TSalesPositionItem", &TCustomSalesItem::ClassInfo,
        {.StorageName = "sales_positions", .StorageParentField = "salesid", .StorageParentTreeField = "parentposid"});

TSalesPositionItem::TSalesPositionItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                                       int32_t AInsertPositionIndex)
    : TCustomSalesItem(AOwner, AStorage, AInsertPositionIndex) {
  // A quantity counts once unless a factor is given: a new position starts with both factors at 1,
  // written without reactions (it is not in its tree yet). Loading and copying replace them.
  Field(sf::kAmountFactor)->ReplaceValue(Variant(1.0));
  Field(sf::kAmountFactorOrder)->ReplaceValue(Variant(1.0));
}

TSalesPositionItem::~TSalesPositionItem() {
  // Candidate lists hold plain pointers, so a list that names this position has to be rebuilt
  // before it is walked again. Positions that never had related UIDs are in no such list and skip
  // this.
  if (FHadRelatedPositions) RelatedStructureChanged();
}

TSalesPositionItem* AsSalesPosition(TCustomPersistentObject* AObject) { return ClassCast<TSalesPositionItem>(AObject); }

// The four interfaces are bases of one view object, and each base has its own address inside it.
// The casts pick that address before the type is lost in the void pointer; without them a caller
// would reach the wrong method table.
bool TSalesPositionItem::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IOrderPart::IID) {
    *AObj = static_cast<IOrderPart*>(&FOrderPartView);
    return true;
  }
  if (AIID == IOrderPartList::IID) {
    *AObj = static_cast<IOrderPartList*>(&FOrderPartView);
    return true;
  }
  if (AIID == IQXArticleSourceCallBack::IID) {
    *AObj = static_cast<IQXArticleSourceCallBack*>(&FOrderPartView);
    return true;
  }
  if (AIID == IOrderPartFullReCalc::IID) {
    *AObj = static_cast<IOrderPartFullReCalc*>(&FOrderPartView);
    return true;
  }
  return TCustomSalesItem::DoQueryInterface(AIID, AObj);
}

// Climbs anew on every call and keeps nothing, so the answer is right at once after the position
// has moved to another tree.
TSalesItem* TSalesPositionItem::SalesItem() {
  for (TCustomPersistentObject* owner = Owner(); owner; owner = owner->Owner())
    if (auto* header = ClassCast<TSalesItem>(owner)) return header;
  return nullptr;
}

TSalesPositionItem* TSalesPositionItem::RootPosition() {
  TSalesPositionItem* root = this;
  while (TSalesPositionItem* owner = AsSalesPosition(root->Owner())) root = owner;
  return root;
}

IntfPtr<IQXArticleSource> TSalesPositionItem::ArticleSource() {
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage) return {};
  return storage->ArticleSourceClient()->ByIdent(Field(sf::kArticleSourceIdent)->AsString());
}

// Virtual, because the position collection answers a group whatever its field holds. Ask through
// PositionType, not through the decoded kind, or that override is missed.
TOrderPartType TSalesPositionItem::GetPositionType() { return Kind().Type; }

void TSalesPositionItem::SetPositionType(TOrderPartType AValue) { Field(sf::kArticleType)->SetAsInteger(AValue); }

TOrderPartSettings TSalesPositionItem::OrderPartSettings() { return TOrderPartSettings::FromBits(Kind().Settings); }

void TSalesPositionItem::SetOrderPartSettings(TOrderPartSettings AValue) {
  Field(sf::kPartSettingsID)->SetAsInt64(AValue.Bits());
}

TOrderPartAlignment TSalesPositionItem::OrderPartAlignment() {
  if (HasSetting(opsSumVATOnly)) return opalBottom;
  const int64_t alignment = Kind().Alignment;
  // A stored number other than these two reads as opalNone, so no value outside the enumeration
  // leaves this method.
  return alignment == opalTop || alignment == opalBottom ? static_cast<TOrderPartAlignment>(alignment) : opalNone;
}

void TSalesPositionItem::SetOrderPartAlignment(TOrderPartAlignment AValue) {
  Field(sf::kPosAlignment)->SetAsInteger(AValue);
}

TSalesPositionPriceDisplayMode TSalesPositionItem::PriceDisplayMode() {
  const int32_t mode = Field(sf::kPriceDisplayMode)->AsInteger();
  // The check relies on spdmAuto being the lowest mode and spdmUSTDetail the highest; a mode added
  // above it would read as spdmAuto until this bound is moved.
  return mode >= spdmAuto && mode <= spdmUSTDetail ? static_cast<TSalesPositionPriceDisplayMode>(mode) : spdmAuto;
}

void TSalesPositionItem::SetPriceDisplayMode(TSalesPositionPriceDisplayMode AValue) {
  Field(sf::kPriceDisplayMode)->SetAsInteger(AValue);
}

// Derives the modes from type and settings on each call. A setting counts only in the branch of
// its type: opsSellChildPrices on a discount, for example, has no effect.
TSalesPositionModes TSalesPositionItem::SalesPositionModes() {
  const TOrderPartSettings settings = OrderPartSettings();
  TSalesPositionModes modes;
  switch (PositionType()) {
    case optOrganisationalGroup:
      modes = {spmTotalChildPrices, spmTotalPriceGroup, sptAmountIrrelevant, spmChildSupplierPlaning};
      break;
    case optSubTotal:
      // A virtual sub-total sums related positions and carries spmVirtualTotal; a running one gets
      // spmRelatedSubTotal instead. Ignoring the offer exclusion is a refinement of the virtual
      // kind alone.
      if (settings.Contains(opsSubTotalVirtualSum)) {
        modes = {spmTotalPriceGroup, spmSubTotalPrices, sptAmountIrrelevant, spmVirtualTotal,
                 spmVirtualTotalFromRelated};
        if (settings.Contains(opsSubTotalVirtualSumIgnExclOffer))
          modes.Include(spmVirtualTotalFromRelatedIgnoresExcludeOffer);
      } else {
        modes = {spmTotalPriceGroup, spmSubTotalPrices, sptAmountIrrelevant, spmRelatedSubTotal};
      }
      break;
    case optDiscount:
      // No sptAmountIrrelevant here, unlike a sub-total: the amount of a discount is its
      // percentage, so it has to stay visible and take part in the calculation.
      modes = {spmTotalPriceGroup, spmSubTotalPrices};
      if (settings.Contains(opsReleateToLastSubTotal)) modes.Include(spmReleateToLastSubTotal);
      break;
    case optArticel:
      if (settings.Contains(opsSellChildPrices)) modes.Include(spmSellChildPrices);
      if (settings.Contains(opsBuyChildPrices)) modes.Include(spmBuyChildPrices);
      if (settings.Contains(opsChildSupplierPlaning)) modes.Include(spmChildSupplierPlaning);
      break;
    case optVirtualVATTotal: modes = {spmVirtualTotal, spmVirtualVATTotal}; break;
    default: break;
  }
  // These two apply to every type, so they are added after the switch.
  if (settings.Contains(opsExcludeFromOfferSum)) modes.Include(spmExcludeFromOfferSum);
  if (settings.Contains(opsBilledAmountArtefact)) modes.Include(spmBilledAmountArtefact);
  return modes;
}

TSalesPositionAmountType TSalesPositionItem::PartAmountType() {
  return PositionType() == optDiscount ? oatPercent : oatAmount;
}

bool TSalesPositionItem::IsUSTDetailSubTotal() {
  return PositionType() == optSubTotal && PriceDisplayMode() == spdmUSTDetail;
}

std::string TSalesPositionItem::GetPosNo() { return Field(sf::kPosNo)->AsString(); }
void TSalesPositionItem::DoSetPosNo(const std::string& AValue) { Field(sf::kPosNo)->SetAsString(AValue); }

bool TSalesPositionItem::IsPosNoItem() {
  switch (PositionType()) {
    // A group is numbered whether or not it is visible on the report; the types in the default
    // branch also need VisibleOnReport.
    case optOrganisationalGroup: return !HasSetting(opsNoPosNoCounting);
    case optSubTotal:
    case optVirtualVATTotal:
    case optTextBlock: return false;
    default: return VisibleOnReport() && !HasSetting(opsNoPosNoCounting);
  }
}

// A VAT total is visible in two places only: directly below the document's position collection
// while the header shows base VAT, or below a sub-total in the spdmUSTDetail mode.
bool TSalesPositionItem::IsDisplayVisible(bool AShowVirtual) {
  if (PositionType() == optVirtualVATTotal) {
    TCustomPersistentObject* owner = Owner();
    TSalesItem* sales = SalesItem();
    const bool root_child = ClassCast<TSalesPositionCollection>(owner) && sales && sales->BaseVATVisible();
    TSalesPositionItem* owner_position = AsSalesPosition(owner);
    const bool detail_child = owner_position && owner_position->IsUSTDetailSubTotal();
    if (!root_child && !detail_child) return false;
  }
  // AShowVirtual lifts only the opsVirtualArticle setting; it cannot bring back a VAT total
  // rejected above.
  return AShowVirtual || !HasSetting(opsVirtualArticle);
}

// Answers null for a field that has no meaning for the kind of position, so that its cell stays
// empty instead of showing a 0. The checks run from type to modes, and the first that fits
// decides.
Variant TSalesPositionItem::GetDisplayValue(std::string_view AFieldName) {
  const TOrderPartType type = PositionType();
  auto value = [&] { return GetValueByName(AFieldName)->AsVariant(); };
  if (type == optTextBlock) return AFieldName == "descr" ? value() : Variant::Null();
  if (type == optOrganisationalGroup) {
    // The number is put in front of the description: "2" and "Kitchen" become "2   Kitchen".
    if (AFieldName == "descr" && IsPosNoItem()) return Variant(PosNo() + "   " + Field(sf::kDescr)->AsString());
    return value();
  }
  const TSalesPositionModes modes = SalesPositionModes();
  if (modes.Contains(spmTotalPriceGroup)) {
    // Its amounts appear on its VAT-total children, which IsDisplayVisible lets through for this
    // mode, so the sub-total itself shows just its description.
    if (IsUSTDetailSubTotal()) return AFieldName == "descr" ? value() : Variant::Null();
    const bool amount_field = IsAmountField(AFieldName);
    // Groups have returned above, so this decides for sub-totals and discounts. Amount fields are
    // kept out of the first test and judged on their own: a discount shows them, a sub-total only
    // with optShowTotalAmount. "billedpercent" and "fibuaccountid" are left to discounts.
    const bool shown = (IsTotalSumField(AFieldName) && !amount_field) || AFieldName == "descr" ||
                       (AFieldName == "posno" && IsPosNoItem()) ||
                       (amount_field && (!modes.Contains(sptAmountIrrelevant) || HasSetting(optShowTotalAmount))) ||
                       (type != optSubTotal && (AFieldName == "billedpercent" || AFieldName == "fibuaccountid"));
    return shown ? value() : Variant::Null();
  }
  if (modes.Contains(spmVirtualVATTotal)) {
    static constexpr std::string_view kShown[] = {"descr",     "taxvalue",        "taxamountsale",
                                                  "taxamount", "taxamountbilled", "taxamountbuy"};
    if (std::find(std::begin(kShown), std::end(kShown), AFieldName) != std::end(kShown)) return value();
    // A VAT total has no price to show, so a total price column displays the tax amount belonging
    // to that price, or null when there is none.
    if (IsTotalPriceField(AFieldName)) {
      const std::string_view tax_field = GetTaxAmountFieldName(AFieldName);
      return tax_field.empty() ? Variant::Null() : GetValueByName(tax_field)->AsVariant();
    }
    return Variant::Null();
  }
  return value();
}

void TSalesPositionItem::AssignFrom(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID) {
  TCustomSalesItem::AssignFrom(ASource, AApplySourceGlobalRecUID);
  // Set after the inherited copy, replacing whatever that left in the field.
  // FixupSourceAssignedReleatedUIDs needs it to find the copy of each position named in related
  // UIDs.
  if (TSalesPositionItem* source = AsSalesPosition(ASource))
    Field(sf::kSourceAssignedGlobalRecordUID)->SetAsString(source->GlobalRecordUID());
}

bool TSalesPositionItem::IsSupplierPlaningItem() {
  switch (PositionType()) {
    case optArticel: {
      // The settings first: most articles are not planned, and they are at hand.
      const TOrderPartSettings settings = OrderPartSettings();
      if (!settings.Contains(opsSupplierPlaning) && !settings.Contains(opsChildSupplierPlaning)) return false;
      // Written as a negated comparison so that a NaN is turned down along with 0 and negative
      // amounts.
      if (!(Field(sf::kAmountOrder)->AsFloat() > 0)) return false;
      // With only opsChildSupplierPlaning set, the article counts when a child is planned. A group
      // below is judged by its children alone, without looking at an ordered amount.
      return settings.Contains(opsSupplierPlaning) || HasSupplierPlaningChild();
    }
    case optOrganisationalGroup: return HasSupplierPlaningChild();
    default: return false;
  }
}

// Also false for sub-totals and discounts, although the summation gives them VAT-total children of
// its own.
bool TSalesPositionItem::GetAllowChilds() {
  const TOrderPartType type = PositionType();
  return type == optArticel || type == optOrganisationalGroup;
}

std::string TSalesPositionItem::GetCaption() {
  return Field(sf::kArticleNr)->AsString() + " " + Field(sf::kDescr)->AsString();
}

std::string TSalesPositionItem::GetDisplayName() { return Field(sf::kArticleNr)->AsString(); }

TCustomDBPersistentObject* TSalesPositionItem::GetRootObject() {
  if (TSalesItem* sales = SalesItem()) return sales;
  return TCustomSalesItem::GetRootObject();
}

int32_t TSalesPositionItem::GetGlobalImageIndex() {
  // Indexed by the position type, so the entries must follow the order of TOrderPartType. A type
  // added without an entry here would get image 0.
  static constexpr int32_t kImages[kOrderPartTypeCount] = {39, 39, 129, 127, 128, 125, 126, 142, 169, 184};
  return kImages[PositionType()];
}

// The document and not the direct owner, so that a nested position carries its header in "salesid"
// too.
TCustomDBPersistentObject* TSalesPositionItem::GetStorageParentFieldOwner() { return SalesItem(); }

void TSalesPositionItem::DoChildMoved(TCustomPersistentObject* AChild, TMovingDirection ADirection) {
  TCustomSalesItem::DoChildMoved(AChild, ADirection);
  if (ADirection == mvdAdded)
    if (TSalesPositionItem* moved = AsSalesPosition(AChild)) {
      // The child may bring a whole subtree along, and a related position at any depth makes the
      // candidate lists stale. One hit is enough.
      bool related = moved->FHadRelatedPositions;
      ForEachDescendant(moved,
                        [&](TSalesPositionItem* APosition) { related = related || APosition->FHadRelatedPositions; });
      if (related) RelatedStructureChanged();
    }
  TSalesItem* sales = SalesItem();
  // Under a calculation lock the listeners are not told either, not just the recalculation left
  // out.
  if (!sales || IsCalculationLocked()) return;
  // Comes before the events, so that listeners read totals that already include the move. A
  // removal recalculates as well but fires no event here.
  sales->FullReCalcSales();
  if (ADirection == mvdRemoved) return;
  TSalesPositionItem* child = AsSalesPosition(AChild);
  sales->OnPositionMoved().Invoke(sales, sales, child, ADirection);
  if (TSalesQXDBPersistentStorage* storage = Storage()) storage->DoPositionMoved(sales, child, ADirection);
}

// The hint is used only after checking that this position really sits there. With a hint of 5 and
// a sibling inserted further up, the check fails, the search finds 6, and 6 becomes the new hint.
int32_t TSalesPositionItem::IndexInOwner() {
  TCustomPersistentObject* owner = Owner();
  if (!owner) return -1;
  const int32_t hint = FSiblingIndexHint;
  if (hint >= 0 && hint < owner->ChildCount() && owner->GetChild(hint) == this) return hint;
  FSiblingIndexHint = owner->GetChildIndex(this);
  return FSiblingIndexHint;
}

void TSalesPositionItem::ChildsListChanged(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded) {
  TCustomSalesItem::ChildsListChanged(AItem, AIndex, AAdded);
  // Without kept sums there is nothing to correct: they are made on first use from the children
  // present then.
  if (!FChildSums) return;
  // No item means the list changed as a whole, so no single contribution can be adjusted.
  if (!AItem)
    FChildSums->NoteListChange(nullptr, false);
  else if (TSalesPositionItem* child = AsSalesPosition(AItem))
    FChildSums->NoteListChange(child, AAdded);
}

void TSalesPositionItem::Clear() {
  // The kept values go before the inherited clear, because reactions it sets off may ask for them
  // and must not get the old ones. The owner is told without a field name, which stands for any
  // value having changed.
  FValues.Forget();
  if (FChildSums) FChildSums->Invalidate();
  if (FSubTotalSums) FSubTotalSums->Invalidate();
  NoteChangedInOwner();
  TCustomSalesItem::Clear();
  // Whatever the clear set off may have read the values before they went.
  FValues.Forget();
}

}  // namespace qx
