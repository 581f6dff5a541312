#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/order_exchange.h"
#include "host/services/article_source.h"
#include "model/custom_sales_item.h"
#include "model/sales_position_child_sums.h"
#include "model/sales_position_item_list.h"
#include "model/sales_position_sub_total_sums.h"
#include "model/sales_position_value_cache.h"
#include "model/total_sum_helper.h"

namespace qx {

class TKeptPositionList;
class TSalesItem;
class TSalesPositionItem;

// The host-facing views of a position: the position's values as an order part, its children as
// an order part list, and the call-back an article source answers through. They are one object
// inside the position and share its reference count, which never frees the position (it belongs to
// its tree).
class TSalesPositionOrderPartView : public IOrderPart,
                                    public IOrderPartList,
                                    public IQXArticleSourceCallBack,
                                    public IOrderPartFullReCalc {
 public:
  explicit TSalesPositionOrderPartView(TSalesPositionItem* APosition) : FPosition(APosition) {}
  TSalesPositionOrderPartView(const TSalesPositionOrderPartView&) = delete;
  TSalesPositionOrderPartView& operator=(const TSalesPositionOrderPartView&) = delete;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;

  // IOrderPart
  TStringData Get_ArticleNumber() override;
  void Set_ArticleNumber(const TStringData& AValue) override;
  TStringData Get_Title() override;
  void Set_Title(const TStringData& AValue) override;
  double Get_Amount() override;
  void Set_Amount(double AValue) override;
  double Get_PcsPrice() override;
  void Set_PcsPrice(double AValue) override;
  TStringData Get_Description() override;
  void Set_Description(const TStringData& AValue) override;
  IntfPtr<INamedVariantListData> Get_Details() override;
  int64_t Get_DBID() override;
  void Set_DBID(int64_t AValue) override {}
  double Get_PcsPriceExcl() override;
  void Set_PcsPriceExcl(double AValue) override;
  double Get_PcsBuyPrice() override;
  void Set_PcsBuyPrice(double AValue) override;
  double Get_PcsBuyPriceExcl() override;
  void Set_PcsBuyPriceExcl(double AValue) override;
  int64_t Get_VATRateID() override;
  void Set_VATRateID(int64_t AValue) override;
  int64_t Get_UnitID() override { return -1; }
  void Set_UnitID(int64_t AValue) override {}
  TStringData Get_UnitCaption() override;
  void Set_UnitCaption(const TStringData& AValue) override;
  int64_t Get_PriceTypeID() override;
  void Set_PriceTypeID(int64_t AValue) override;
  int64_t Get_CurrencyID() override;
  void Set_CurrencyID(int64_t AValue) override;
  void Set_ArticleDBID(int64_t AValue) override;
  int64_t Get_ArticleDBID() override;
  TStringData Get_ImportSource() override;
  void Set_ImportSource(const TStringData& AValue) override;
  TStringData Get_ImportIdent() override;
  void Set_ImportIdent(const TStringData& AValue) override;
  TOrderPartType Get_OrderPartType() override;
  void Set_OrderPartType(TOrderPartType AValue) override;
  TStringData Get_WebArticleNumber() override;
  void Set_WebArticleNumber(const TStringData& AValue) override {}
  double Get_VatRate() override;
  void Set_VatRate(double AValue) override;
  double Get_VatAmount() override;
  void Set_VatAmount(double AValue) override;
  TStringData Get_ArticelSourceIdent() override;
  void Set_ArticelSourceIdent(const TStringData& AValue) override;
  TOrderPartSettings Get_OrderPartSettings() override;
  void Set_OrderPartSettings(TOrderPartSettings AValue) override;
  // LockCalculation(false) with a recalculation owed; Do_EndUpdate releases it (the outermost
  // release recalculates the position).
  void Do_BeginUpdate() override;
  void Do_EndUpdate() override;
  double Get_AmountOrdered() override;
  void Set_AmountOrdered(double AValue) override;
  TOrderPartAlignment Get_OrderPartAlignment() override;
  void Set_OrderPartAlignment(TOrderPartAlignment AValue) override;
  TStringData Get_ArticleUID() override;
  void Set_ArticleUID(const TStringData& AValue) override;
  IntfPtr<IOrderPartList> Get_Childs() override;
  double Get_AmountFactor() override;
  void Set_AmountFactor(double AValue) override;
  double Get_AmountFactorOrdered() override;
  void Set_AmountFactorOrdered(double AValue) override;
  TStringData Get_PriceFactorUnitCaption() override;
  void Set_PriceFactorUnitCaption(const TStringData& AValue) override;
  intptr_t Get_Tag() override;
  void Set_Tag(intptr_t AValue) override;
  void Set_ArticleStockPlaceDBID(int64_t AValue) override;
  int64_t Get_ArticleStockPlaceDBID() override;

  // IOrderPartList: the position's children.
  IntfPtr<IOrderPart> Do_Add() override;
  IntfPtr<IOrderPart> Get_Last() override;
  int32_t Get_Count() override;
  IntfPtr<IOrderPart> Get_Item(int32_t Index) override;
  void Do_Clear() override;
  void Do_Sort(TOrderPartListSortMode ASortMode) override {}

  // IOrderPartFullReCalc: closes the bracket without its owed recalculation; when it was the
  // outermost, FullReCalcWithParents, then the owner's recalculation with its sub-totals (a root:
  // the document's layout).
  void Do_EndUpdateWithFullReCalc() override;

  // IQXArticleSourceCallBack
  int64_t Get_SalesPhaseID() override;
  int64_t Get_SalesProcessID() override;
  void Do_AddPositions(IOrderPartList* AOrderParts, bool ACancel) override;
  TStringData Get_StorageName() override;
  // Raises EAssertionFailed for an index outside 0 to 11.
  TStringData Get_FieldName(int32_t AFieldIndex) override;

 private:
  TSalesPositionItem* FPosition;
};

// A position of a sales document (a row of "sales_positions"): article, fee, discount, group,
// sub-total, VAT total, text block or article option. Its type and part settings decide whether
// it has children, how it is numbered, shown and printed and how it is calculated. Children are
// sorted by "intposno". Offered to other plug-ins as IOrderPart and IOrderPartList (its children)
// and to article sources as IQXArticleSourceCallBack.
//
// Its definitions are spread by what they compute: sales_position_price.cpp (the position's own
// prices and VAT), sales_position_recalculation.cpp (one recalculation step, the climb to the
// owners, the subtree bottom-up), sales_position_summation.cpp (groups, sub-totals, discounts,
// child prices, and the child sums a group keeps), sales_position_vat_totals.cpp (the VAT-total
// children), sales_position_related.cpp (related positions and article options),
// sales_position_local_currency.cpp (local-currency twins), sales_position_stock.cpp (stock),
// sales_position_reactions.cpp (what a change of a value sets off), sales_position_order_parts.cpp
// (positions made from order parts), sales_position_order_part.cpp (the host-facing views); its
// navigation, kind, display and persistent-object overrides here.
class TSalesPositionItem : public TCustomSalesItem {
  QX_PERSISTENT_CLASS(TSalesPositionItem, TCustomDBPersistentObjectClass)

 public:
  TSalesPositionItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage, int32_t AInsertPositionIndex);

  // The nearest owner that is a sales document header; null for favourites.
  TSalesItem* SalesItem();
  // The outermost owner that is still a position (the document's position collection or the top
  // of a favourite tree); the position itself when its owner is not a position.
  TSalesPositionItem* RootPosition();
  // The article source of "articlesourceident"; empty without a storage or a matching source.
  IntfPtr<IQXArticleSource> ArticleSource();

  // Type, settings and the modes derived from them.
  TOrderPartType PositionType() { return GetPositionType(); }
  void SetPositionType(TOrderPartType AValue);
  TOrderPartSettings OrderPartSettings();
  void SetOrderPartSettings(TOrderPartSettings AValue);
  bool HasSetting(TOrderPartSetting ASetting) { return OrderPartSettings().Contains(ASetting); }
  // opalBottom whenever the settings contain opsSumVATOnly; otherwise the stored alignment.
  TOrderPartAlignment OrderPartAlignment();
  void SetOrderPartAlignment(TOrderPartAlignment AValue);
  TSalesPositionPriceDisplayMode PriceDisplayMode();
  void SetPriceDisplayMode(TSalesPositionPriceDisplayMode AValue);
  TSalesPositionModes SalesPositionModes();
  // oatPercent for a discount, oatAmount otherwise.
  TSalesPositionAmountType PartAmountType();
  bool IsUSTDetailSubTotal();

  // Positions from order parts. AddPosition creates a child after the child at
  // AInsertPositionIndex (-1 appends), takes the order part over with its children and stores the
  // new position in the part's tag. AddPositions adds every part of the list in order (from the
  // insertion index of an article-source call on) and answers the last new position, or null for an
  // empty list; each level fires the added event once, for its last position.
  TSalesPositionItem* AddPosition(IOrderPart* AOrderPart, int32_t AInsertPositionIndex);
  TSalesPositionItem* AddPositions(IOrderPartList* AOrderPartList);
  // Takes the values of an order part over under one calculation lock, which recalculates the
  // position once when it is released. A failing order part propagates its error; the lock is
  // released on the way out.
  void AssignOrderPart(IOrderPart* AOrderPart);
  // Lets an article source hand positions to this position, inserted from AInsertPositionIndex on.
  // Does nothing for a position outside a document.
  void AddArticlesFormSource(IQXArticleSource* ArticelSource, IInterface* ASenderView, int32_t AInsertPositionIndex);
  // Fires the document's and the storage's position-added events for this position.
  void InvokeAddedEvent();

  // Related positions ("relatedpositionuids": global record UIDs, one per line).
  bool HasRelatedPositions();
  // True when the UID text contains APosition's global record UID (as a substring).
  bool IsRelatedTo(TSalesPositionItem* APosition);
  // Adds every position below this one that relates to APosition to AList (made, not owning, on
  // the first hit); true when the list holds any.
  bool CollectRelatedPositions(TSalesPositionItem* APosition, std::unique_ptr<TSalesPositionItemList>& AList);
  // After a copy: points the related UIDs of AItem and everything below it at the copies of the
  // positions they named, and drops lines naming positions that were not copied.
  void FixupSourceAssignedReleatedUIDs(TSalesPositionItem* AItem);
  // Empties "SourceAssignedGlobalRecordUID" of AItem and everything below it.
  void ClearSourceAssignedReleatedUIDs(TSalesPositionItem* AItem);

  // VAT and calculation facts.
  // The document's VAT rate when it has one, else the position's own when it has one, else 0.
  double GetEffectiveVATRate();
  // The document's VAT rate ID when set, else the position's own when set, else -1.
  int64_t GetEffectiveVATRateID();
  bool HasOwnVATRate();
  // Only such positions multiply their quantities by the factors.
  bool IsPriceItem();
  bool IsAmountIrrelevant();
  bool IsTopLevelVATTotal();
  // The document's VAT mode; vcmVATExclIsBase without a document.
  TVATCalcMode DocumentVATCalcMode();
  bool IsVATFreeSale();

  // Prices and totals of the position itself.
  // Writes the quantities and unit prices, derives the other VAT side when the position has its own
  // VAT rate, and recalculates the totals (and the VAT amounts with ACalculateVAT). Does not lock.
  void ApplyPriceValues(double PriceIncl, double PriceExcl, double BuyPriceIncl, double BuyPriceExcl, double Amount,
                        double AmountOrdered, double AmountFactor, double AmountOrderedFactor, bool ACalculateVAT);
  void ApplyDocumentVATMode() { ReCalcSinglePrices(DocumentVATCalcMode()); }
  // Derives the other side of the unit prices from the side AMode names. Does not lock.
  void ReCalcSinglePrices(TVATCalcMode AMode);
  // Derives one pair of unit prices: the incl price from the excl one (vcmVATExclIsBase) or the
  // other way round, at the position's VAT rate; with AVATFreeApplies a VAT-free sale copies the
  // price unchanged. Does not lock.
  void ReCalcPricePair(const TFieldName& AExclField, const TFieldName& AInclField, TVATCalcMode AMode,
                       bool AVATFreeApplies);
  // The totals of the position itself. Reads the quantities ("amount", "amountorder", times
  // "amountfactor" and "amountfactororder" for a price item), the six unit prices and the weights;
  // writes the offer, sale and buy totals on both VAT sides (rounded by the position's currency
  // rounding) and the weight totals, then, with ACalculateVAT, the VAT amounts. Runs in every
  // recalculation of a position that is not a summing one or a VAT total (ReCalcArticle), after
  // the unit prices taken from children (ReCalcChildPrices) and after an order part's values
  // (ApplyPriceValues). Does not lock.
  void ReCalcArticleTotalPrices(bool ACalculateVAT);
  // The VAT amounts of the position itself: the place to look for where a position's VAT is
  // computed. Reads the effective VAT rate (GetEffectiveVATRate), the document's VAT mode and
  // VAT-free sale, "billedpercent" and the totals of the base side (excl totals for
  // vcmVATExclIsBase, incl totals for vcmVATInclIsBase). Writes "taxamount", "taxamountsale",
  // "taxamountbuy" (not rounded; a VAT-free sale has no offer and sale VAT) and, where amounts are
  // irrelevant (no document, a bill, a summing type), "taxamountbilled". Runs at the end of
  // ReCalcArticleTotalPrices(true). Does not lock.
  void ReCalcVATAmounts();
  // The billed values: reads "billedpercent" and the sale totals and sale VAT, writes
  // "pricetotbilled", "pricetotbilledincl" and "taxamountbilled" (rounded). A billed artefact
  // keeps its billed values while its percent is not 0. Runs from ArticleBilledPercentChanged.
  // Does not lock.
  void ReCalcBilledValues();
  // The reaction to a new "billedpercent", also while the calculation is locked (not while
  // loading). A discount gives the percent to its VAT-total children and renews its billed
  // values under its lock, without walking up (its owner's summation bills it); any other
  // position renews its billed values and, when not locked, is recalculated with its sub-totals
  // and owners (FullReCalcArticle), so that the billed sums follow.
  void ArticleBilledPercentChanged();

  // Recalculation. FullReCalcArticle recalculates the position under its calculation lock
  // (ReCalcArticle with its parents; with AReCalcSubTotals also its children's alignment and
  // sub-totals) and tells the listeners it changed. Runs from the field reactions, from the end of
  // an update bracket or calculation lock with its recalculation owed, and from a child's climb.
  void FullReCalcArticle(bool AReCalcSubTotals);
  // Recalculates the subtree bottom-up (children first, then the position) without walking up;
  // on a root, the virtual sub-totals once more at the end, as they may sum positions after them.
  // Without AApplyDocumentVATMode the unit prices are taken as they are (no side is derived from
  // the document's base side): the totals and sums are renewed only. Runs for a full
  // recalculation of the document (TSalesItem::FullReCalcSales) and, without
  // AApplyDocumentVATMode, for a new exchange-rate date (TSalesItem::ExchangeDateChanged).
  void FullReCalcWithParents(bool AApplyDocumentVATMode = true);
  void ReCalcArticleSupplierPlaningByChilds() { ReCalcArticleSupplierPlaning(this, this); }

  // Summations. S (this position) sums other positions into ASum: groups their children,
  // sub-totals and discounts their earlier siblings (or related positions), articles priced by
  // their children those children. Each needs an owner.
  // The sub-total or discount calculation of a position whose modes contain spmSubTotalPrices.
  // Reads the summed values of its earlier siblings back to the last running sub-total (a discount
  // related to the last sub-total: that sub-total only), or of its related positions for a virtual
  // sub-total; writes its totals (a discount: times its percentages) and its VAT-total children,
  // then lets the positions relating to it follow. Runs under its own lock from its owner's
  // sub-total pass (ReCalcSubTotals), from a related position's change (ApplyRelatedChange) and,
  // for virtual sub-totals, at the end of FullReCalcWithParents.
  void ReCalcSubTotal();
  // The sub-total pass over the children (ReCalcSubTotals on this position): every child
  // sub-total and discount renewed in order, through the sums kept between passes
  // (TSalesPositionSubTotalSums), so that a pass after a change renews what the change reaches.
  void ReCalcKeptSubTotals();
  // The group calculation (spmTotalChildPrices). Reads the summed values of the children from the
  // last back to the last running sub-total; writes the group's totals and its VAT-total children.
  // Runs under its own lock from ReCalcArticle; a summation it sets off does not run it again.
  void ReCalcTotalsByChilds();
  // Unit prices and weights from the children (spmSellChildPrices, spmBuyChildPrices). Reads the
  // totals of the children that are not virtual or running sub-totals; writes the unit prices of
  // the modes' sides (VAT-consistent in the document's mode) and the weights, then the position's
  // own totals. Runs under its own lock from ReCalcArticle.
  void ReCalcChildPrices();
  // Adds AItem's values to ASum: a summing item through its VAT-total children, any other with its
  // effective VAT rate ID as key. AIgnoreExcludeOffer adds the fields IsSumFieldAllowed would skip.
  void AddPositionToSum(TSalesPositionItem* AItem, TTotalSumHelper& ASum, bool AIgnoreExcludeOffer);
  static bool IsSumFieldAllowed(TSalesPositionItem* AItem, std::string_view AFieldName, TSalesPositionModes AModes);
  // What AItem adds to a sum S (this position) makes over the fields of ATable (a summation
  // table): nothing for a virtual total S does not sum, one part per VAT total for a summing item,
  // else one part under its effective VAT rate ID. APositions as for SummedValues.
  void CollectSumParts(TSalesPositionItem* AItem, const void* ATable, bool AIgnoreExcludeOffer, int32_t* APositions,
                       std::vector<TSumPart>& AParts);
  // Writes a sum into ATarget (S itself or one of its VAT-total children), rounded, each field
  // under a change lock (its twin and reactions do not run for it): a total-price position takes
  // the totals, VAT-consistent in the document's mode; a discount its percentages of them; billed
  // fields only where amounts are irrelevant or from the billed percent. Locks ATarget.
  void AssignSums(TSalesPositionItem* ATarget, TCustomTotalSumHelper& ASum);
  // The total of AField in ASum, the derived side of a price taken as the base side plus (or minus)
  // the per-rate sums of its tax amount. Raises EAssertionFailed for an unknown mode.
  static double GetVATConsistentTotal(TVATCalcMode AMode, TTotalSumHelper& ASum, std::string_view AField);
  // Renews the VAT-total children from the per-rate sums (zero rates removed from AVATList): each
  // rate's child (made when missing) takes its rate's sums; a child of a rate no longer summed is
  // deleted, or kept as a billed artefact while it carries billed amounts the document may not
  // lose. Runs at the end of every summation (ReCalcSubTotal, ReCalcTotalsByChilds).
  void SaveVATListAsChilds(TTotalSumHelperVATList& AVATList);
  // The VAT-total child of the rate, made when missing; duplicates are deleted.
  TSalesPositionItem* GetVATTotalChild(int64_t AVATRateDBID);
  // The same among AVATTotals, this position's VAT-total children in child order (kept up to
  // date: a child made is added), so that a summation with several rates walks the children once.
  TSalesPositionItem* GetVATTotalChild(int64_t AVATRateDBID, TKeptPositionList& AVATTotals);
  // The values of ANames (a summation table, identified by ATable) of this position, in their
  // order; APositions (one per name, kept by the caller) says where they sat last time. Kept
  // until a value of the position changes (TSalesPositionValueCache).
  const double* SummedValues(const void* ATable, const TFieldNameSet& ANames, int32_t* APositions) {
    return FValues.SummedValues(*this, ATable, ANames, APositions);
  }
  // Adds the sale and buy totals of the children of a type (optUnknown: all) and, below a taken
  // child, of its children. Adds to the values given; resets nothing.
  void GetCalculatedChildSumByPositionType(TOrderPartType APositionType, double& ATotalOfferIncl,
                                           double& ATotalOfferExcl, double& ATotalSaleIncl, double& ATotalSaleExcl,
                                           double& ATotalBuyOfferIncl, double& ATotalBuyOfferExcl,
                                           double& ATotalBuySaleIncl, double& ATotalBuySaleExcl);

  // Related positions and article options.
  // Runs ApplyRelatedChange on every position below this one that relates to ASalesPosition.
  void ReCalcRelatedArticles(TSalesPositionItem* ASalesPosition);
  // This position follows a position it relates to: an article option writes its selected fields
  // into its targets again (ApplyArticleOption), a virtual sub-total summing related positions sums
  // them again (ReCalcSubTotal); others do nothing. Runs when a position it relates to was
  // recalculated (ReCalcRelatedArticles from ReCalcArticle and ReCalcSubTotal) and on a change of
  // its own "relatedpositionuids" outside a calculation lock.
  void ApplyRelatedChange();
  // An article option writes its selected fields ("selectedposfields") into the positions it
  // relates to, and with opsApplyOptionToChilds into everything below them: its own values while
  // it is ordered ("amountorder" > 0), empty values otherwise. Under its own lock; the targets do
  // not mirror the writes back. Runs from ReCalcArticle for an option and from ApplyRelatedChange.
  void ApplyArticleOption();
  // The positions that relate to this one and list AField among their selected fields take over
  // its new value. Runs for every change of a value outside loading (the field reactions); a write
  // it makes is not mirrored again.
  void MirrorToRelatedPositions(TRecordFieldValue* AField);
  // Gives every VAT-total child the value of AField.
  void CopyToVATChildren(TFieldNameID AField);

  // Local-currency twins. UpdateLocalCurrencyTwin converts a currency field of the positions'
  // schema into its twin (a document-currency value into the local currency and back) at the
  // document's exchange-rate date; nothing outside a document, for other fields, or while the
  // twin is being written itself. Runs for every change of a value outside loading and saving
  // (the field reactions).
  void UpdateLocalCurrencyTwin(TRecordFieldValue* AField);
  // Renews the twins of the whole subtree, children first; summing positions get theirs from
  // their sums. Runs when the document's exchange-rate date changes (TSalesItem::ExchangeDateChanged).
  void ReCalcLocalCurrencyFields();

  // Virtual operations introduced, in slot order.
  virtual TOrderPartType GetPositionType();
  // One recalculation step of the position, by its modes: with AReCalcSubTotals the children's
  // alignment and sub-totals first; then its own totals and VAT (not for summing positions and
  // VAT totals), child prices, group sums, supplier planning, an article option's targets; with
  // AReCalcParents the positions relating to it and then its owner (left to the end of the
  // owner's update bracket when it is in one) or the document's totals. Call it under a lock.
  virtual void ReCalcArticle(bool AReCalcSubTotals, bool AReCalcParents);
  virtual void ReCalcToNewCurrency(int64_t AFromCurrency, int64_t AToCurrencyID, int64_t AExDateID);

  // Overrides of the sales item.
  bool IsSupplierPlaningItem() override;
  std::string GetPosNo() override;
  void DoSetPosNo(const std::string& AValue) override;
  std::string GetWorkLoadKeyFieldName() override { return "salespositionid"; }
  bool IsDisplayVisible(bool AShowVirtual) override;
  void UnLockCalculation(bool AForceReCalc, bool AFullReCalc) override;
  Variant GetDisplayValue(std::string_view AFieldName) override;
  bool IsPosNoItem() override;
  bool UseOwnChildPosNo() override { return HasSetting(opsOwnChildPosNoCounting); }
  bool HideChildsOnReport() override { return HasSetting(opsHideChildsOnReport); }
  bool HideOnReport() override { return HasSetting(opsHideArticleOnReport) || IsUSTDetailSubTotal(); }
  bool RoundByCurrency() override;
  int64_t CurrencyDBID() override;

  // Overrides of the persistent object.
  const TCustomPersistentObjectClass& GetChildClass() const override { return TSalesPositionItem::ClassInfo; }
  bool GetAllowChilds() override;
  std::string GetCaption() override;
  std::string GetDisplayName() override;
  TCustomDBPersistentObject* GetRootObject() override;
  int32_t GetGlobalImageIndex() override;
  TCustomDBPersistentObject* GetStorageParentFieldOwner() override;
  std::string GetChildSortFieldName() override { return "intposno"; }
  void AssignFrom(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID) override;
  void DoChildMoved(TCustomPersistentObject* AChild, TMovingDirection ADirection) override;
  // Also tells the kept child sums.
  void ChildsListChanged(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded) override;
  void DoValueChanged(TCustomDBPersistentObject* AObject, TRecordFieldValue* ARecordFieldValue) override;
  // Also forgets the decoded and summed values kept from the cleared ones.
  void Clear() override;

  // The host-facing views (IOrderPart, IOrderPartList, IQXArticleSourceCallBack).
  IOrderPart* AsOrderPart() { return &FOrderPartView; }
  IOrderPartList* AsOrderPartList() { return &FOrderPartView; }
  IQXArticleSourceCallBack* AsArticleSourceCallBack() { return &FOrderPartView; }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t AValue) { FTag = AValue; }
  // Where the position probably sits among its owner's children (a sub-total run passes it on to
  // spare the search); a wrong hint costs only the search.
  void SetSiblingIndexHint(int32_t AIndex) { FSiblingIndexHint = AIndex; }
  // The index among the owner's children (-1 without an owner or when not among them), through
  // the hint when it is right; a search renews the hint.
  int32_t IndexInOwner();
  // A value of this position changed (AField; kNoFieldName: any or all of them): the groups that
  // keep what it and its owner contribute hear of it. A VAT total adds nothing to its owner's sums
  // itself: its owner hears only of a change of its type or settings.
  void NoteChangedInOwner(TFieldNameID AField = kNoFieldName);
  // The contributions of the children kept for a group (spmTotalChildPrices), brought up to date
  // (made on first use).
  TSalesPositionChildSums& SyncChildSums();
  // The VAT-total children as the kept contributions know them (a group's brought up to date
  // first); null when they are not kept or two carry the same rate.
  const std::vector<TSalesPositionItem*>* KeptVATTotals();

 protected:
  ~TSalesPositionItem() override;
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  friend class TSalesPositionOrderPartView;
  friend class TSalesPositionChildSums;
  friend class TSalesPositionSubTotalSums;

  // The positions below this root position that have related positions, in pre-order; rebuilt
  // when a position is made, destroyed or moved, or related UIDs change anywhere on the thread.
  const std::vector<TSalesPositionItem*>& RelatedPositionCandidates();
  // Marks every candidate list of the thread stale.
  static void RelatedStructureChanged();
  // Lines of "relatedpositionuids" matched against the positions below the root position: the
  // first position in pre-order for each line, null where none matches.
  std::vector<TSalesPositionItem*> FindRelatedTargets();

  // Every position below ARoot, in pre-order.
  template <class F>
  static void ForEachDescendant(TCustomPersistentObject* ARoot, F&& AFunc);

  int32_t FReleatedValueUpdateCount = 0;
  int32_t FReCalcArticleTotalPricesByChildsUpdateCount = 0;
  int32_t FInsertPositionIndex = -1;
  intptr_t FTag = 0;
  TSalesPositionOrderPartView FOrderPartView{this};
  int32_t FSiblingIndexHint = -1;
  // Set once "relatedpositionuids" was written: destroying the position then renews the candidate
  // lists of the thread.
  bool FHadRelatedPositions = false;
  // A child's recalculation reached this position while it was in an update bracket: the
  // recalculation at the bracket's end includes the sub-totals.
  bool FSubTotalsOwed = false;
  // Unit prices written from outside while in an update bracket (the price reactions wait): the
  // bracket's end derives the other side from the side entered, unless both sides were.
  enum : uint8_t {
    kEnteredPrice = 1,
    kEnteredPriceSale = 2,
    kEnteredPriceBuy = 4,
    kEnteredPriceIncl = 8,
    kEnteredPriceSaleIncl = 16,
    kEnteredPriceBuyIncl = 32
  };
  uint8_t FPricesEntered = 0;
  void CompleteEnteredPrices(uint8_t AEntered);
  // The reactions to a change of one of the position's own values (DoValueChanged), as a table.
  struct TFieldChange;
  struct TFieldReactions;
  // The decoded type, settings, VAT rate and alignment, and the values last summed.
  friend class TSalesPositionValueCache;
  const TSalesPositionValueCache::TKind& Kind() { return FValues.Kind(*this); }
  TSalesPositionValueCache FValues;
  std::vector<TSalesPositionItem*> FRelatedCandidates;
  uint64_t FRelatedCandidatesEpoch = 0;
  // Where this position's contribution sits in its owner's kept child sums, and a number no other
  // position of the process carries (a slot may be taken by a position made at a freed address).
  int32_t FSumSlot = -1;
  static inline std::atomic<uint64_t> FSerials{0};
  const uint64_t FSerial = FSerials.fetch_add(1, std::memory_order_relaxed) + 1;
  std::unique_ptr<TSalesPositionChildSums> FChildSums;
  // What the sub-total pass over the children keeps between passes; made by the first pass that
  // finds a sub-total or discount among them.
  std::unique_ptr<TSalesPositionSubTotalSums> FSubTotalSums;
  // What AssignSums last wrote into this position (a VAT total) from a per-rate sum, and from
  // what: the same write-back is skipped while neither its inputs nor this position's values
  // changed (the writes would all find their values in place).
  struct TAssignedSums {
    const TSalesPositionItem* Summing = nullptr;  // null: nothing kept
    const void* Table = nullptr;
    uint32_t Flags = 0;
    int32_t Decimals = 0;
    double OfferQuantity = 0, SaleQuantity = 0, BilledPercent = 0;
    std::vector<double> Totals;
    uint64_t Changes = 0;
    int32_t Count = 0, Positions = 0;
  };
  std::unique_ptr<TAssignedSums> FAssignedSums;
};

// The position behind a persistent object, or null.
TSalesPositionItem* AsSalesPosition(TCustomPersistentObject* AObject);

// Positions held by reference for the length of a walk whose steps may delete some of them (a
// recalculation deletes VAT-total children): a deleted position stays allocated until the list
// goes, so the walk can still ask whether it is where it was.
class TKeptPositionList {
 public:
  void Add(TSalesPositionItem* APosition) {
    FItems.push_back(APosition);
    FRefs.emplace_back(static_cast<IPersistentObject*>(APosition));
  }
  // The direct child positions of AOwner.
  static TKeptPositionList ChildsOf(TCustomPersistentObject* AOwner) {
    TKeptPositionList list;
    for (int32_t i = 0; i < AOwner->ChildCount(); ++i)
      if (TSalesPositionItem* child = AsSalesPosition(AOwner->GetChild(i))) list.Add(child);
    return list;
  }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TSalesPositionItem* Items(int32_t AIndex) const { return FItems[static_cast<size_t>(AIndex)]; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<TSalesPositionItem*> FItems;
  std::vector<IntfPtr<IPersistentObject>> FRefs;
};

template <class F>
void TSalesPositionItem::ForEachDescendant(TCustomPersistentObject* ARoot, F&& AFunc) {
  for (int32_t i = 0; i < ARoot->ChildCount(); ++i) {
    if (TSalesPositionItem* child = AsSalesPosition(ARoot->GetChild(i))) {
      AFunc(child);
      ForEachDescendant(child, AFunc);
    }
  }
}

}  // namespace qx
