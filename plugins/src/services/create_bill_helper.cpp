#include "services/create_bill_helper.h"

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "components/custom_db_persistent_storage.h"
#include "host/exceptions.h"
#include "host/main_interface.h"
#include "host/recordset.h"
#include "host/services/bill_client.h"
#include "host/services/doc_admin.h"
#include "host/services/sales_change_handler.h"
#include "host/transaction.h"
#include "host/zok_lang.h"
#include "model/bill_collection.h"
#include "model/bill_item.h"
#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"
#include "model/sales_qx_db_persistent_storage.h"
#include "module/dm_zok_sales_main.h"
#include "processes/sales_process_functions.h"

namespace qx {

namespace {

// Half a cent: amounts closer than that are the same amount.
constexpr double kCent = 0.005;

double float_of(TCustomDBPersistentObject* AObject, const char* AField) {
  return AObject->GetValueByName(AField)->AsFloat();
}
void set_float(TCustomDBPersistentObject* AObject, const char* AField, double AValue) {
  AObject->GetValueByName(AField)->SetAsFloat(AValue);
}
int64_t int_of(TCustomDBPersistentObject* AObject, const char* AField) {
  return VarToIntDef(AObject->GetValueByName(AField)->AsVariant(), 0);
}

// Every position below ARoot, parents before their children; below a discount only when
// AIntoDiscounts.
std::vector<TSalesPositionItem*> positions_of(TCustomPersistentObject* ARoot, bool AIntoDiscounts = true) {
  std::vector<TSalesPositionItem*> out;
  std::vector<TCustomPersistentObject*> stack{ARoot};
  while (!stack.empty()) {
    TCustomPersistentObject* node = stack.back();
    stack.pop_back();
    std::vector<TSalesPositionItem*> children;
    for (int32_t i = 0; i < node->ChildCount(); ++i)
      if (TSalesPositionItem* child = AsSalesPosition(node->GetChild(i))) children.push_back(child);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      out.push_back(*it);
      if (AIntoDiscounts || (*it)->PositionType() != optDiscount) stack.push_back(*it);
    }
  }
  return out;
}

// Every position of the order by its UID: a bill's position names the one it bills in
// "sourceglobalrecuid".
using TSourcePositions = std::unordered_map<std::string, TSalesPositionItem*>;
TSourcePositions positions_by_uid(TSalesItem* AOrder) {
  TSourcePositions sources;
  for (TSalesPositionItem* position : positions_of(AOrder->Positions())) {
    std::string uid = position->GlobalRecordUID();
    if (!uid.empty()) sources.emplace(std::move(uid), position);
  }
  return sources;
}

// Why a bill of an order billed in full is refused.
constexpr const char* kNothingLeft = "the order is billed in full already: nothing is left to bill";

// Sub-totals and VAT totals only sum what other positions charge: they are never billed on their
// own account, and what a cent of rounding leaves of them is nothing left to bill.
bool is_sum(TSalesPositionItem* APosition) {
  return APosition->PositionType() == optSubTotal || APosition->PositionType() == optVirtualVATTotal ||
         APosition->SalesPositionModes().Contains(spmVirtualVATTotal);
}

std::string caption_of(TSalesPositionItem* APosition) {
  return APosition->GetValueByName("posnr")->AsString() + ". " + APosition->GetValueByName("descr")->AsString();
}

// ATemplate with its first "%s" replaced by AValue.
std::string format_caption(std::string ATemplate, const std::string& AValue) {
  const size_t at = ATemplate.find("%s");
  if (at != std::string::npos) ATemplate.replace(at, 2, AValue);
  return ATemplate;
}

// The number made of the digits of the sales number AText; -1 when it has none. Raises Exception
// when the digits make a number too large for a bill number.
int64_t digits_of(const std::string& AText) {
  int64_t value = -1;
  for (char c : AText) {
    if (c < '0' || c > '9') continue;
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10)
      throw Exception("salesnumber '" + AText + "' has too many digits for a bill number");
    value = (value < 0 ? 0 : value) * 10 + (c - '0');
  }
  return value;
}

// The host's progress display of a bill being saved, when the caller asks for one and the host
// offers it; closed when the scope ends, whatever happened.
class TBillProgress {
 public:
  TBillProgress(TdmZOKSalesMain& AModule, bool AShow) : FModule(AModule), FShow(AShow) { Open(); }
  ~TBillProgress() { Close(); }
  TBillProgress(const TBillProgress&) = delete;
  TBillProgress& operator=(const TBillProgress&) = delete;

  void Open() {
    IMainInterface* main = FModule.GetMainInterface();
    if (!FShow || FHandle >= 0 || !main || !main->Get_ProgressAvailable()) return;
    FHandle = main->Do_OpenProgress(FModule.siLang->GetText("IDS_CREATEBILL"));
  }
  // Step AIndex of ACount with the text of AIdent; nothing while no display is open.
  void Step(int32_t AIndex, int32_t ACount, const char* AIdent) {
    if (FHandle >= 0)
      FModule.GetMainInterface()->Do_StepProgress(FHandle, AIndex, ACount, FModule.siLang->GetText(AIdent));
  }
  void Close() {
    if (FHandle >= 0) FModule.GetMainInterface()->Do_CloseProgress(FHandle);
    FHandle = -1;
  }

 private:
  TdmZOKSalesMain& FModule;
  bool FShow;
  int32_t FHandle = -1;
};

// The value of the field AField of ABill when it is named and above 0; else AOtherwise.
int64_t address_field(TBillItem* ABill, const std::string& AField, int64_t AOtherwise) {
  if (AField.empty()) return AOtherwise;
  const int64_t value = VarToIntDef(ABill->GetValueByName(AField)->AsVariant(), 0);
  return value > 0 ? value : AOtherwise;
}

}  // namespace

TCreateBillHelper::TCreateBillHelper(TdmZOKSalesMain& AModule)
    : FModule(AModule),
      FPaymentTerms(std::make_unique<TQXRecordSet>(nullptr, &AModule)),
      FBankAccounts(std::make_unique<TQXRecordSet>(nullptr, &AModule)),
      FBillDate(DateOf(Now())) {
  FPaymentTerms->SetSchemaName("bill_paymentterms");
  FBankAccounts->SetSchemaName("bill_bankaccountlist");
}

TCreateBillHelper::~TCreateBillHelper() {
  try {
    DestroyActiveBill();
  } catch (...) {
    // The bill goes in any case; its listeners' errors have nowhere to go.
  }
}

TSalesFunctionItem* TCreateBillHelper::FunctionItem() const {
  const uint64_t generation = FModule.SalesProcessFunctionsGeneration();
  if (FFunctionItem && FFunctionGeneration != generation) {
    TSalesProcessFunction* entry = FModule.SalesProcessFunctionList().BySalesProcessID(FFunctionProcessID);
    FFunctionItem = entry ? entry->Functions().GetFunctionByIdent(FFunctionIdent) : nullptr;
  }
  FFunctionGeneration = generation;
  return FFunctionItem;
}

void TCreateBillHelper::SetFunctionItem(TSalesFunctionItem* AValue) {
  FFunctionItem = AValue;
  FFunctionIdent = AValue ? AValue->Identifier : std::string();
  FFunctionProcessID = AValue ? AValue->SalesProcessID() : 0;
  FFunctionGeneration = FModule.SalesProcessFunctionsGeneration();
}

TPluginBillClient* TCreateBillHelper::BillClient() const {
  TSalesFunctionItem* function = FunctionItem();
  if (!function) return nullptr;
  TSalesProcessFunction* entry = FModule.SalesProcessFunctionList().BySalesProcessID(function->SalesProcessID());
  return entry ? entry->BillClient() : nullptr;
}

TQXRecordSet& TCreateBillHelper::PaymentTerms() {
  TPluginBillClient* client = BillClient();
  const std::string client_ident = client ? client->IdentifierText() : "";
  const std::string type = FunctionItem() ? FunctionItem()->Identifier : "";
  if (!FPaymentTerms->GetActive() || client_ident != FPaymentTermsClient || type != FPaymentTermsType) {
    FPaymentTermsClient = client_ident;
    FPaymentTermsType = type;
    FPaymentTerms->Close();
    FPaymentTerms->Open();
  }
  return *FPaymentTerms;
}

int32_t TCreateBillHelper::FindPaymentTerm(int64_t AID) {
  TQXRecordSet& terms = PaymentTerms();
  for (int32_t i = 0; i < terms.GetRecordCount(); ++i) {
    if (VarToIntDef(terms.ValueByName(i, "id").GetAsVariant(), 0) != AID) continue;
    const std::string client = VarToStr(terms.ValueByName(i, "billclientpluginguid").GetAsVariant());
    const std::string type = VarToStr(terms.ValueByName(i, "billclienttypeident").GetAsVariant());
    if (client.empty() || (client == FPaymentTermsClient && type == FPaymentTermsType)) return i;
  }
  return -1;
}

void TCreateBillHelper::CreateBill() {
  if (!FSalesItem || !FunctionItem()) throw Exception("TCreateBillHelper.CreateBill: no order or no bill function");
  ++FLoadingLockCount;
  TScopeExit unlock([this] { --FLoadingLockCount; });
  DestroyActiveBill();
  TPersistentObjectPtr<TBillItem> bill(TBillItem::Create(nullptr, FSalesItem->Storage(), -1));
  bill->Assign(FSalesItem, true);
  bill->SetSalesType(stBill);
  bill->SetBillID(-1);
  FActiveBill = bill.get();
  FActiveBillSaved = false;
  try {
    ApplyBankAccount();
    ApplyPaymentTerm();
    ApplyBillPercentAndCaption();
    ApplyPayDiscount();
  } catch (...) {
    FActiveBill = nullptr;
    throw;
  }
  bill.release();
}

void TCreateBillHelper::ApplyBankAccount() {
  const int64_t own = int_of(FActiveBill, "billingbankaccountid");
  if (own > 0) {
    FBankAccountID = own;
    return;
  }
  if (!FBankAccounts->GetActive()) FBankAccounts->Open();
  const int64_t currency = int_of(FActiveBill, "curid");
  const int32_t count = FBankAccounts->GetRecordCount();
  for (int32_t i = 0; currency > 0 && i < count; ++i)
    if (VarToIntDef(FBankAccounts->ValueByName(i, "currencyid").GetAsVariant(), 0) == currency) {
      FBankAccountID = VarToIntDef(FBankAccounts->ValueByName(i, "id").GetAsVariant(), -1);
      return;
    }
  if (count > 0) FBankAccountID = VarToIntDef(FBankAccounts->ValueByName(0, "id").GetAsVariant(), -1);
}

void TCreateBillHelper::ApplyPaymentTerm() {
  const int64_t own = int_of(FActiveBill, "paymenttermid");
  if (own > 0 && FindPaymentTerm(own) >= 0) {
    FPaymentTermID = own;
    return;
  }
  // The default of this client and report type wins over a general default.
  TQXRecordSet& terms = PaymentTerms();
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t i = 0; i < terms.GetRecordCount(); ++i) {
      const std::string client = VarToStr(terms.ValueByName(i, "billclientpluginguid").GetAsVariant());
      if (pass == 0 ? client.empty() : !client.empty()) continue;
      if (!terms.ValueByName(i, "isdefault").GetAsBoolean()) continue;
      const int64_t id = VarToIntDef(terms.ValueByName(i, "id").GetAsVariant(), -1);
      if (FindPaymentTerm(id) < 0) continue;
      FPaymentTermID = id;
      return;
    }
}

void TCreateBillHelper::ApplyBillPercentAndCaption() {
  double percent = 100;
  std::string caption;
  // A bill that takes the order's sales number as its number is its only bill: it bills the
  // rest (all of an order billed for the first time).
  if (FunctionItem()->UseSalesNumberAsBillNumber) {
    percent = 0;
  } else if (const int32_t term = FindPaymentTerm(FPaymentTermID); term >= 0) {
    percent = VarToFloatDef(PaymentTerms().ValueByName(term, "billpercent").GetAsVariant(), 100);
    caption = VarToStr(PaymentTerms().ValueByName(term, "billcaption").GetAsVariant());
  }
  ApplyBilledShare(percent);
  if (caption.empty()) caption = FModule.siLang->GetText("IDS_BILLDEFAULTCAPTION");
  FBillCaption = format_caption(caption, FSalesItem->GetValueByName("title")->AsString());
}

void TCreateBillHelper::ApplyBilledShare(double APercent) {
  const TSourcePositions sources = positions_by_uid(FSalesItem);
  TSalesPositionCollection* root = FActiveBill->Positions();
  if (!root) return;
  // A subscription bills its whole document again for every period: nothing of it is used up.
  if (FSalesItem->AllowDeleteOfBilledPositions()) {
    TCalculationLock lock(root, false, true, true);
    const double share = APercent == 0 ? 100 : APercent;
    for (TSalesPositionItem* position : positions_of(root, false)) {
      TCalculationLock position_lock(position);
      set_float(position, "allreadybilledpercent", 0);
      if (float_of(position, "billedpercent") != share)
        set_float(position, "billedpercent", share);
      else
        position->ArticleBilledPercentChanged();
    }
    return;
  }
  bool anything_left = false;
  // Whether earlier bills charged anything of the order: only then can their rounding have left a
  // position short of its share.
  bool billed_before = false;
  for (const auto& [uid, source] : sources)
    billed_before = billed_before || float_of(source, "pricetotbilledincl") != 0;
  {
    TCalculationLock lock(root, false, true, true);
    for (TSalesPositionItem* position : positions_of(root, false)) {
      auto it = sources.find(position->GetValueByName("sourceglobalrecuid")->AsString());
      if (it == sources.end()) {
        if (position->PositionType() == optSubTotal || position->SalesPositionModes().Contains(spmVirtualVATTotal))
          continue;
        throw Exception("Not found " + caption_of(position));
      }
      TSalesPositionItem* source = it->second;
      TCalculationLock position_lock(position);
      const double sale = float_of(source, "pricetotsaleincl");
      if (sale != 0) {
        const double already = float_of(source, "pricetotbilledincl") * 100 / sale;
        // What is left counts in money: a position whose earlier bills charged its total to the
        // cent is billed in full, whatever fraction of a percent their rounding leaves. One whose
        // total fell below what was billed has a credit left.
        const bool open = std::fabs(sale - float_of(source, "pricetotbilledincl")) >= kCent;
        const double left = open ? 100 - already : 0.0;
        if (open && !is_sum(position)) anything_left = true;
        set_float(position, "allreadybilledpercent", already);
        // Never more than is left: a share that would reach past it bills the rest, and so does
        // one that falls short of it only by what the rounding of earlier bills left (at most half
        // a cent a bill): a second half of a total whose first half was rounded down.
        const double left_money = sale - float_of(source, "pricetotbilledincl");
        const double share_money = APercent * sale / 100;
        const bool reaches_in_money = open && APercent > 0 && billed_before && (left_money > 0) == (share_money > 0) &&
                                      std::fabs(left_money) - std::fabs(share_money) <= kCent + 1e-9;
        const double share = APercent == 0 || APercent >= left - 1e-9 || reaches_in_money ? left : APercent;
        if (float_of(position, "billedpercent") != share)
          set_float(position, "billedpercent", share);
        else
          position->ArticleBilledPercentChanged();
      } else {
        // The rest of a position whose total fell to zero is a credit of what was billed before.
        set_float(position, "allreadybilledpercent", 0);
        set_float(position, "billedpercent", 0);
        for (const char* field : {"pricetotbilled", "pricetotbilledincl", "taxamountbilled"})
          set_float(position, field, -float_of(source, field));
        if (float_of(source, "pricetotbilledincl") != 0 && !is_sum(position)) anything_left = true;
      }
    }
  }
  if (!anything_left) throw Exception(kNothingLeft);
  // The rounding of earlier bills may leave a position a cent short while the order's totals,
  // rounded per rate, are billed in full: the rest then charges 0.00 on every side, and such a bill
  // is none.
  if (ApplyRestTotals(sources) && std::fabs(float_of(FActiveBill, "pricetotbilledincl")) < kCent &&
      std::fabs(float_of(FActiveBill, "pricetotbilled")) < kCent &&
      std::fabs(float_of(FActiveBill, "totalbilledvatamount")) < kCent)
    throw Exception(kNothingLeft);
}

bool TCreateBillHelper::ApplyRestTotals(const std::unordered_map<std::string, TSalesPositionItem*>& ASources) {
  // Only a bill that takes all that is left of every position: by its percentages, or by what it
  // and the earlier bills charge, to the cent (a share of a discount or a group may fall a fraction
  // of a percent short and still complete its position in money).
  for (TSalesPositionItem* position : positions_of(FActiveBill->Positions(), false)) {
    const double sale = float_of(position, "pricetotsaleincl");
    if (sale == 0 ||
        std::fabs(float_of(position, "billedpercent") + float_of(position, "allreadybilledpercent") - 100) <= 1e-6)
      continue;
    if (position->PositionType() == optSubTotal || position->SalesPositionModes().Contains(spmVirtualVATTotal))
      continue;
    auto it = ASources.find(position->GetValueByName("sourceglobalrecuid")->AsString());
    if (it == ASources.end()) return false;
    const double charged = float_of(it->second, "pricetotbilledincl") + float_of(position, "pricetotbilledincl");
    if (std::fabs(float_of(it->second, "pricetotsaleincl") - charged) >= kCent) return false;
  }
  // Each billed position charges, field by field, its order position's total minus what the
  // earlier bills charged of it (a percentage taken from the inclusive side leaves the exclusive
  // side and the VAT a cent over or short). So do the sums (sub-totals, VAT totals per rate, which
  // the VAT records are made of): the positions are written under calculation locks, which leave
  // them as the percentages made them.
  struct TPair {
    const char* Sale;
    const char* Billed;
  };
  const TPair position_pairs[] = {{"pricetotsale", "pricetotbilled"},
                                  {"pricetotsaleincl", "pricetotbilledincl"},
                                  {"taxamountsale", "taxamountbilled"}};
  for (TSalesPositionItem* position : positions_of(FActiveBill->Positions(), false)) {
    auto it = ASources.find(position->GetValueByName("sourceglobalrecuid")->AsString());
    if (it == ASources.end() || float_of(it->second, "pricetotsaleincl") == 0) continue;
    TCalculationLock lock(position);
    position->SetCalculationPending(false);
    for (const TPair& pair : position_pairs)
      set_float(position, pair.Billed,
                TCustomSalesItem::RoundSalesValue(FSalesItem,
                                                  float_of(it->second, pair.Sale) - float_of(it->second, pair.Billed)));
  }
  // The bill's totals: the order's totals minus those of the earlier bills.
  const TPair header_pairs[] = {{"saletotalin", "pricetotbilled"},
                                {"saletotalinincl", "pricetotbilledincl"},
                                {"totalsalevatamount", "totalbilledvatamount"}};
  TCustomSalesItem* bills = FSalesItem->Bills();
  for (const TPair& pair : header_pairs) {
    double earlier = 0;
    for (int32_t b = 0; bills && b < bills->ChildCount(); ++b)
      if (auto* bill = dynamic_cast<TSalesItem*>(bills->GetChild(b))) earlier += float_of(bill, pair.Billed);
    set_float(FActiveBill, pair.Billed,
              TCustomSalesItem::RoundSalesValue(FSalesItem, float_of(FSalesItem, pair.Sale) - earlier));
  }
  return true;
}

void TCreateBillHelper::ApplyPayDiscount() {
  if (int_of(FActiveBill, "disablepaydiscount") != 0) {
    FPayDiscount = 0;
  } else if (const double own = float_of(FActiveBill, "paydiscount"); own != 0) {
    FPayDiscount = own;
  } else if (const int32_t term = FindPaymentTerm(FPaymentTermID); term >= 0) {
    FPayDiscount = VarToFloatDef(PaymentTerms().ValueByName(term, "paydiscount").GetAsVariant(), 0);
  }
  ApplyPayDiscountPayToDate();
}

void TCreateBillHelper::ApplyPayDiscountPayToDate() {
  if (!FActiveBill) return;
  if (int_of(FActiveBill, "disablepaydiscount") != 0) {
    FPayDiscountPayToDate = MinDateTime;
  } else if (const int64_t days = int_of(FActiveBill, "paydiscountvaliddays"); days != 0) {
    FPayDiscountPayToDate = IncDay(FBillDate, days);
  } else if (const int32_t term = FindPaymentTerm(FPaymentTermID); term >= 0) {
    FPayDiscountPayToDate =
        IncDay(FBillDate, VarToIntDef(PaymentTerms().ValueByName(term, "paydiscountvaliddays").GetAsVariant(), 0));
  }
}

void TCreateBillHelper::SetBillDate(TDateTime AValue) {
  FBillDate = AValue;
  if (FLoadingLockCount == 0) ApplyPayDiscountPayToDate();
}

void TCreateBillHelper::SetPaymentTermID(int64_t AValue) {
  FPaymentTermID = AValue;
  // A saved bill belongs to the order as registered: its shares are no longer the helper's.
  if (FLoadingLockCount != 0 || !FActiveBill || FActiveBillSaved) return;
  ApplyBillPercentAndCaption();
  ApplyPayDiscount();
}

void TCreateBillHelper::CheckBilledShares() {
  // Each period of a subscription bills the whole document (see ApplyBilledShare).
  if (FSalesItem->AllowDeleteOfBilledPositions()) return;
  const TSourcePositions sources = positions_by_uid(FSalesItem);
  for (TSalesPositionItem* position : positions_of(FActiveBill->Positions(), false)) {
    // Sums (sub-totals, VAT totals) follow from the positions they sum.
    if (position->PositionType() == optSubTotal || position->SalesPositionModes().Contains(spmVirtualVATTotal))
      continue;
    auto it = sources.find(position->GetValueByName("sourceglobalrecuid")->AsString());
    if (it == sources.end()) continue;
    const double sale = float_of(it->second, "pricetotsaleincl");
    const double left = sale - float_of(it->second, "pricetotbilledincl");
    const double billed = float_of(position, "pricetotbilledincl");
    // Compared on the side of the sale's sign: a credit note of a position may bill below zero.
    if ((sale >= 0 && billed > left + kCent) || (sale < 0 && billed < left - kCent))
      throw Exception("position " + caption_of(position) + ": billing " + std::to_string(billed) +
                      " would bill more than the " + std::to_string(left) + " left of it");
  }
}

bool TCreateBillHelper::SaveBill(bool ADeliveryBill, const std::string& ADeliveryPresetIdent, bool AShowProgress) {
  if (!FActiveBill || FActiveBillSaved) {
    if (FActiveBill && FActiveBill->BillID() > 0) throw Exception("There is allready a billid on this salesbill!");
    return false;
  }
  // An unset bill address (null or 0, which no address has) is the customer's.
  const int64_t bill_address =
      FActiveBill->GetBillAddressID() > 0 ? FActiveBill->GetBillAddressID() : int_of(FActiveBill, "customerid");
  if (bill_address <= 0) throw EQXUserMessageException(FModule.siLang->GetText("IDS_NOCUSTADRE"), "IDS_NOCUSTADRE");
  if (FActiveBill->BillID() > 0) throw Exception("There is allready a billid on this salesbill!");
  // Registration, the order with its bill, the bill function and the hooks are one unit, and the
  // outermost one of the save: its commit is inside the failure handling below.
  THostTransaction unit;
  // The bill function's item stays from its lookup on while its steps and hooks run; the run ends
  // (its own unit goes into this one) before this one commits.
  std::optional<TdmZOKSalesMain::TSalesFunctionRun> run;
  run.emplace(FModule);
  TSalesFunctionItem* function = FunctionItem();
  if (!function) throw Exception("TCreateBillHelper.SaveBill: no bill function");
  TPluginBillClient* client = BillClient();
  if (!client) throw Exception("the bill function '" + function->Caption + "' has no bill client");
  CheckBilledShares();
  TBillProgress progress(FModule, AShowProgress);
  progress.Step(0, 3, "IDS_CREATEBILLSAVE");

  FActiveBill->GetValueByName("title")->SetAsString(FBillCaption);
  FActiveBill->GetValueByName("billdate")->SetAsDateTime(FBillDate);
  FActiveBill->GetValueByName("billident")->SetAsString(function->Identifier);
  FActiveBill->GetValueByName("paymenttermid")->SetAsVariant(Variant(static_cast<long long>(FPaymentTermID)));
  FActiveBill->GetValueByName("paydiscount")->SetAsFloat(FPayDiscount);
  FActiveBill->GetValueByName("paydiscountvalidtodate")
      ->SetAsVariant(IsDateSet(FPayDiscountPayToDate) ? Variant(FPayDiscountPayToDate) : Variant::Null());
  FActiveBill->GetValueByName("disablepaydiscount")->SetAsInteger(FPayDiscount != 0 ? 0 : 1);

  TBillRegistrationData data;
  data.ReportType = StrToStringData(function->Identifier);
  data.BillDate = FBillDate;
  data.AmountIncl = float_of(FActiveBill, "pricetotbilledincl");
  data.VATAmount = float_of(FActiveBill, "totalbilledvatamount");
  data.CustomerID = int_of(FActiveBill, "customerid");
  data.BillAddressID = bill_address;
  data.CurrencyID = int_of(FActiveBill, "curid");
  data.Title = StrToStringData(FBillCaption);
  data.SalesID = FSalesItem->DBID();
  data.BankAccountID = FBankAccountID;
  data.PaymentTermID = FPaymentTermID;
  data.BillNumber =
      function->UseSalesNumberAsBillNumber ? digits_of(FSalesItem->GetValueByName("salesnumber")->AsString()) : -1;
  data.PayDiscount = FPayDiscount;
  data.PayDiscountPayToDate = FPayDiscountPayToDate;
  const int64_t customer_account =
      address_field(FActiveBill, function->CustomerAccountAddressField, data.CustomerID);

  try {
    int64_t number = 0;
    const int64_t bill_id = client->CreateBill(data, static_cast<IBillBookingRecords*>(FActiveBill), number);
    progress.Step(1, 3, "IDS_CREATEBILLSAVEORD");
    FActiveBill->SetBillID(bill_id);
    FActiveBill->InsertTo(FSalesItem->Bills(), -1);
    FActiveBillSaved = true;
    if (FSalesItem->Storage()) FSalesItem->Storage()->Save(FSalesItem, true);
    progress.Step(2, 3, "IDS_CREATEBILLPP");
    FModule.ProcessSalesFunction(FSalesItem, function, FBillDate, true);
    if (ADeliveryBill) {
      progress.Close();
      FDeliveryExecuted = false;
      client->DeliverBills({bill_id}, 0, true, this, ADeliveryPresetIdent);
      progress.Open();
      if (!FDeliveryExecuted) {
        progress.Step(2, 3, "IDS_DELBILL");
        // Never reported back: the bill goes again, what the bill function did to the order stays.
        TBillItem* bill = FActiveBill;
        FActiveBill = nullptr;
        FActiveBillSaved = false;
        bill->LockCalculation(false);
        if (FSalesItem->Storage()) {
          FSalesItem->Storage()->Delete(bill, true, true);
        } else {
          bill->DestroyByInterface();
        }
        FSalesItem->ReCalcBillTotal();
        // The bill function told the change handlers of the new bill; they hear that it went, as
        // of any deleted bill (the host's report of the deletion finds it gone already).
        if (FModule.QXSalesChangeHandlerClient)
          FModule.QXSalesChangeHandlerClient->SalesBillDeleted(static_cast<IQXTreeDataRecord*>(FSalesItem), bill_id);
        if (FSalesItem->Storage()) FSalesItem->Storage()->Save(FSalesItem, true);
        client->DeleteBill(bill_id);
        run.reset();
        unit.Commit();
        FLastBillID = -1;
        return false;
      }
    }
    progress.Step(0, 2, "IDS_UPDATECA");
    client->UpdateCustomerAccount(customer_account, 0);
    progress.Step(1, 2, "IDS_FINALIZEBILL");
    FModule.AfterSalesBillCreatedFunction(FSalesItem, FActiveBill);
    FModule.AfterProcessSalesFunction(FSalesItem, function);
    run.reset();
    unit.Commit();
    FLastBillID = bill_id;
  } catch (...) {
    // The run ends first: inside this handler no exception is in flight, so its unit goes into the
    // save's, which then rolls everything back.
    try {
      run.reset();
    } catch (...) {
    }
    unit.Rollback();
    // The bill goes with everything it stored; the order in memory is read again by its owner.
    TBillItem* bill = FActiveBill;
    FActiveBill = nullptr;
    FActiveBillSaved = false;
    if (bill) bill->DestroyByInterface();
    if (FOnSaveFailed) {
      try {
        FOnSaveFailed();
      } catch (...) {
        // The failure of the bill is what the caller must hear of.
      }
    }
    throw;
  }
  return true;
}

void TCreateBillHelper::DestroyActiveBill() {
  TBillItem* bill = FActiveBill;
  FActiveBill = nullptr;
  const bool saved = FActiveBillSaved;
  FActiveBillSaved = false;
  if (bill && !saved) bill->DestroyByInterface();
}

void TCreateBillHelper::SelectFunctionItemByIdent(const std::string& AIdent) {
  if (FunctionItem() && FFunctionItem->Identifier == AIdent) return;
  SetFunctionItem(nullptr);
  if (!FSalesItem) return;
  TSalesProcessFunction* entry =
      FModule.SalesProcessFunctionList().BySalesProcessID(int_of(FSalesItem, "salesopyprocessid"));
  if (entry) SetFunctionItem(entry->Functions().GetFunctionByIdent(AIdent));
}

TStringData TCreateBillHelper::Get_BillCaption() { return StrToStringData(FBillCaption); }
void TCreateBillHelper::Set_BillCaption(const TStringData& AValue) { FBillCaption = StringDataToStr(AValue, false); }

bool TCreateBillHelper::Do_CreateBill(const char* AFunctionItemIdent) {
  SelectFunctionItemByIdent(AFunctionItemIdent ? AFunctionItemIdent : "");
  if (!FunctionItem()) return false;
  CreateBill();
  return true;
}

bool TCreateBillHelper::Do_SaveBill(int64_t& ABillID, bool ADeliverBill, const TStringData& ADeliveryPresetIdent,
                                    bool AShowProgress) {
  const bool saved = SaveBill(ADeliverBill, StringDataToStr(ADeliveryPresetIdent, false), AShowProgress);
  ABillID = Get_LastNewBillDBID();
  return saved;
}

int64_t TCreateBillHelper::Get_LastNewBillDBID() { return FActiveBill ? FActiveBill->BillID() : FLastBillID; }

void TCreateBillHelper::DeliverBillDone(int64_t ABillID, int64_t ADocumentID) {
  if (FActiveBill) FDeliveryExecuted = true;
  if (FCRMDeliverBillCallBack) {
    FCRMDeliverBillCallBack->DeliverBillDone(ABillID, ADocumentID);
  } else if (FSalesItem && FSalesItem->DBID() > 0 && FModule.DocAdminPlugin) {
    FModule.DocAdminPlugin->AddRessourceLink(FModule.SalesRessourceIdent(), ADocumentID, FSalesItem->DBID());
  }
}

}  // namespace qx
