/*
 * The constructor passes owner and module on to TPluginClientBase and does nothing else itself.
 */
#include "host/services/sql_delete_notify.h"

namespace qx {

TQXSQLDeleteNotifyListener::TQXSQLDeleteNotifyListener(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXSQLDeleteNotifyListener::~TQXSQLDeleteNotifyListener() = default;

}  // namespace qx
