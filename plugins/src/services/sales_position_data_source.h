#pragma once

#include "host/interface.h"

namespace qx {

// What a view that shows the positions of a sales document tells about itself: whether virtual
// positions (the VAT totals) count as visible. Implemented by the sales instance; accepted (and not
// used) by the bill creation and the translation of a stored position.
class ISalesPositionDataSource : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{D74C826D-C2F4-40BC-90D3-89C5E5B34063}");
  virtual bool Get_ShowVirtual() = 0;

 protected:
  ~ISalesPositionDataSource() = default;
};

}  // namespace qx
