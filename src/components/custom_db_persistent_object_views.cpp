// What a persistent object with field values offers the host: its values as a named variant
// list and a data record, and its place in the tree as a tree record and as a source of
// liquidity-forecast and workload items.

#include "components/custom_db_persistent_object.h"
#include "host/exceptions.h"
#include "host/string_data.h"

namespace qx {

namespace {

// Passed as the second argument of every EAssertionFailed raised here, next to the message text.
constexpr const char* kUnit = "src/components/_CustomDBPersistentObject";

[[noreturn]] void not_supported(const char* AText) { throw EAssertionFailed(AText, kUnit); }

// Turns an object pointer into one of its interfaces. A null object gives an empty pointer, so
// callers can pass an owner, root or child lookup straight in without testing it first. The query
// starts from the IPersistentObject base, which gives Supports one definite interface pointer to
// work from.
template <class I>
IntfPtr<I> view_of(TCustomPersistentObject* AObject) {
  return AObject ? Supports<I>(static_cast<IPersistentObject*>(AObject)) : IntfPtr<I>();
}

}  // namespace

// Each interface is a separate base with its own address inside the object, so the static_cast
// before the store into the untyped AObj matters: a plain this could point at the wrong base. The
// three record IIDs share one pointer, which relies on IQXTreeDataRecord extending the other two.
// Any other IID goes to the inherited method, so a new interface needs its own branch here or in a
// subclass.
bool TCustomDBPersistentObject::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == ILiquidityForecastSourceDataItem::IID)
    *AObj = static_cast<ILiquidityForecastSourceDataItem*>(this);
  else if (AIID == IWorkLoadSourceDataItem::IID)
    *AObj = static_cast<IWorkLoadSourceDataItem*>(this);
  else if (AIID == INamedVariantListData::IID)
    *AObj = static_cast<INamedVariantListData*>(this);
  else if (AIID == IQXTreeDataRecord::IID || AIID == IQXDataRecordEx::IID || AIID == IQXDataRecord::IID)
    *AObj = static_cast<IQXTreeDataRecord*>(this);
  else
    return TCustomPersistentObject::DoQueryInterface(AIID, AObj);
  return true;
}

TVariantData TCustomDBPersistentObject::Get_ValueByName(const TStringData& AName) {
  return VarToVariantData(GetValueByName(StringDataToStr(AName))->AsVariant());
}

// An index for which At has no value reads as a Null variant, not as an error; the by-index
// setters skip such an index just as quietly.
TVariantData TCustomDBPersistentObject::Get_Value(int32_t AIndex) {
  TRecordFieldValue* v = FRecordData.At(AIndex);
  return VarToVariantData(v ? v->AsVariant() : Variant::Null());
}

// Linear search that returns the lowest matching index, or -1 when nothing matches. With the
// values 5, 7, 7 a search for 7 returns 1. AValue is converted once, before the loop.
int32_t TCustomDBPersistentObject::Get_IndexOfValue(const TVariantData& AValue) {
  Variant value = VariantDataToVariant(AValue);
  for (int32_t i = 0; i < FRecordData.Count(); ++i)
    if (VarSameTypeIndependedValue(FRecordData.At(i)->AsVariant(), value)) return i;
  return -1;
}

void TCustomDBPersistentObject::Set_ValueByNameStr(const std::string& AName, const TVariantData& AValue) {
  GetValueByName(AName)->SetAsVariant(VariantDataToVariant(AValue));
}

void TCustomDBPersistentObject::Set_ValueByNameData(const TStringData& AName, const TVariantData& AValue) {
  GetValueByName(StringDataToStr(AName))->SetAsVariant(VariantDataToVariant(AValue));
}

void TCustomDBPersistentObject::Set_ValueByName(const TStringData& AName, const TVariantData& AValue) {
  GetValueByName(StringDataToStr(AName))->SetAsVariant(VariantDataToVariant(AValue));
}

void TCustomDBPersistentObject::Set_Value(int32_t AIndex, const TVariantData& AValue) {
  if (TRecordFieldValue* v = FRecordData.At(AIndex)) v->SetAsVariant(VariantDataToVariant(AValue));
}

// A missing index yields an empty name, matching the Null that Get_Value returns for it.
TStringData TCustomDBPersistentObject::Get_Name(int32_t AIndex) {
  TRecordFieldValue* v = FRecordData.At(AIndex);
  return StrToStringData(v ? v->FieldName() : std::string());
}

// Names are read from the field values themselves, so the list interface cannot rename, remove or
// clear entries; those calls raise EAssertionFailed.
void TCustomDBPersistentObject::Set_Name(int32_t, const TStringData&) {
  not_supported("INamedVariantListData(TCustomDBPersistentObject).Set_Name not supported!");
}

void TCustomDBPersistentObject::Do_Clear() {
  not_supported("INamedVariantListData(TCustomDBPersistentObject).Do_Clear not supported!");
}

// Copies by name, not by position, so the two lists may order their entries differently: a source
// of B=2, A=1 sets A and B wherever they sit here. Values whose names the source lacks keep their
// content. An exception part way leaves the entries already copied in place.
void TCustomDBPersistentObject::Do_Assign(INamedVariantListData* ASource) {
  if (!ASource) return;
  int32_t count = ASource->Get_Count();
  for (int32_t i = 0; i < count; ++i)
    GetValueByName(StringDataToStr(ASource->Get_Name(i)))->SetAsVariant(VariantDataToVariant(ASource->Get_Value(i)));
}

// No return statement is needed because not_supported is [[noreturn]].
std::string TCustomDBPersistentObject::Get_AsByteArray() { not_supported("not implemented yet!"); }

void TCustomDBPersistentObject::Set_AsByteArray(const std::string&) { not_supported("not implemented yet!"); }

void TCustomDBPersistentObject::Do_Delete(int32_t) {
  not_supported("INamedVariantListData(TCustomDBPersistentObject).Do_Delete not supported!");
}

int32_t TCustomDBPersistentObject::Get_FieldIndex(const TStringData& AFieldName) {
  return GetFieldIndex(StringDataToStr(AFieldName));
}

// With AAsRealValue the value is written through SetAsInt64, and one that does not convert to an
// integer is stored as 0. Without the flag it takes the same SetAsVariant path as the two-argument
// overload.
void TCustomDBPersistentObject::Set_Value(int32_t AIndex, const TVariantData& AValue, bool AAsRealValue) {
  TRecordFieldValue* v = FRecordData.At(AIndex);
  if (!v) return;
  Variant value = VariantDataToVariant(AValue);
  if (AAsRealValue)
    v->SetAsInt64(VarToIntDef(value, 0));
  else
    v->SetAsVariant(value);
}

TStringData TCustomDBPersistentObject::Get_SchemaName() { return StrToStringData(std::string(GetStorageName())); }

// A missing index counts as unchanged.
bool TCustomDBPersistentObject::Get_ValueChanged(int32_t AIndex) {
  TRecordFieldValue* v = FRecordData.At(AIndex);
  return v && v->IsChanged();
}

// Valid indexes run from 0 to ChildCount() - 1, and the check comes before GetChild: with three
// children, index 3 returns null. The liquidity and workload child getters keep the same rule.
IntfPtr<IQXTreeDataRecord> TCustomDBPersistentObject::Get_ChildRecord(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= ChildCount()) return nullptr;
  return view_of<IQXTreeDataRecord>(GetChild(AIndex));
}

// An object without an owner has no parent record, and view_of turns that into an empty pointer.
IntfPtr<IQXTreeDataRecord> TCustomDBPersistentObject::Get_ParentRecord() { return view_of<IQXTreeDataRecord>(Owner()); }

IntfPtr<IQXTreeDataRecord> TCustomDBPersistentObject::Get_RootRecord() {
  return view_of<IQXTreeDataRecord>(GetRootObject());
}

TStringData TCustomDBPersistentObject::Get_LiquidityDisplayName() { return StrToStringData(GetLiquidityDisplayName()); }

IntfPtr<ILiquidityForecastSourceDataItem> TCustomDBPersistentObject::Get_LiquidityParent() {
  return view_of<ILiquidityForecastSourceDataItem>(Owner());
}

// The source item is asked of the root object, so every object in one tree reports the same one.
// DoQueryInterface above does not answer this interface itself, so the result depends on what the
// root's class adds.
IntfPtr<ILiquidityForecastSourceItem> TCustomDBPersistentObject::Get_LiquiditySourceItem() {
  return view_of<ILiquidityForecastSourceItem>(GetRootObject());
}

IntfPtr<ILiquidityForecastSourceDataItem> TCustomDBPersistentObject::Get_LiquidityChild(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= ChildCount()) return nullptr;
  return view_of<ILiquidityForecastSourceDataItem>(GetChild(AIndex));
}

// No check is needed for an unknown name, as view_of maps a null child to an empty pointer.
IntfPtr<ILiquidityForecastSourceDataItem> TCustomDBPersistentObject::Get_LiquidityChildByName(
    const TStringData& AName) {
  return view_of<ILiquidityForecastSourceDataItem>(GetChildByName(StringDataToStr(AName)));
}

// Uses the general display name, whereas the liquidity view has its own GetLiquidityDisplayName.
TStringData TCustomDBPersistentObject::Get_WorkLoadDisplayName() { return StrToStringData(GetDisplayName()); }

IntfPtr<IWorkLoadSourceDataItem> TCustomDBPersistentObject::Get_WorkLoadParent() {
  return view_of<IWorkLoadSourceDataItem>(Owner());
}

// Works like Get_LiquiditySourceItem: the root's class has to supply the interface.
IntfPtr<IWorkLoadSourceItem> TCustomDBPersistentObject::Get_WorkLoadSourceItem() {
  return view_of<IWorkLoadSourceItem>(GetRootObject());
}

IntfPtr<IWorkLoadSourceDataItem> TCustomDBPersistentObject::Get_WorkLoadChild(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= ChildCount()) return nullptr;
  return view_of<IWorkLoadSourceDataItem>(GetChild(AIndex));
}

}  // namespace qx
