/*
 * Draws the sales number of an order from the first number circle and can give it back. The
 * counter stored beside the number links the two methods: drawing writes it, and resetting returns
 * exactly that counter, with 0 meaning that nothing was drawn.
 */
#include <string>

#include "components/custom_persistent_object.h"
#include "host/data_record.h"
#include "host/services/number_circles.h"
#include "model/sales_item.h"
#include "module/dm_zok_sales_main.h"

namespace qx {

void TdmZOKSalesMain::ApplyNextSalesNumberCircleValue(TSalesItem* SalesItem) {
  if (SalesItem->SalesType() != stOrder) {
    SalesItem->GetValueByName("salesnumber")->SetAsString("");
    SalesItem->GetValueByName(sales_fields::kNumberCircleCounterValue)->SetAsInteger(0);
    return;
  }
  std::string number;
  int32_t counter = 0;
  IntfPtr<IQXDataRecord> record = Supports<IQXDataRecord>(static_cast<IPersistentObject*>(SalesItem));
  // When no number can be drawn, both fields keep what they held.
  if (!NumberCirclesPlugin->GetNextNumber(QXNumberCircleClient->NumberCircles().at(0), record.get(), 0, number,
                                          counter))
    return;
  SalesItem->GetValueByName("salesnumber")->SetAsString(number);
  SalesItem->GetValueByName(sales_fields::kNumberCircleCounterValue)->SetAsInteger(counter);
}

void TdmZOKSalesMain::TryResetLastSalesNumberCircleValue(TSalesItem* SalesItem) {
  // An undefined counter must be ruled out before its value is read.
  if (!SalesItem || !SalesItem->GetIsValueDefined(sales_fields::kNumberCircleCounterValue)) return;
  const int32_t counter = SalesItem->GetValueByName(sales_fields::kNumberCircleCounterValue)->AsInteger();
  if (counter == 0) return;
  NumberCirclesPlugin->ResetNumber(QXNumberCircleClient->NumberCircles().at(0), counter);
}

}  // namespace qx
