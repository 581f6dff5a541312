#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/datetime.h"
#include "host/export.h"
#include "host/plugin_client.h"
#include "host/save_stage.h"

namespace qx {

class IQXTreeDataRecord;
class ISalesFunctionItem;

// A handler another plug-in registers to hear about changes of sales documents. Events left empty
// are not called.
struct TQXSalesChangeHandlerItem {
  std::string Caption;
  // A field of ASalesItem changed: stage 2 while it is edited, 0 just before it is written, 1 after
  // the save.
  std::function<void(IQXTreeDataRecord* ASalesItem, const std::string& AFieldName, TSaveStage ASaveStage)>
      OnSalesItemFieldChanged = {};
  std::function<void(IQXTreeDataRecord* ASalesItem, ISalesFunctionItem* AFunctionItem, TDateTime AProcessDate)>
      OnProcessSalesFunction;
  // A bill of the order ASalesItem was deleted in the bill administration.
  std::function<void(IQXTreeDataRecord* ASalesItem, int64_t ABillID)> OnSalesBillDeleted = {};
  // The paid date of a bill of ASalesItem was set (a date) or cleared (MinDateTime).
  std::function<void(IQXTreeDataRecord* ASalesItem, int64_t ABillID, TDateTime APayedDate)> OnSalesBillClosed = {};
};

// The sales change handler client on a data module: through it a module tells the handlers other
// plug-ins registered about changes of sales documents. The handler list is host-wide and kept in
// registration order; a handler's error reaches the module that told it.
class QXHOST_API TQXSalesChangeHandlerClient : public TPluginClientBase {
 public:
  TQXSalesChangeHandlerClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXSalesChangeHandlerClient() override;

  // Tells every handler, in registration order, that a field of ASalesItem changed.
  void SalesItemFieldChanged(IQXTreeDataRecord* ASalesItem, const std::string& AFieldName, TSaveStage ASaveStage);

  // Tells every handler, in registration order, that a sales function ran on ASalesItem.
  void ProcessSalesFunction(IQXTreeDataRecord* ASalesItem, ISalesFunctionItem* AFunctionItem, TDateTime AProcessDate);

  // Tells every handler that a bill of ASalesItem was deleted / its paid date changed.
  void SalesBillDeleted(IQXTreeDataRecord* ASalesItem, int64_t ABillID);
  void SalesBillClosed(IQXTreeDataRecord* ASalesItem, int64_t ABillID, TDateTime APayedDate);

  // The host-wide list. Register answers a handle for Unregister.
  static int RegisterHandler(TQXSalesChangeHandlerItem AItem);
  static void UnregisterHandler(int AHandle);
};

}  // namespace qx
