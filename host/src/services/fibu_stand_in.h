#pragma once

#include <cstdint>

#include "host/export.h"
#include "host/services/fibu.h"

namespace qx {

class THostContext;

// The host's accounting plug-in over the table "fibu_vatrates" (caption, rate in percent) of a
// host context's database.
class QXHOST_API TFibuService : public TInterfacedObject<IExtFuncPluginFibu> {
 public:
  explicit TFibuService(THostContext& AContext);
  ~TFibuService() override;

  double Get_VATRate(int64_t AVATRateID) override;
  int64_t Get_VATRateIDByRate(double AVATRate, bool AExactMatch, bool AIncludeInactive) override;
  TStringData Get_VATRateCaption(int64_t AVATRateID, bool AWithRate, bool AShort) override;
  // The rate with the lowest ID.
  int64_t Get_DefaultVATRateID() override;

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  THostContext& FContext;
};

// Offers a TFibuService over AContext's database to the modules of AContext's host and answers it.
QXHOST_API IntfPtr<TFibuService> RegisterFibuService(THostContext& AContext);

}  // namespace qx
