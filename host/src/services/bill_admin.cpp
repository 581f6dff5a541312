/*
 * Registers bills, deletes them, sets or clears their payment and delivers them as printed
 * reports, working on the host context's database. Creating, deleting and paying each run in a
 * unit of work that is undone when the method leaves without Commit, be it by exception or early
 * return. The SQL statements run in blocks under the database's mutex, and a bill's clients are
 * called after such a block has ended. Which clients belong to a bill is decided by the client
 * identifier stored in its row; the list of registered clients has a mutex of its own.
 */
#include <algorithm>
#include <cmath>

#include "db/database.h"
#include "host/exceptions.h"
#include "host/services/doc_admin.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "recordset/unit_of_work.h"
#include "services/bill_admin_stand_in.h"
#include "services/html_report.h"
#include "services/number_circles_stand_in.h"
#include "services/scoped_statement.h"

namespace qx {
namespace {

constexpr const char* kBillNumberCircle = "Rechnungsnummer";

// An unset date is stored as NULL, so a cleared payment leaves no date behind.
Variant date_value(TDateTime ADate) { return IsDateSet(ADate) ? Variant(ADate) : Variant::Null(); }

std::string text(const TStringData& AText) { return StringDataToStr(AText, false); }

// The payment term's days until the bill is due; 0 for none.
int64_t payment_days(db::Database& ADatabase, int64_t APaymentTermID) {
  if (APaymentTermID <= 0) return 0;
  TScopedStatement query(ADatabase, "SELECT paymentdays FROM bill_paymentterms WHERE id = ?",
                         {IntValue(APaymentTermID)});
  // A term that does not exist counts as 0 days too, which makes the bill due on its own date.
  return query.Step() ? VarToIntDef(query.Column(0), 0) : 0;
}

// Stores bookings as kind 0 and VAT records as kind 1, the latter with account 0. The caller must
// hold the database mutex and have a unit of work open, since a failure halfway leaves it to that
// unit to undo the rows already inserted.
void write_bookings(db::Database& ADatabase, int64_t ABillID, int64_t ASalesID, IBillBookingRecords* ABookings) {
  if (!ABookings) return;
  const Variant now(Now());
  const char* kInsert =
      "INSERT INTO fibu_bookings (globalrecuid, creadate, lastchangedtsp, salesid, billid, kind, descr, "
      "fibuaccountid, amount, vatamount, vatrateid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const int32_t bookings = ABookings->Get_BookingCount();
  for (int32_t i = 0; i < bookings; ++i) {
    TStringData descr;
    int64_t account = 0, cost_site = 0, vat_rate = 0;
    double amount = 0.0, vat = 0.0;
    if (!ABookings->Get_BookingRecord(i, descr, account, amount, vat, cost_site, vat_rate)) continue;
    TScopedStatement insert(
        ADatabase, kInsert,
        {Variant(GUIDToString(CreateGUID())), now, now, IntValue(ASalesID), IntValue(ABillID), IntValue(0),
         Variant(text(descr)), IntValue(account), Variant(amount), Variant(vat), IntValue(vat_rate)});
    insert.Run();
  }
  const int32_t vats = ABookings->Get_VATCount();
  for (int32_t i = 0; i < vats; ++i) {
    TStringData descr;
    int64_t vat_rate = 0;
    double amount = 0.0, vat = 0.0;
    if (!ABookings->Get_VATRecord(i, descr, amount, vat, vat_rate)) continue;
    TScopedStatement insert(
        ADatabase, kInsert,
        {Variant(GUIDToString(CreateGUID())), now, now, IntValue(ASalesID), IntValue(ABillID), IntValue(1),
         Variant(text(descr)), IntValue(0), Variant(amount), Variant(vat), IntValue(vat_rate)});
    insert.Run();
  }
  ADatabase.NoteTableChanged("fibu_bookings");
}

}  // namespace

TBillAdminService::TBillAdminService(THostContext& AContext) : FContext(AContext) {}
TBillAdminService::~TBillAdminService() = default;

bool TBillAdminService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginBillAdmin>::DoQueryInterface(AIID, AObj);
}

// All checks stand before the unit of work and the draw, so a refused bill uses up no number.
// After them come the number, the row and the bookings, then the commit.
int64_t TBillAdminService::Do_CreateBill(const TBillRegistrationData& AData, IBillBookingRecords* ABookings,
                                         int64_t& ABillNumber) {
  // Counts down before the data is looked at, so even an invalid bill uses up one of the refusals.
  if (FRefuseCount > 0) {
    --FRefuseCount;
    throw Exception("the bill administration refused the bill");
  }
  if (AData.SalesID <= 0) throw Exception("bill_list.salesid: a bill must be made from a stored document");
  // One of the two is enough; Do_DeliverBills falls back to the customer when there is no bill
  // address.
  if (AData.CustomerID <= 0 && AData.BillAddressID <= 0)
    throw Exception("bill_list.customerid: a bill needs a customer");
  if (!std::isfinite(AData.AmountIncl) || !std::isfinite(AData.VATAmount))
    throw Exception("bill_list.amountincl: the amount is not a number");

  db::Database& database = FContext.Database();
  // The number, the row and the bookings are one unit, inside the caller's when it has one.
  recordset::TUnitOfWork unit(database);
  int64_t number = AData.BillNumber;
  // With a number above 0 the circle is left alone: after 10000 and 10001, a bill numbered 17 does
  // not change that 10002 comes next.
  if (number <= 0) {
    TNumberCirclesService circles(FContext);
    TStringData drawn;
    int32_t counter = 0;
    if (!circles.Do_GetNextNumber(StrToStringData(kBillNumberCircle), StrToStringData("bill_list"),
                                  StrToStringData("billnumber"), nullptr, 0, drawn, counter))
      throw Exception("bill_list.billnumber: no number left in the circle \"Rechnungsnummer\"");
    number = counter;
  }
  int64_t id = 0;
  {
    std::lock_guard db_lock(database.Mutex());
    const int64_t days = payment_days(database, AData.PaymentTermID);
    // The time of day is cut off, so the due date falls on a whole day: 31 May 2024 plus 14 days
    // is 14 June 2024.
    const TDateTime bill_date = IsDateSet(AData.BillDate) ? DateOf(AData.BillDate) : DateOf(Now());
    const Variant now(Now());
    TScopedStatement insert(
        database,
        "INSERT INTO bill_list (globalrecuid, creadate, lastchangedtsp, salesid, billnumber, clientident, billident, "
        "title, billdate, duedate, amountincl, vatamount, customerid, billaddressid, curid, bankaccountid, "
        "paymenttermid, paydiscount, paydiscountvalidtodate, payed, payeddate) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, NULL)",
        {Variant(GUIDToString(CreateGUID())), now, now, IntValue(AData.SalesID), IntValue(number),
         Variant(text(AData.ClientIdent)), Variant(text(AData.ReportType)), Variant(text(AData.Title)),
         Variant(bill_date), Variant(IncDay(bill_date, days)), Variant(AData.AmountIncl), Variant(AData.VATAmount),
         IntValue(AData.CustomerID), IntValue(AData.BillAddressID), IntValue(AData.CurrencyID),
         IntValue(AData.BankAccountID), IntValue(AData.PaymentTermID), Variant(AData.PayDiscount),
         date_value(AData.PayDiscountPayToDate)});
    insert.Run();
    // Read before write_bookings, whose inserts would make this the id of a booking row.
    id = database.LastInsertRowID();
    database.NoteTableChanged("bill_list");
    write_bookings(database, id, AData.SalesID, ABookings);
  }
  unit.Commit();
  // Set only after the commit, so a failed call leaves the caller's variable as it was.
  ABillNumber = number;
  return id;
}

// Finds the clients in two steps, first the bill's identifiers under the database mutex, then the
// matching clients under FLock; this method never holds the two locks together. The result holds
// references, so the callers can use the clients after FLock is released. For an unknown bill it
// is empty and AIdent stays untouched.
std::vector<IntfPtr<IBillClientEvents>> TBillAdminService::ClientsOf(int64_t ABillID, std::string& AIdent) {
  std::string client;
  {
    db::Database& database = FContext.Database();
    std::lock_guard db_lock(database.Mutex());
    TScopedStatement query(database, "SELECT clientident, billident FROM bill_list WHERE id = ?", {IntValue(ABillID)});
    if (!query.Step()) return {};
    client = VarToStr(query.Column(0));
    AIdent = VarToStr(query.Column(1));
  }
  std::vector<IntfPtr<IBillClientEvents>> clients;
  std::lock_guard lock(FLock);
  for (IBillClientEvents* c : FClients)
    if (StringDataToStr(c->Get_ClientIdent()) == client) clients.emplace_back(c);
  return clients;
}

bool TBillAdminService::Do_DeleteBill(int64_t ABillID) {
  std::string ident;
  // Must come before the DELETE, as the client identifier is read from the bill's row.
  std::vector<IntfPtr<IBillClientEvents>> clients = ClientsOf(ABillID, ident);
  db::Database& database = FContext.Database();
  recordset::TUnitOfWork unit(database);
  {
    std::lock_guard db_lock(database.Mutex());
    TScopedStatement remove(database, "DELETE FROM bill_list WHERE id = ?", {IntValue(ABillID)});
    remove.Run();
    // Asked before the bookings are deleted, because Changes speaks of the latest statement.
    // Without such a bill the unit ends uncommitted.
    if (database.Changes() == 0) return false;
    TScopedStatement bookings(database, "DELETE FROM fibu_bookings WHERE billid = ?", {IntValue(ABillID)});
    bookings.Run();
    database.NoteTableChanged("bill_list");
    database.NoteTableChanged("fibu_bookings");
  }
  // The clients' reactions belong to the deletion: one that fails keeps the bill.
  for (const IntfPtr<IBillClientEvents>& client : clients) client->Do_BillDeleted(ABillID, StrToStringData(ident));
  unit.Commit();
  return true;
}

bool TBillAdminService::Do_SetBillPayed(int64_t ABillID, TDateTime APayedDate) {
  std::string ident;
  std::vector<IntfPtr<IBillClientEvents>> clients = ClientsOf(ABillID, ident);
  db::Database& database = FContext.Database();
  recordset::TUnitOfWork unit(database);
  {
    std::lock_guard db_lock(database.Mutex());
    const bool paid = IsDateSet(APayedDate);
    // A bill already in that state changes nothing, and nobody is told: clearing the payment of a
    // bill never paid must not move its order back.
    {
      TScopedStatement state(database, "SELECT COALESCE(payed, 0), payeddate FROM bill_list WHERE id = ?",
                             {IntValue(ABillID)});
      if (!state.Step()) return false;
      const TDateTime stored = VarToDateTimeDef(state.Column(1), MinDateTime);
      // With 3 June stored, a call for 3 June 14:30 changes nothing, as the date part is compared
      // too; a call for 4 June updates the row and tells the clients again. For an unpaid bill an
      // unset date is enough to stop here.
      if ((state.ColumnInt64(0) != 0) == paid && (!paid || stored == DateOf(APayedDate) || stored == APayedDate))
        return true;
    }
    TScopedStatement update(database, "UPDATE bill_list SET payed = ?, payeddate = ?, lastchangedtsp = ? WHERE id = ?",
                            {IntValue(paid ? 1 : 0), date_value(APayedDate), Variant(Now()), IntValue(ABillID)});
    update.Run();
    if (database.Changes() == 0) return false;
    database.NoteTableChanged("bill_list");
  }
  // Runs before the commit: a client that throws takes the payment change back with it.
  for (const IntfPtr<IBillClientEvents>& client : clients)
    client->Do_BillPayed(ABillID, APayedDate, StrToStringData(ident));
  unit.Commit();
  return true;
}

// Works bill by bill without a unit of work of its own: if the third bill throws, the first two
// keep their deliveries unless the caller's unit is rolled back. Both the preset and the bill
// document must be found before anything is printed or stored for a bill.
void TBillAdminService::Do_DeliverBills(const std::vector<int64_t>& ABillIDs, int32_t ABillState, bool AOption,
                                        ICRMDeliverBillCallBack* ACallBack, const TStringData& ADeliveryPresetIdent) {
  (void)ABillState;
  (void)AOption;
  const std::string preset_ident = text(ADeliveryPresetIdent);
  db::Database& database = FContext.Database();
  for (int64_t bill_id : ABillIDs) {
    int64_t address = 0, document = 0, preset = 0;
    std::string title, function;
    {
      std::lock_guard db_lock(database.Mutex());
      // The bill document is the sales_sales row that names this bill and has the bill's order as
      // parent; with several, the lowest id is taken.
      TScopedStatement bill(
          database,
          "SELECT b.billaddressid, b.customerid, b.title, b.billident, (SELECT s.id FROM sales_sales s "
          "WHERE s.billid = b.id AND s.parentsalesid = b.salesid ORDER BY s.id LIMIT 1) FROM "
          "bill_list b WHERE b.id = ?",
          {IntValue(bill_id)});
      if (!bill.Step()) throw Exception("bill_list: there is no bill with id " + std::to_string(bill_id));
      address = VarToIntDef(bill.Column(0), 0) > 0 ? VarToIntDef(bill.Column(0), 0) : VarToIntDef(bill.Column(1), 0);
      title = VarToStr(bill.Column(2));
      function = VarToStr(bill.Column(3));
      document = VarToIntDef(bill.Column(4), 0);
      // A given preset identifier decides alone; otherwise the preset must fit both the address
      // and the bill's report type.
      const std::string where = preset_ident.empty() ? "addressid = ? AND functionident = ?" : "identifier = ?";
      TScopedStatement query(database, "SELECT id FROM crm_deliverypresets WHERE " + where + " ORDER BY id LIMIT 1");
      if (preset_ident.empty())
        query.Bind(1, IntValue(address)).Bind(2, Variant(function));
      else
        query.Bind(1, Variant(preset_ident));
      if (query.Step()) preset = query.ColumnInt64(0);
    }
    if (preset <= 0)
      throw Exception(preset_ident.empty()
                          ? "crm_deliverypresets: address " + std::to_string(address) +
                                " defines no delivery preset for the bills of " + function
                          : "crm_deliverypresets: there is no delivery preset \"" + preset_ident + "\"");
    if (document <= 0) throw Exception("bill_list: bill " + std::to_string(bill_id) + " has no bill document");
    // The bill's report is the client's: it may restrict the report's queries.
    std::string unused;
    std::vector<IntfPtr<IBillClientEvents>> clients = ClientsOf(bill_id, unused);
    TNamedVariantList variables;
    variables.Add(IntValue(bill_id), "BILLID");
    IntfPtr<IReportEngineData> engine(new TReportEngineData(&variables, nullptr));
    // Captures this round's locals by reference, so it may only be called while the report is
    // written.
    const TReportQueryFilter filter = [&](IReportItemQueryItem* AQuery) {
      for (const IntfPtr<IBillClientEvents>& client : clients)
        client->Do_ReportCustomFilter(bill_id, AQuery, engine.get());
    };
    const std::string file = WriteSalesReportHTML(FContext, document, title, FContext.Plugins().Language(), filter);
    TDocAdminPlugin docs(nullptr, nullptr);
    const int64_t kept = docs.AddFile(file, title, function);
    {
      std::lock_guard db_lock(database.Mutex());
      const Variant now(Now());
      // The delivery points at the bill document in sales_sales, not at the row in bill_list.
      TScopedStatement insert(
          database,
          "INSERT INTO crm_deliveries (globalrecuid, creadate, lastchangedtsp, addressid, presetid, subject, filename, "
          "tableident, recordid, reportident) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {Variant(GUIDToString(CreateGUID())), now, now, IntValue(address), IntValue(preset), Variant(title),
           Variant(file), Variant("sales_sales"), IntValue(document), Variant(function)});
      insert.Run();
      database.NoteTableChanged("crm_deliveries");
    }
    if (FSilenceCount > 0) {
      --FSilenceCount;
      continue;
    }
    if (ACallBack) ACallBack->DeliverBillDone(bill_id, kept);
  }
}

// Keeps the plain pointer without a reference, so a client must unregister before it is destroyed.
// Registering twice leaves one entry, and so one call per event.
void TBillAdminService::Do_RegisterBillClient(IBillClientEvents* AClient) {
  if (!AClient) return;
  std::lock_guard lock(FLock);
  if (std::find(FClients.begin(), FClients.end(), AClient) == FClients.end()) FClients.push_back(AClient);
}

void TBillAdminService::Do_UnRegisterBillClient(IBillClientEvents* AClient) {
  std::lock_guard lock(FLock);
  FClients.erase(std::remove(FClients.begin(), FClients.end(), AClient), FClients.end());
}

IntfPtr<TBillAdminService> RegisterBillAdminService(THostContext& AContext) {
  IntfPtr<TBillAdminService> service(new TBillAdminService(AContext));
  AContext.Plugins().RegisterService("bill administration", IntfPtr<IExtFuncPlugin>(service));
  return service;
}

}  // namespace qx
