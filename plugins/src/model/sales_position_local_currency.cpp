// The local-currency twins of a position's money fields: the same amount in the local currency,
// kept in step with the document-currency value at the document's exchange-rate date.

#include <vector>

#include "host/field_schema.h"
#include "model/sales_item.h"
#include "model/sales_position_item.h"
#include "model/sales_qx_db_persistent_storage.h"

namespace qx {

namespace sf = sales_fields;

namespace {

// The twin of a currency field and whether the field is the local-currency one, by field (names
// are interned once for the process, so the answers are kept per thread).
TFieldNameID twin_of(TFieldNameID AField, bool& ALocal) {
  struct TTwin {
    TFieldNameID Twin = kNoFieldName;
    bool Local = false;
  };
  static thread_local std::vector<TTwin> twins;
  if (AField >= twins.size()) twins.resize(AField + 1);
  TTwin& known = twins[AField];
  if (known.Twin == kNoFieldName) {
    const std::string& name = TFieldNameTable::Name(AField);
    known.Local = IsLocalCurrencyFieldName(name);
    known.Twin = TFieldNameTable::Intern(GetLocalCurrencyTwinFieldName(name));
  }
  ALocal = known.Local;
  return known.Twin;
}

}  // namespace

void TSalesPositionItem::UpdateLocalCurrencyTwin(TRecordFieldValue* AField) {
  const TFieldNameID field = AField->FieldNameID();
  TFieldNameLock lock(ChangeLockedFields(), field);
  if (!lock.Added()) return;
  TSalesQXDBPersistentStorage* storage = Storage();
  if (!storage || !storage->IsPositionCurrencyField(field)) return;
  TSalesItem* sales = SalesItem();
  if (!sales) return;
  bool local = false;
  const TFieldNameID twin = twin_of(field, local);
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
