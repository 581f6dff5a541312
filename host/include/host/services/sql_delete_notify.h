#pragma once

#include <cstdint>
#include <functional>

#include "host/export.h"
#include "host/interface.h"
#include "host/plugin_client.h"
#include "host/string_data.h"

namespace qx {

// One delete notification of the host: rows of one table are about to go (the declaring phase) or
// have gone together with their dependent rows (the completing phase). The host raises it for every
// delete through a record set or a one-shot delete command, and for the dependent rows it deletes
// with them, once per phase and table; listeners receive it through TQXSQLDeleteNotifyListener.
// Table names are a table's or its schema's name ("sales_pos" or "sales_positions"), without case.
class IQXSQLDeleteNotify : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{5C0E8B47-3A19-4F62-9D7E-81B4A6C2F03D}");
  // True when the notified rows are rows of ATableName.
  virtual bool Get_IsTable(const wchar_t* ATableName) = 0;
  // True in the declaring phase (nothing is deleted yet, dependent tables may be added); False in the
  // completing phase (the rows and their dependents are deleted, in the same unit of work).
  virtual bool Get_IsDeclaring() = 0;
  // In the completing phase: the listener has taken note; the host records it.
  virtual void Do_Acknowledge() = 0;
  // In the declaring phase: the rows of ATableName whose ALinkFieldName holds the id of a notified
  // row are deleted with it (and notified in turn). EDatabaseError for an unknown table or field;
  // Exception in the completing phase.
  virtual void Do_AddDependentTable(const wchar_t* ATableName, const wchar_t* ALinkFieldName) = 0;
  // The notified rows.
  virtual int32_t Get_RowCount() = 0;
  // The value of AFieldName of the notified row AIndex as text; while declaring, as stored, empty in
  // the completing phase. EListError for an index out of range, EDatabaseError for an unknown field.
  virtual TStringData Get_RowValue(int32_t AIndex, const wchar_t* AFieldName) = 0;
};

// The listener of the host's delete notifications on a data module: every notification of the host
// it was made in reaches OnExecute, on the thread that deletes. An error raised by the handler
// passes to the deleting caller, and nothing is deleted.
class QXHOST_API TQXSQLDeleteNotifyListener : public TPluginClientBase {
 public:
  using TExecuteEvent = std::function<void(TQXSQLDeleteNotifyListener* Sender, IQXSQLDeleteNotify* AEvent)>;

  TQXSQLDeleteNotifyListener(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXSQLDeleteNotifyListener() override;

  const TExecuteEvent& OnExecute() const { return FOnExecute; }
  void SetOnExecute(TExecuteEvent AHandler) { FOnExecute = std::move(AHandler); }

 private:
  TExecuteEvent FOnExecute;
};

}  // namespace qx
