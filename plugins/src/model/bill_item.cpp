/*
 * Presents a bill's positions as booking records and VAT records whose sums match the bill's own
 * totals. A caller first asks for a count, which collects the positions and works out rounded
 * amounts, and then fetches records by index from that snapshot. ReBuildRecordLists fills the
 * position lists, the amounts and the references together, so an index means the same position in
 * each list and its amounts. Apart from that, a recalculation of the bill's positions is passed up
 * through the collection to the order.
 */
#include "model/bill_item.h"

#include <cmath>

#include "model/bill_collection.h"
#include "model/sales_position_collection.h"

namespace qx {

namespace sf = sales_fields;

namespace {

// The position types that form booking records.
const TOrderPartTypes kBookingTypes = {optArticel, optShippingCoast, optPaymentFee, optDiscount, optArticleOption};
// Shares no type with kBookingTypes, so a VAT total is not collected as a booking record too.
const TOrderPartTypes kVATTypes = {optVirtualVATTotal};

// Gives ARecords the sums AAmount and AVAT: what they lack or have over goes to the record of the
// largest amount. Only what rounding can leave (half a cent per record and one for the total);
// records further off the bill are left as they are, not bent to it.
void settle(std::vector<TBillItem::TRecordAmounts>& ARecords, double AAmount, double AVAT, TCustomSalesItem* ABill) {
  // Without records there is nothing to adjust, and ARecords[largest] below would reach into an
  // empty vector.
  if (ARecords.empty()) return;
  double amount = 0.0, vat = 0.0;
  size_t largest = 0;
  for (size_t i = 0; i < ARecords.size(); ++i) {
    amount += ARecords[i].Amount;
    vat += ARecords[i].VAT;
    // Sizes compare without sign, so a large discount can be the one adjusted; on a tie the
    // earlier record stays.
    if (std::fabs(ARecords[i].Amount) > std::fabs(ARecords[largest].Amount)) largest = i;
  }
  // Three records allow 0.005 * 4 = 0.02. With 33.33 three times against a bill of 100.00 the gap
  // is 0.01, so the first record becomes 33.34; a gap of 0.05 would be left alone. The tiny addend
  // keeps a gap of exactly the limit from failing by floating-point error.
  const double rounding = 0.005 * static_cast<double>(ARecords.size() + 1) + 1e-9;
  if (std::fabs(AAmount - amount) <= rounding)
    ARecords[largest].Amount = TCustomSalesItem::RoundSalesValue(ABill, ARecords[largest].Amount + AAmount - amount);
  // VAT is judged apart from the amount, but its difference goes to the same record, the one of
  // the largest amount and not of the largest VAT.
  if (std::fabs(AVAT - vat) <= rounding)
    ARecords[largest].VAT = TCustomSalesItem::RoundSalesValue(ABill, ARecords[largest].VAT + AVAT - vat);
}

}  // namespace

constinit const TCustomDBPersistentObjectClass TBillItem::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TBillItem>("TBillItem", &TChildSalesItem::ClassInfo);

TBillItem::TBillItem(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage, int32_t AInsertPositionIndex)
    : TChildSalesItem(AOwner, AStorage, AInsertPositionIndex) {}

TBillItem* AsBillItem(TCustomPersistentObject* AObject) { return dynamic_cast<TBillItem*>(AObject); }

bool TBillItem::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IBillBookingRecords::IID) {
    *AObj = static_cast<IBillBookingRecords*>(this);
    return true;
  }
  if (AIID == IBillItem::IID) {
    *AObj = static_cast<IBillItem*>(this);
    return true;
  }
  return TChildSalesItem::DoQueryInterface(AIID, AObj);
}

int64_t TBillItem::BillID() { return Field(sf::kBillID)->AsInt64(); }

void TBillItem::SetBillID(int64_t AValue) { Field(sf::kBillID)->SetAsInt64(AValue); }

// Null when the bill has no owner or the owner is another kind of object.
TBillCollection* TBillItem::BillCollection() const { return dynamic_cast<TBillCollection*>(Owner()); }

TDateTime TBillItem::GetCreationDate() { return Field(sf::kBillDate)->AsDateTime(); }

// A payed date not later than MinDateTime counts as not payed and gives 136, the image the
// collection also uses.
int32_t TBillItem::GetGlobalImageIndex() { return Field(sf::kBillPayedDate)->AsDateTime() > MinDateTime ? 198 : 136; }

// The base class finishes first, then the order recomputes its billed total. A bill outside a
// collection, or in one without an order, stops here.
void TBillItem::PositionsReCalculated() {
  TChildSalesItem::PositionsReCalculated();
  if (TBillCollection* bills = BillCollection())
    if (TSalesItem* order = bills->OwnerSalesItem()) order->ReCalcBillTotal();
}

// Makes a new snapshot of both record lists. Without positions both end up empty, and settle
// returns at once.
void TBillItem::ReBuildRecordLists() {
  if (!FBillBookingRecordList) FBillBookingRecordList = std::make_unique<TSalesPositionItemList>(false);
  if (!FBillBookingVatRecordList) FBillBookingVatRecordList = std::make_unique<TSalesPositionItemList>(false);
  FBillBookingRecordList->Clear();
  FBillBookingVatRecordList->Clear();
  // The lists hold plain pointers, so these references keep the positions alive between the count
  // and the record calls. They are gathered here first and replace the old ones afterwards, so a
  // position in both sets is not let go in between.
  std::vector<IntfPtr<TSalesPositionItem>> references;
  if (TSalesPositionCollection* positions = Positions()) {
    CollectPositionsByType(positions, *FBillBookingRecordList, kBookingTypes, true, true);
    CollectPositionsByType(positions, *FBillBookingVatRecordList, kVATTypes, false, false);
  }
  references.reserve(static_cast<size_t>(FBillBookingRecordList->Count() + FBillBookingVatRecordList->Count()));
  for (TSalesPositionItem* position : *FBillBookingRecordList) references.emplace_back(position);
  for (TSalesPositionItem* position : *FBillBookingVatRecordList) references.emplace_back(position);
  FRecordReferences = std::move(references);

  // Values are rounded one by one before they are summed, and settle later evens out the gap this
  // leaves to the bill's total.
  auto value = [this](TSalesPositionItem* APosition, const TFieldName& AField) {
    return RoundSalesValue(this, APosition->GetValueByName(AField)->AsFloat());
  };
  FBookingAmounts.clear();
  for (TSalesPositionItem* position : *FBillBookingRecordList)
    FBookingAmounts.push_back({value(position, sf::kPriceTotBilled), value(position, sf::kTaxAmountBilled)});
  // Here Amount includes the tax: 100.00 net with 19.00 VAT gives Amount 119.00 and VAT 19.00. In
  // the booking records Amount is the net value.
  FVATAmounts.clear();
  for (TSalesPositionItem* position : *FBillBookingVatRecordList)
    FVATAmounts.push_back(
        {RoundSalesValue(this, value(position, sf::kPriceTotBilled) + value(position, sf::kTaxAmountBilled)),
         value(position, sf::kTaxAmountBilled)});
  const double net = RoundSalesValue(this, Field(sf::kPriceTotBilled)->AsFloat());
  const double vat = RoundSalesValue(this, Field(sf::kTotalBilledVATAmount)->AsFloat());
  // Booking records are settled against the net total, VAT records against the total including
  // VAT, to fit what their Amount holds; the VAT total is the same for both.
  settle(FBookingAmounts, net, vat, this);
  settle(FVATAmounts, RoundSalesValue(this, Field(sf::kPriceTotBilledIncl)->AsFloat()), vat, this);
}

// The list is null until the first count call, so a record asked for too early is answered like an
// index out of range.
TSalesPositionItem* TBillItem::RecordAt(const TSalesPositionItemList* AList, int32_t AIndex) {
  return AList && AIndex >= 0 && AIndex < AList->Count() ? AList->Items(AIndex) : nullptr;
}

// Must come before Get_BookingRecord, and again after positions change, since the amounts are
// worked out only here and in Get_VATCount.
int32_t TBillItem::Get_BookingCount() {
  ReBuildRecordLists();
  return FBillBookingRecordList->Count();
}

bool TBillItem::Get_BookingRecord(int32_t AIndex, TStringData& ABookingDescr, int64_t& AFibuAccountDBID,
                                  double& APaymentAmount, double& APaymentVATAmount, int64_t& AFibuCostSiteDBID,
                                  int64_t& VatRateID) {
  TSalesPositionItem* position = RecordAt(FBillBookingRecordList.get(), AIndex);
  if (!position) {
    // Every output is reset, so a caller that ignores the false result sees zeros and not the
    // previous record.
    ABookingDescr = StrToStringData({});
    AFibuAccountDBID = 0;
    APaymentAmount = 0;
    APaymentVATAmount = 0;
    AFibuCostSiteDBID = 0;
    VatRateID = 0;
    return false;
  }
  // Description, account, cost site and tax rate are read from the position at this moment, while
  // the amounts below come from the last rebuild.
  ABookingDescr = StrToStringData(position->GetValueByName(sf::kDescr)->AsString());
  AFibuAccountDBID = position->GetValueByName(sf::kFibuAccountID)->AsInt64();
  AFibuCostSiteDBID = position->GetValueByName(sf::kCostSiteID)->AsInt64();
  // The index was checked against the list, and the amounts have one entry per list entry in the
  // same order.
  APaymentAmount = FBookingAmounts[static_cast<size_t>(AIndex)].Amount;
  APaymentVATAmount = FBookingAmounts[static_cast<size_t>(AIndex)].VAT;
  VatRateID = position->GetValueByName(sf::kTaxRateID)->AsInt64();
  return true;
}

// Rebuilds the booking records as well, so calling it while reading those can change what an index
// stands for if positions changed.
int32_t TBillItem::Get_VATCount() {
  ReBuildRecordLists();
  return FBillBookingVatRecordList->Count();
}

bool TBillItem::Get_VATRecord(int32_t AIndex, TStringData& ABookingDescr, double& APaymentAmount,
                              double& APaymentVATAmount, int64_t& VatRateID) {
  TSalesPositionItem* position = RecordAt(FBillBookingVatRecordList.get(), AIndex);
  if (!position) {
    ABookingDescr = StrToStringData({});
    APaymentAmount = 0;
    APaymentVATAmount = 0;
    VatRateID = 0;
    return false;
  }
  ABookingDescr = StrToStringData(position->GetValueByName(sf::kDescr)->AsString());
  // The settled amount including tax, not the position's raw field.
  APaymentAmount = FVATAmounts[static_cast<size_t>(AIndex)].Amount;
  APaymentVATAmount = FVATAmounts[static_cast<size_t>(AIndex)].VAT;
  VatRateID = position->GetValueByName(sf::kTaxRateID)->AsInt64();
  return true;
}

}  // namespace qx
