// The local-currency twins of a position's money fields: the same amount in the local currency,
// kept in step with the document-currency value at the document's exchange-rate date.

#include "host/field_schema.h"
#include "model/sales_item.h"
#include "model/sales_position_item.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

void TSalesPositionItem::UpdateLocalCurrencyTwin(TRecordFieldValue* AField) {
  const TFieldNameID field = AField->FieldNameID();
  TFieldNameLock lock(ChangeLockedFields(), field);
  if (!lock.Added()) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage || !storage->IsPositionCurrencyField(field)) return;
  TSalesItem* sales = SalesItem();
  if (!sales) return;
  const std::string& name = TFieldNameTable::Name(field);
  const bool local = IsLocalCurrencyFieldName(name);
  const TFieldNameID twin = TFieldNameTable::Intern(GetLocalCurrencyTwinFieldName(name));
  if (ChangeLockedFields().Contains(twin)) return;
  const int64_t currency = CurrencyDBID();
  const double value = local ? ConvertCurrencyValue(-1, currency, AField->AsFloat(), sales->GetSalesCurrExDateID())
                             : ConvertCurrencyValue(currency, -1, AField->AsFloat(), sales->GetSalesCurrExDateID());
  Field(twin)->SetAsFloat(value);
}

void TSalesPositionItem::ReCalcLocalCurrencyFields() {
  TCalculationLock lock(this);
  for (TSalesPositionItem* child : TKeptPositionList::ChildsOf(this))
    if (child->Owner() == this) child->ReCalcLocalCurrencyFields();
  const TSalesPositionModes modes = SalesPositionModes();
  if (modes.Contains(spmTotalPriceGroup) || modes.Contains(spmVirtualTotal)) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage) return;
  for (TFieldNameID field : storage->PositionCurrencyFields()) UpdateLocalCurrencyTwin(Field(field));
}

}  // namespace qx
