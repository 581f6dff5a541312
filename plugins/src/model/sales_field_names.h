#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/field_name_table.h"

namespace qx {

// A fixed, ordered set of field names, built once and then only read. Membership and position
// are answered by the interned identity of a name, so they ignore ASCII case and allocate
// nothing; names keep the spelling they were added with.
class TFieldNameSet {
 public:
  // Appends a name (a name already present is ignored).
  void Add(std::string_view AName);
  void Clear();

  int32_t Count() const { return static_cast<int32_t>(FIDs.size()); }
  const std::string& Name(int32_t AIndex) const { return FNames[static_cast<size_t>(AIndex)]; }
  TFieldNameID ID(int32_t AIndex) const { return FIDs[static_cast<size_t>(AIndex)]; }
  // Position of the name, or -1.
  int32_t IndexOf(TFieldNameID AID) const { return AID < FIndexByID.size() ? FIndexByID[AID] : -1; }
  int32_t IndexOf(std::string_view AName) const { return IndexOf(TFieldNameTable::Find(AName)); }
  bool Contains(TFieldNameID AID) const { return IndexOf(AID) >= 0; }
  bool Contains(std::string_view AName) const { return IndexOf(AName) >= 0; }

 private:
  std::vector<TFieldNameID> FIDs;
  std::vector<std::string> FNames;
  std::vector<int32_t> FIndexByID;
};

// A small set of interned names (the names a handler is working on), in insertion order.
// Membership ignores ASCII case; nothing is allocated once the set has grown to its working size.
class TFieldNameIDList {
 public:
  bool Contains(TFieldNameID AID) const;
  bool Contains(std::string_view AName) const { return Contains(TFieldNameTable::Find(AName)); }
  // Adds the name once; false when it was there already.
  bool Add(TFieldNameID AID);
  bool Add(std::string_view AName) { return Add(TFieldNameTable::Intern(AName)); }
  // Removes one entry of the name; false when absent.
  bool Remove(TFieldNameID AID);
  bool Remove(std::string_view AName) { return Remove(TFieldNameTable::Find(AName)); }
  int32_t Count() const { return static_cast<int32_t>(FIDs.size()); }
  const std::string& Name(int32_t AIndex) const { return TFieldNameTable::Name(FIDs[static_cast<size_t>(AIndex)]); }
  void Clear() { FIDs.clear(); }

 private:
  std::vector<TFieldNameID> FIDs;
};

// Adds a field name to a TFieldNameIDList for the length of a scope (a change handler marking the
// field it reacts to). Does nothing when the name was in the list already.
class TFieldNameLock {
 public:
  TFieldNameLock(TFieldNameIDList& AList, TFieldNameID AID) : FList(AList), FID(AID), FAdded(AList.Add(AID)) {}
  ~TFieldNameLock() {
    if (FAdded) FList.Remove(FID);
  }
  TFieldNameLock(const TFieldNameLock&) = delete;
  TFieldNameLock& operator=(const TFieldNameLock&) = delete;
  // False when the name was already in the list (someone else is processing it).
  bool Added() const { return FAdded; }

 private:
  TFieldNameIDList& FList;
  TFieldNameID FID;
  bool FAdded;
};

// The field names of "sales_sales" and "sales_positions" the model and the module read and write,
// interned once; names starting with "@" are working values that are never stored.
namespace sales_fields {
inline const TFieldName kAmount{"amount"};
inline const TFieldName kAmountFactor{"amountfactor"};
inline const TFieldName kAmountFactorOrder{"amountfactororder"};
inline const TFieldName kAmountOrder{"amountorder"};
inline const TFieldName kAmountOrderTotal{"amountordertotal"};
inline const TFieldName kArticleID{"articleid"};
inline const TFieldName kArticleNr{"articlenr"};
inline const TFieldName kArticleSourceIdent{"articlesourceident"};
inline const TFieldName kArticleType{"articletype"};
inline const TFieldName kArticleUID{"articleuid"};
inline const TFieldName kBillAddressID{"billaddressid"};
inline const TFieldName kBillDate{"billdate"};
inline const TFieldName kBilledPercent{"billedpercent"};
inline const TFieldName kBillID{"billid"};
inline const TFieldName kBillPayedDate{"billpayeddate"};
inline const TFieldName kCostSiteID{"costsiteid"};
inline const TFieldName kCreaDate{"creadate"};
inline const TFieldName kCreaID{"creaid"};
inline const TFieldName kCurID{"curid"};
inline const TFieldName kCurrExDateID{"currexdateid"};
inline const TFieldName kCustomerID{"customerid"};
inline const TFieldName kDeliveryAddressID{"deliveryaddressid"};
inline const TFieldName kDescr{"descr"};
inline const TFieldName kFibuAccountID{"fibuaccountid"};
inline const TFieldName kGlobalRecUID{"globalrecuid"};
inline const TFieldName kHideBaseVAT{"hidebasevat"};
inline const TFieldName kImpID{"impid"};
inline const TFieldName kImpSource{"impsource"};
inline const TFieldName kIntPosNo{"intposno"};
inline const TFieldName kIntSalesVersion{"intsalesversion"};
inline const TFieldName kLastChangedID{"lastchangedid"};
inline const TFieldName kLastChangedTsp{"lastchangedtsp"};
inline const TFieldName kLiqForecastCalcTypeUID{"liqforecastcalctypeuid"};
inline const TFieldName kMandateID{"mandateid"};
inline const TFieldName kNoVATForSale{"novatforsale"};
inline const TFieldName kNumberCircleCounterValue{"@number_circle_counter_value"};
inline const TFieldName kParentPosID{"parentposid"};
inline const TFieldName kParentSalesID{"parentsalesid"};
inline const TFieldName kPartSettingsID{"partsettingsid"};
inline const TFieldName kPosAlignment{"posalignment"};
inline const TFieldName kPosDescr{"posdescr"};
inline const TFieldName kPosNo{"posno"};
inline const TFieldName kPrice{"price"};
inline const TFieldName kPriceBuy{"pricebuy"};
inline const TFieldName kPriceBuyIncl{"pricebuyincl"};
inline const TFieldName kPriceBuyTot{"pricebuytot"};
inline const TFieldName kPriceBuyTotIncl{"pricebuytotincl"};
inline const TFieldName kPriceBuyTotOffer{"pricebuytotoffer"};
inline const TFieldName kPriceBuyTotOfferIncl{"pricebuytotofferincl"};
inline const TFieldName kPriceDisplayMode{"pricedisplaymode"};
inline const TFieldName kPriceIncl{"priceincl"};
inline const TFieldName kPriceSale{"pricesale"};
inline const TFieldName kPriceSaleIncl{"pricesaleincl"};
inline const TFieldName kPriceTot{"pricetot"};
inline const TFieldName kPriceTotBilled{"pricetotbilled"};
inline const TFieldName kPriceTotBilledIncl{"pricetotbilledincl"};
inline const TFieldName kPriceTotIncl{"pricetotincl"};
inline const TFieldName kPriceTotSale{"pricetotsale"};
inline const TFieldName kPriceTotSaleIncl{"pricetotsaleincl"};
inline const TFieldName kPriceType{"pricetype"};
inline const TFieldName kProfitIn{"profitin"};
inline const TFieldName kProfitInPercent{"profitinpercent"};
inline const TFieldName kProfitOffer{"profitoffer"};
inline const TFieldName kProfitOfferPercent{"profitofferpercent"};
inline const TFieldName kRelatedPositionUIDs{"relatedpositionuids"};
inline const TFieldName kSalesID{"salesid"};
inline const TFieldName kSalesNumber{"salesnumber"};
inline const TFieldName kSalesOpyPhaseID{"salesopyphaseid"};
inline const TFieldName kSalesOpyProcessID{"salesopyprocessid"};
inline const TFieldName kSalesPositionID{"salespositionid"};
inline const TFieldName kSaleTotalIn{"saletotalin"};
inline const TFieldName kSaleTotalOffer{"saletotaloffer"};
inline const TFieldName kSaleTotalOut{"saletotalout"};
inline const TFieldName kSaleTotalOutOffer{"saletotaloutoffer"};
inline const TFieldName kSaleType{"saletype"};
inline const TFieldName kSelectedPosFields{"selectedposfields"};
inline const TFieldName kSellerID{"sellerid"};
inline const TFieldName kShippingTotalIn{"shippingtotalin"};
inline const TFieldName kShippingTotalInIncl{"shippingtotalinincl"};
inline const TFieldName kShippingTotalInOffer{"shippingtotalinoffer"};
inline const TFieldName kShippingTotalInOfferIncl{"shippingtotalinofferincl"};
inline const TFieldName kShippingTotalOut{"shippingtotalout"};
inline const TFieldName kShippingTotalOutIncl{"shippingtotaloutincl"};
inline const TFieldName kShippingTotalOutOffer{"shippingtotaloutoffer"};
inline const TFieldName kShippingTotalOutOfferIncl{"shippingtotaloutofferincl"};
inline const TFieldName kSourceAssignedGlobalRecordUID{"SourceAssignedGlobalRecordUID"};
inline const TFieldName kSourceGlobalRecUID{"sourceglobalrecuid"};
inline const TFieldName kStockAmount{"stockamount"};
inline const TFieldName kStockPlaceID{"stockplaceid"};
inline const TFieldName kStockStateID{"stockstateid"};
inline const TFieldName kSubscriptionTypeID{"subscriptiontypeid"};
inline const TFieldName kSupplierConfirmedShipDate{"supplierconfirmedshipdate"};
inline const TFieldName kSupplierOrdered{"supplierordered"};
inline const TFieldName kSupplierShipDate{"suppliershipdate"};
inline const TFieldName kTaxAmount{"taxamount"};
inline const TFieldName kTaxAmountBilled{"taxamountbilled"};
inline const TFieldName kTaxAmountBuy{"taxamountbuy"};
inline const TFieldName kTaxAmountSale{"taxamountsale"};
inline const TFieldName kTaxRate{"taxrate"};
inline const TFieldName kTaxRateID{"taxrateid"};
inline const TFieldName kTaxValue{"taxvalue"};
inline const TFieldName kTitle{"title"};
inline const TFieldName kTotalBilledVATAmount{"totalbilledvatamount"};
inline const TFieldName kUnit{"unit"};
inline const TFieldName kUnitPF{"unitpf"};
inline const TFieldName kUstCalcType{"ustcalctype"};
inline const TFieldName kVisibleMode{"visiblemode"};
inline const TFieldName kWeight{"weight"};
inline const TFieldName kWeightSale{"weightsale"};
inline const TFieldName kWeightTotalOffer{"weighttotaloffer"};
inline const TFieldName kWeightTotalSale{"weighttotalsale"};
inline const TFieldName kWorkLoadTypeUIDs{"workloadtypeuids"};
}  // namespace sales_fields

}  // namespace qx
