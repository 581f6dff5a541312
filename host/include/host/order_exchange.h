#pragma once

#include <cstdint>

#include "host/interface.h"
#include "host/named_variant_list.h"
#include "host/recordset.h"
#include "host/string_data.h"

namespace qx {

// The state of a shop order.
enum TOrderState : int32_t {
  ostSubmited,
  ostReceived,
  ostAccepted,
  ostDenied,
  ostPacking,
  ostDelayed,
  ostShipped,
  ostBilled
};

// The kind of an order part, and of the sales position it becomes (stored in "articletype").
enum TOrderPartType : int32_t {
  optUnknown,
  optArticel,
  optShippingCoast,
  optPaymentFee,
  optDiscount,
  optOrganisationalGroup,
  optSubTotal,
  optVirtualVATTotal,
  optTextBlock,
  optArticleOption
};
inline constexpr int kOrderPartTypeCount = 10;
using TOrderPartTypes = TQXBitSet<TOrderPartType, kOrderPartTypeCount>;

// How IOrderPartList::Do_Sort reorders a list.
enum TOrderPartListSortMode : int32_t { smShippingLast, smPaymentFeeLast };

// Where a part keeps itself among its siblings (stored in "posalignment").
enum TOrderPartAlignment : int32_t { opalNone, opalTop, opalBottom };

// The settings of an order part and of a sales position (stored in "partsettingsid" as a 32-bit
// word, bit n = the setting with ordinal n). The mixed prefixes are part of the names.
enum TOrderPartSetting : int32_t {
  opsChildSupplierPlaning,
  opsSellChildPrices,
  opsSupplierPlaning,
  opsOwnChildPosNoCounting,
  opsNoPosNoCounting,
  opsHideChildsOnReport,
  opsRoundCurrency,
  opsReleateToLastSubTotal,
  opsBuyChildPrices,
  opsStartNewPage,
  opsHideArticleOnReport,
  opsVirtualArticle,
  opsExcludeFromOfferSum,
  opsSubTotalVirtualSum,
  opsSubTotalVirtualSumIgnExclOffer,
  optShowTotalAmount,
  optHideChildPrices,
  optPrintAsOrganisationalGroup,
  optHidePrices,
  opsApplyOptionToChilds,
  opsSumVATOnly,
  opsBilledAmountArtefact
};
inline constexpr int kOrderPartSettingCount = 22;
using TOrderPartSettings = TQXBitSet<TOrderPartSetting, kOrderPartSettingCount>;

class IOrderPartList;

// The neutral form of one sales position: an article, a text block, a discount, a fee, a group or
// a sub-total, with prices, amounts, VAT, import identity, free details and child parts.
// Implemented by the order list model's parts and by the order module's sales positions; called by
// other plug-ins, scripts, article sources and the exchange-XML import. The order of the operations
// binds (scripts and other plug-ins are compiled against it).
class IOrderPart : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{E76038DF-A351-40FB-9C53-E1E8F7992187}");
  virtual TStringData Get_ArticleNumber() = 0;
  virtual void Set_ArticleNumber(const TStringData& AValue) = 0;
  virtual TStringData Get_Title() = 0;
  virtual void Set_Title(const TStringData& AValue) = 0;
  virtual double Get_Amount() = 0;
  virtual void Set_Amount(double AValue) = 0;
  // Price per piece including VAT.
  virtual double Get_PcsPrice() = 0;
  virtual void Set_PcsPrice(double AValue) = 0;
  virtual TStringData Get_Description() = 0;
  virtual void Set_Description(const TStringData& AValue) = 0;
  // A new view onto the part's own free values on every call; values set through it land in the
  // part.
  virtual IntfPtr<INamedVariantListData> Get_Details() = 0;
  virtual int64_t Get_DBID() = 0;
  virtual void Set_DBID(int64_t AValue) = 0;
  virtual double Get_PcsPriceExcl() = 0;
  virtual void Set_PcsPriceExcl(double AValue) = 0;
  virtual double Get_PcsBuyPrice() = 0;
  virtual void Set_PcsBuyPrice(double AValue) = 0;
  virtual double Get_PcsBuyPriceExcl() = 0;
  virtual void Set_PcsBuyPriceExcl(double AValue) = 0;
  virtual int64_t Get_VATRateID() = 0;
  virtual void Set_VATRateID(int64_t AValue) = 0;
  virtual int64_t Get_UnitID() = 0;
  virtual void Set_UnitID(int64_t AValue) = 0;
  virtual TStringData Get_UnitCaption() = 0;
  virtual void Set_UnitCaption(const TStringData& AValue) = 0;
  virtual int64_t Get_PriceTypeID() = 0;
  virtual void Set_PriceTypeID(int64_t AValue) = 0;
  virtual int64_t Get_CurrencyID() = 0;
  virtual void Set_CurrencyID(int64_t AValue) = 0;
  virtual void Set_ArticleDBID(int64_t AValue) = 0;
  virtual int64_t Get_ArticleDBID() = 0;
  virtual TStringData Get_ImportSource() = 0;
  virtual void Set_ImportSource(const TStringData& AValue) = 0;
  virtual TStringData Get_ImportIdent() = 0;
  virtual void Set_ImportIdent(const TStringData& AValue) = 0;
  virtual TOrderPartType Get_OrderPartType() = 0;
  virtual void Set_OrderPartType(TOrderPartType AValue) = 0;
  virtual TStringData Get_WebArticleNumber() = 0;
  virtual void Set_WebArticleNumber(const TStringData& AValue) = 0;
  // VAT rate in percent.
  virtual double Get_VatRate() = 0;
  virtual void Set_VatRate(double AValue) = 0;
  virtual double Get_VatAmount() = 0;
  virtual void Set_VatAmount(double AValue) = 0;
  virtual TStringData Get_ArticelSourceIdent() = 0;
  virtual void Set_ArticelSourceIdent(const TStringData& AValue) = 0;
  virtual TOrderPartSettings Get_OrderPartSettings() = 0;
  virtual void Set_OrderPartSettings(TOrderPartSettings AValue) = 0;
  // A bracket around many changes; what it does is the implementer's business.
  virtual void Do_BeginUpdate() = 0;
  virtual void Do_EndUpdate() = 0;
  virtual double Get_AmountOrdered() = 0;
  virtual void Set_AmountOrdered(double AValue) = 0;
  virtual TOrderPartAlignment Get_OrderPartAlignment() = 0;
  virtual void Set_OrderPartAlignment(TOrderPartAlignment AValue) = 0;
  virtual TStringData Get_ArticleUID() = 0;
  virtual void Set_ArticleUID(const TStringData& AValue) = 0;
  // The child parts.
  virtual IntfPtr<IOrderPartList> Get_Childs() = 0;
  virtual double Get_AmountFactor() = 0;
  virtual void Set_AmountFactor(double AValue) = 0;
  virtual double Get_AmountFactorOrdered() = 0;
  virtual void Set_AmountFactorOrdered(double AValue) = 0;
  virtual TStringData Get_PriceFactorUnitCaption() = 0;
  virtual void Set_PriceFactorUnitCaption(const TStringData& AValue) = 0;
  // A free value for the caller.
  virtual intptr_t Get_Tag() = 0;
  virtual void Set_Tag(intptr_t AValue) = 0;
  virtual void Set_ArticleStockPlaceDBID(int64_t AValue) = 0;
  virtual int64_t Get_ArticleStockPlaceDBID() = 0;

 protected:
  ~IOrderPart() = default;
};

// The end of an order part's update bracket (IOrderPart::Do_BeginUpdate) with a full recalculation:
// when the bracket is the part's outermost, everything below the part is recalculated bottom-up
// once, then the part's owners up to its document, instead of the one recalculation of the part
// that Do_EndUpdate owes. For a caller that entered many positions under brackets it keeps open and
// wants the document calculated once. Answered by the order module's sales positions.
class IOrderPartFullReCalc : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{3D5B7A10-6E2C-4F8B-9A41-2C7E5D9B0F63}");
  virtual void Do_EndUpdateWithFullReCalc() = 0;

 protected:
  ~IOrderPartFullReCalc() = default;
};

// An ordered list of order parts (the parts of an order, or the children of a part). Implemented
// by the order list model and by the order module's sales positions (their children).
class IOrderPartList : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{7FB720BE-0403-41A4-997E-636B1A182995}");
  // Appends a new part and answers it.
  virtual IntfPtr<IOrderPart> Do_Add() = 0;
  // Empty when the list is empty.
  virtual IntfPtr<IOrderPart> Get_Last() = 0;
  virtual int32_t Get_Count() = 0;
  // 0-based.
  virtual IntfPtr<IOrderPart> Get_Item(int32_t Index) = 0;
  virtual void Do_Clear() = 0;
  virtual void Do_Sort(TOrderPartListSortMode ASortMode) = 0;

 protected:
  ~IOrderPartList() = default;
};

}  // namespace qx
