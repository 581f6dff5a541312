#pragma once

#include "host/rest_detail.h"

namespace qx {

// The REST details of a sales document: its positions ("sales_positions", by "posno") and its
// child documents, the bills ("child_sales", by "salesnumber"). Registered for "sales_sales" while
// the module is loaded.
class TZOKRestAPIDatabaseSalesTableDetailHandler : public TZOKRestAPIDatabaseCustomTableDetailHandler {
 public:
  using TZOKRestAPIDatabaseCustomTableDetailHandler::TZOKRestAPIDatabaseCustomTableDetailHandler;

 protected:
  void InitDetails() override;
};

}  // namespace qx
