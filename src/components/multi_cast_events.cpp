#include "components/multi_cast_events.h"

namespace qx {

void TNotifyMultiCastEvent::Invoke(TCustomPersistentObject* Sender) { DoInvoke(Sender); }

void TExecuteChangeMultiCastEvent::Invoke(TCustomPersistentObject* Sender, int32_t AChange,
                                          TCustomPersistentObject* AObject) {
  DoInvoke(Sender, AChange, AObject);
}

}  // namespace qx
