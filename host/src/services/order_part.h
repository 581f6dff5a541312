/*
 * Keeps order data as plain storage behind the order part and list interfaces: setters keep what
 * they are given, getters give it back, and no value is computed from another. Text is held as
 * std::string and converted at the interface on each call. Parts and lists nest, since a part has
 * a child list whose items are parts again. Host code can reach details and children directly by
 * reference, while interface callers get counted objects for the same data.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/named_variant_list.h"
#include "host/order_exchange.h"

namespace qx {

// Declared ahead because a part points to a list and the list's items are parts. The part's
// constructor and destructor are defined in the source file, where the list type is complete.
class TQXOrderPartList;

// The host's plain order part: every value in a field of its own, details in a named value list,
// children in a list of its own. What the host's article sources hand to a document. Reference
// counted; a list holds one reference per part.
class QXHOST_API TQXOrderPart : public TInterfacedObject<IOrderPart> {
 public:
  // Creates the child list at once, so FChilds is never null and Childs can dereference it
  // unchecked.
  TQXOrderPart();
  ~TQXOrderPart() override;

  // The reference points into this part, so it is valid only as long as the part lives.
  TNamedVariantList& Details() { return FDetails; }
  TQXOrderPartList& Childs() { return *FChilds; }

  TStringData Get_ArticleNumber() override { return StrToStringData(FArticleNumber); }
  void Set_ArticleNumber(const TStringData& AValue) override { FArticleNumber = StringDataToStr(AValue); }
  TStringData Get_Title() override { return StrToStringData(FTitle); }
  void Set_Title(const TStringData& AValue) override { FTitle = StringDataToStr(AValue); }
  double Get_Amount() override { return FAmount; }
  void Set_Amount(double AValue) override { FAmount = AValue; }
  double Get_PcsPrice() override { return FPcsPrice; }
  void Set_PcsPrice(double AValue) override { FPcsPrice = AValue; }
  TStringData Get_Description() override { return StrToStringData(FDescription); }
  void Set_Description(const TStringData& AValue) override { FDescription = StringDataToStr(AValue); }
  // Answers a new wrapper on each call, around the part's own details and not a copy.
  IntfPtr<INamedVariantListData> Get_Details() override;
  int64_t Get_DBID() override { return FDBID; }
  void Set_DBID(int64_t AValue) override { FDBID = AValue; }
  double Get_PcsPriceExcl() override { return FPcsPriceExcl; }
  // Prices do not follow each other: after Set_PcsPrice(119) and Set_VatRate(19) on a new part,
  // Get_PcsPriceExcl still answers 0. Whoever fills a part must set each price itself.
  void Set_PcsPriceExcl(double AValue) override { FPcsPriceExcl = AValue; }
  double Get_PcsBuyPrice() override { return FPcsBuyPrice; }
  void Set_PcsBuyPrice(double AValue) override { FPcsBuyPrice = AValue; }
  double Get_PcsBuyPriceExcl() override { return FPcsBuyPriceExcl; }
  void Set_PcsBuyPriceExcl(double AValue) override { FPcsBuyPriceExcl = AValue; }
  int64_t Get_VATRateID() override { return FVATRateID; }
  void Set_VATRateID(int64_t AValue) override { FVATRateID = AValue; }
  int64_t Get_UnitID() override { return FUnitID; }
  void Set_UnitID(int64_t AValue) override { FUnitID = AValue; }
  TStringData Get_UnitCaption() override { return StrToStringData(FUnitCaption); }
  void Set_UnitCaption(const TStringData& AValue) override { FUnitCaption = StringDataToStr(AValue); }
  int64_t Get_PriceTypeID() override { return FPriceTypeID; }
  void Set_PriceTypeID(int64_t AValue) override { FPriceTypeID = AValue; }
  int64_t Get_CurrencyID() override { return FCurrencyID; }
  void Set_CurrencyID(int64_t AValue) override { FCurrencyID = AValue; }
  void Set_ArticleDBID(int64_t AValue) override { FArticleDBID = AValue; }
  int64_t Get_ArticleDBID() override { return FArticleDBID; }
  TStringData Get_ImportSource() override { return StrToStringData(FImportSource); }
  void Set_ImportSource(const TStringData& AValue) override { FImportSource = StringDataToStr(AValue); }
  TStringData Get_ImportIdent() override { return StrToStringData(FImportIdent); }
  void Set_ImportIdent(const TStringData& AValue) override { FImportIdent = StringDataToStr(AValue); }
  TOrderPartType Get_OrderPartType() override { return FOrderPartType; }
  void Set_OrderPartType(TOrderPartType AValue) override { FOrderPartType = AValue; }
  TStringData Get_WebArticleNumber() override { return StrToStringData(FWebArticleNumber); }
  void Set_WebArticleNumber(const TStringData& AValue) override { FWebArticleNumber = StringDataToStr(AValue); }
  double Get_VatRate() override { return FVatRate; }
  void Set_VatRate(double AValue) override { FVatRate = AValue; }
  double Get_VatAmount() override { return FVatAmount; }
  void Set_VatAmount(double AValue) override { FVatAmount = AValue; }
  TStringData Get_ArticelSourceIdent() override { return StrToStringData(FArticelSourceIdent); }
  void Set_ArticelSourceIdent(const TStringData& AValue) override { FArticelSourceIdent = StringDataToStr(AValue); }
  TOrderPartSettings Get_OrderPartSettings() override { return FOrderPartSettings; }
  void Set_OrderPartSettings(TOrderPartSettings AValue) override { FOrderPartSettings = AValue; }
  // Nothing is batched: each setter takes effect at once, with or without this call.
  void Do_BeginUpdate() override {}
  void Do_EndUpdate() override {}
  double Get_AmountOrdered() override { return FAmountOrdered; }
  void Set_AmountOrdered(double AValue) override { FAmountOrdered = AValue; }
  TOrderPartAlignment Get_OrderPartAlignment() override { return FOrderPartAlignment; }
  void Set_OrderPartAlignment(TOrderPartAlignment AValue) override { FOrderPartAlignment = AValue; }
  TStringData Get_ArticleUID() override { return StrToStringData(FArticleUID); }
  void Set_ArticleUID(const TStringData& AValue) override { FArticleUID = StringDataToStr(AValue); }
  // Answers the same list object each time, so parts added through it show up in Childs too.
  IntfPtr<IOrderPartList> Get_Childs() override;
  double Get_AmountFactor() override { return FAmountFactor; }
  void Set_AmountFactor(double AValue) override { FAmountFactor = AValue; }
  double Get_AmountFactorOrdered() override { return FAmountFactorOrdered; }
  void Set_AmountFactorOrdered(double AValue) override { FAmountFactorOrdered = AValue; }
  TStringData Get_PriceFactorUnitCaption() override { return StrToStringData(FPriceFactorUnitCaption); }
  void Set_PriceFactorUnitCaption(const TStringData& AValue) override {
    FPriceFactorUnitCaption = StringDataToStr(AValue);
  }
  intptr_t Get_Tag() override { return FTag; }
  void Set_Tag(intptr_t AValue) override { FTag = AValue; }
  void Set_ArticleStockPlaceDBID(int64_t AValue) override { FArticleStockPlaceDBID = AValue; }
  int64_t Get_ArticleStockPlaceDBID() override { return FArticleStockPlaceDBID; }

 private:
  std::string FArticleNumber;
  TNamedVariantList FDetails;
  double FAmount = 0;
  double FPcsPrice = 0;
  std::string FTitle;
  std::string FDescription;
  double FPcsPriceExcl = 0;
  int64_t FUnitID = 0;
  int64_t FVATRateID = -1;
  // Starts at -1, unlike FUnitID, FPriceTypeID and FCurrencyID, which start at 0; a test for an id
  // not yet set must allow for the difference.
  int64_t FDBID = -1;
  double FPcsBuyPriceExcl = 0;
  double FPcsBuyPrice = 0;
  int64_t FPriceTypeID = 0;
  int64_t FCurrencyID = 0;
  std::string FWebArticleNumber;
  int64_t FArticleDBID = -1;
  std::string FImportSource;
  std::string FImportIdent;
  // A new part counts as an article, so neither sort mode moves it to the end.
  TOrderPartType FOrderPartType = optArticel;
  double FVatRate = 0;
  double FVatAmount = 0;
  std::string FArticelSourceIdent;
  std::string FUnitCaption;
  TOrderPartSettings FOrderPartSettings;
  double FAmountOrdered = 0;
  TOrderPartAlignment FOrderPartAlignment = opalNone;
  std::string FArticleUID;
  IntfPtr<TQXOrderPartList> FChilds;
  double FAmountFactor = 0;
  double FAmountFactorOrdered = 0;
  std::string FPriceFactorUnitCaption;
  intptr_t FTag = 0;
  int64_t FArticleStockPlaceDBID = -1;
};

// The host's plain list of order parts; holds one reference per part. Do_Sort moves shipping
// (smShippingLast) or payment-fee parts (smPaymentFeeLast) behind the others, keeping the order
// within both groups.
class QXHOST_API TQXOrderPartList : public TInterfacedObject<IOrderPartList> {
 public:
  TQXOrderPartList();
  ~TQXOrderPartList() override;

  // Appends a new part and answers the object (the list holds its reference).
  TQXOrderPart* Add();

  // Goes through Add, so both ways of appending build the same kind of part; the answer is a
  // further reference beside the list's.
  IntfPtr<IOrderPart> Do_Add() override;
  // Answers an empty pointer for a list without parts, so check it before use.
  IntfPtr<IOrderPart> Get_Last() override;
  int32_t Get_Count() override { return static_cast<int32_t>(FItems.size()); }
  // Empty for an index out of range.
  IntfPtr<IOrderPart> Get_Item(int32_t Index) override;
  // Drops only the list's references: a part that a caller holds through an IntfPtr lives on,
  // while a bare pointer from Add is left dangling unless someone else holds the part.
  void Do_Clear() override { FItems.clear(); }
  void Do_Sort(TOrderPartListSortMode ASortMode) override;

 private:
  // Entries are never null, since only Add appends; sorting relies on that. The parts are separate
  // heap objects, so a growing vector does not move them and pointers from Add stay valid.
  std::vector<IntfPtr<TQXOrderPart>> FItems;
};

}  // namespace qx
