/*
 * Holds an object's field values under interned names and passes value changes along the chain of
 * owners. The names of key and link fields come from the class descriptors and are cached as ids,
 * so the DBID, the record UID and the parent link are ordinary values in the same record data.
 * Searching, setting a field throughout the tree and checking for unsaved work recurse through the
 * children and pass over those that are not database objects. Children may still be waiting for a
 * load event, which InvalidateChilds fires and Clear drops.
 */
#include "components/custom_db_persistent_object.h"

#include <vector>

namespace qx {

namespace {

// Null both for a null object and for one without a database side, so callers need a single test.
TCustomDBPersistentObject* as_db(TCustomPersistentObject* AObject) {
  return AObject ? AObject->AsDBPersistentObject() : nullptr;
}

}  // namespace

// The nearest class with a non-null entry wins. An empty text is non-null and ends the walk too,
// which is how a subclass switches off a field its base names. The walk stops at the first class
// that is not a database class, and the empty result then also means "none".
std::string_view TCustomDBPersistentObjectClass::Lookup(const char* TDBStorageDescriptor::*AEntry) const {
  for (const TCustomPersistentObjectClass* c = this; c; c = c->ClassParent()) {
    const TCustomDBPersistentObjectClass* db = c->AsDBClass();
    if (!db) break;
    if (const char* value = db->FDescriptor.*AEntry) return value;
  }
  return {};
}

// Asks the virtual class functions, so a class that computes its names is respected. Threads may
// get here together without a lock: they intern the same name and store the same id. A result of
// kNoFieldName looks like an unfilled slot to FieldID, which then asks again on the next call.
TFieldNameID TCustomDBPersistentObjectClass::InternFieldID(TStorageField AField) const {
  std::string_view name;
  switch (AField) {
    case sfStorageDBIDField: name = GetStorageDBIDField(); break;
    case sfStorageParentField: name = GetStorageParentField(); break;
    case sfStorageParentTreeField: name = GetStorageParentTreeField(); break;
    case sfGlobalRecordUIDField: name = GetGlobalRecordUIDField(); break;
    case sfSourceGlobalRecordUIDField: name = GetSourceGlobalRecordUIDField(); break;
    case sfGlobalACLGroupNumberField: name = GetGlobalACLGroupNumberField(); break;
    default: break;
  }
  TFieldNameID id = TFieldNameTable::Intern(name);
  // Pairs with the acquire load in FieldID, so a thread that sees the id also sees what was
  // written before it was stored.
  FFieldIDs[AField].store(id, std::memory_order_release);
  return id;
}

// Built at compile time, so the class infos of subclasses can point to it whatever the order of
// static initialization. It names no storage fields; subclasses supply them.
constinit const TCustomDBPersistentObjectClass TCustomDBPersistentObject::ClassInfo =
    TCustomDBPersistentObjectClass::Of<TCustomDBPersistentObject>("TCustomDBPersistentObject",
                                                                  &TCustomPersistentObject::ClassInfo);

TCustomDBPersistentObject::TCustomDBPersistentObject(TCustomPersistentObject* AOwner,
                                                     TCustomPersistentStorage* AStorage, int32_t AInsertPositionIndex)
    : TCustomPersistentObject(AOwner, AStorage, AInsertPositionIndex), FRecordData(this) {}

// Uses Find, not Intern: asking about a name must neither add it to the name table nor define the
// field.
bool TCustomDBPersistentObject::GetIsValueDefined(std::string_view AFieldName) const {
  TFieldNameID id = TFieldNameTable::Find(AFieldName);
  return id != kNoFieldName && FRecordData.Find(id) != nullptr;
}

void TCustomDBPersistentObject::RemoveValueByName(std::string_view AFieldName) {
  if (TFieldNameID id = TFieldNameTable::Find(AFieldName)) FRecordData.Remove(id);
}

int32_t TCustomDBPersistentObject::GetFieldIndex(std::string_view AFieldName) const {
  TFieldNameID id = TFieldNameTable::Find(AFieldName);
  return id == kNoFieldName ? -1 : FRecordData.IndexOf(id);
}

// The 0 for a missing key is what SavePending takes as "not written yet".
int64_t TCustomDBPersistentObject::DBID() const {
  const TRecordFieldValue* v =
      FRecordData.Find(ClassType().FieldID(TCustomDBPersistentObjectClass::sfStorageDBIDField));
  return v ? v->AsInt64() : 0;
}

void TCustomDBPersistentObject::SetDBID(int64_t AValue) {
  GetValueByName(ClassType().FieldID(TCustomDBPersistentObjectClass::sfStorageDBIDField))->SetAsInt64(AValue);
}

// A static child answers an empty text without looking at its values.
std::string TCustomDBPersistentObject::GetGlobalRecordUID() {
  if (IsStaticChild()) return {};
  const TRecordFieldValue* v =
      FRecordData.Find(ClassType().FieldID(TCustomDBPersistentObjectClass::sfGlobalRecordUIDField));
  return v ? v->AsString() : std::string();
}

int32_t TCustomDBPersistentObject::ACLGroupNumber() {
  if (IsStaticChild()) return 0;
  const TRecordFieldValue* v =
      FRecordData.Find(ClassType().FieldID(TCustomDBPersistentObjectClass::sfGlobalACLGroupNumberField));
  return v ? v->AsInteger() : 0;
}

void TCustomDBPersistentObject::SetACLGroupNumber(int32_t AValue) {
  GetValueByName(ClassType().FieldID(TCustomDBPersistentObjectClass::sfGlobalACLGroupNumberField))
      ->SetAsInteger(AValue);
}

bool TCustomDBPersistentObject::Modified() const {
  return FRecordData.Any([](const TRecordFieldValue& v) { return v.IsChanged(); });
}

void TCustomDBPersistentObject::SetModified(bool AValue) {
  if (AValue)
    FRecordData.ForEach([](TRecordFieldValue& v) {
      // Skipped values keep their present flags, so they do not make Modified true by themselves.
      if (!v.ValueFlags().Contains(vfDiscardChangeOnModify)) v.SetChanged();
    });
  else
    FRecordData.ForEach([](TRecordFieldValue& v) { v.SetValueFlags({}); });
}

TCustomDBPersistentObject* TCustomDBPersistentObject::GetChildByDBID(int64_t ADBID) {
  int32_t count = ChildCount();
  // The count is taken once, so children appended during the walk are not visited; the second
  // bound keeps the index valid should the list shrink meanwhile.
  for (int32_t i = 0; i < count && i < Childs().Count(); ++i) {
    TCustomDBPersistentObject* child = as_db(GetChild(i));
    if (!child) continue;
    // Searching for 0 finds the first child without a key value, because DBID answers 0 for it.
    if (child->DBID() == ADBID) return child;
    if (TCustomDBPersistentObject* found = child->GetChildByDBID(ADBID)) return found;
  }
  return nullptr;
}

TCustomDBPersistentObject* TCustomDBPersistentObject::GetChildByFieldName(std::string_view AFieldName,
                                                                          const Variant& AValue) {
  // Intern, not Find, because the loop reads the field through GetValueByName and so defines it on
  // the children it tests.
  TFieldNameID id = TFieldNameTable::Intern(AFieldName);
  int32_t count = ChildCount();
  for (int32_t i = 0; i < count && i < Childs().Count(); ++i) {
    TCustomDBPersistentObject* child = as_db(GetChild(i));
    if (!child) continue;
    if (VarSameTypeIndependedValue(child->GetValueByName(id)->AsVariant(), AValue)) return child;
    if (TCustomDBPersistentObject* found = child->GetChildByFieldName(AFieldName, AValue)) return found;
  }
  return nullptr;
}

void TCustomDBPersistentObject::SetOverallFieldValue(std::string_view AFieldName, const Variant& AFieldValue,
                                                     bool AForceChangeEvent) {
  TRecordFieldValue* value = GetValueByName(AFieldName);
  if (!VarSameTypeIndependedValue(value->AsVariant(), AFieldValue))
    value->SetAsVariant(AFieldValue);
  else if (AForceChangeEvent)
    DoValueChanged(this, value);

  // Setting a value can run listeners that add or remove children, so the loop works on a copy of
  // the list.
  std::vector<TCustomDBPersistentObject*> snapshot;
  int32_t count = ChildCount();
  snapshot.reserve(static_cast<size_t>(count));
  for (TCustomPersistentObject* child : Childs().Raw())
    if (TCustomDBPersistentObject* db = as_db(child)) snapshot.push_back(db);
  // Membership is tested before the pointer is used, as a listener may have taken this child out
  // while an earlier one was being set.
  for (TCustomDBPersistentObject* child : snapshot)
    if (Childs().IndexOf(child) >= 0) child->SetOverallFieldValue(AFieldName, AFieldValue, AForceChangeEvent);
}

// A child that gains or loses its owner needs its parent field written again. Marking the value as
// changed makes Modified, and with it SavePending, true for the child; the new parent's DBID is
// not filled in here. Moves within the list leave the field alone.
void TCustomDBPersistentObject::DoChildMoved(TCustomPersistentObject* AChild, TMovingDirection ADirection) {
  TCustomPersistentObject::DoChildMoved(AChild, ADirection);
  if (ADirection != mvdRemoved && ADirection != mvdAdded) return;
  TCustomDBPersistentObject* child = as_db(AChild);
  if (!child) return;
  std::string_view parent_field = child->GetStorageParentField();
  if (!parent_field.empty()) child->GetValueByName(parent_field)->SetChanged();
}

// The base class sorts first; without a sort field name its order stands.
void TCustomDBPersistentObject::SortChilds() {
  TCustomPersistentObject::SortChilds();
  if (Childs().Count() < 2) return;
  std::string field = GetChildSortFieldName();
  if (!field.empty()) SortChildsWith(TPersistentObjectFieldValueComparer(field));
}

void TCustomDBPersistentObject::AssignFrom(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID) {
  TCustomPersistentObject::AssignFrom(ASource, AApplySourceGlobalRecUID);
  TCustomDBPersistentObject* source = as_db(ASource);
  if (!source) return;
  TFieldNameID dbid_field = ClassType().FieldID(TCustomDBPersistentObjectClass::sfStorageDBIDField);
  TFieldNameID uid_field = ClassType().FieldID(TCustomDBPersistentObjectClass::sfGlobalRecordUIDField);
  // Copy from a snapshot: setting values here may run listeners that define fields of the source.
  std::vector<std::pair<TFieldNameID, Variant>> values;
  values.reserve(static_cast<size_t>(source->FRecordData.Count()));
  source->FRecordData.ForEach([&](const TRecordFieldValue& v) {
    // The copy must stay a record of its own, so it does not take over the source's key or UID.
    // Copying an object with DBID 17 leaves the copy's own DBID as it was and puts 17 into
    // kSourceStorageDBID.
    if (v.FieldNameID() != dbid_field && v.FieldNameID() != uid_field)
      values.emplace_back(v.FieldNameID(), v.AsVariant());
  });
  FRecordData.Reserve(FRecordData.Count() + static_cast<int32_t>(values.size()) + 1);
  for (auto& [name, value] : values) GetValueByName(name)->SetAsVariant(value);
  // The link to the source's UID needs both UID fields in this class; if either name is empty, it
  // is left out.
  if (AApplySourceGlobalRecUID && !GetGlobalRecordUIDField().empty() && !GetSourceGlobalRecordUIDField().empty())
    GetValueByName(GetSourceGlobalRecordUIDField())->SetAsString(source->GlobalRecordUID());
  // Has to come after the loop: a source that is itself a copy brings its own marker along. If it
  // was copied from 5 and has DBID 9, the loop sets 5 and this line corrects it to 9.
  GetValueByName(kSourceStorageDBID.ID())->SetAsInt64(source->DBID());
}

void TCustomDBPersistentObject::Clear() {
  FRecordData.Clear();
  // Children not loaded yet are not read just to be removed.
  FOnRequestChildDataLoad = TRequestLoadChildsEvent();
  TCustomPersistentObject::Clear();
}

void TCustomDBPersistentObject::InvalidateChilds() {
  TCustomPersistentObject::InvalidateChilds();
  // The event is not reset here. ChildsLoaded stays false until an empty event is set or Clear is
  // called.
  if (FOnRequestChildDataLoad) FOnRequestChildDataLoad(this);
}

void TCustomDBPersistentObject::DoValueChanged(TCustomDBPersistentObject* AObject,
                                               TRecordFieldValue* ARecordFieldValue) {
  // AObject is passed on unchanged while Sender differs at each level. For a value changed in a
  // position under an order, the listeners of the order run before those of the position.
  if (TCustomDBPersistentObject* owner = as_db(Owner())) owner->DoValueChanged(AObject, ARecordFieldValue);
  FOnValueChanged.Invoke(this, AObject, ARecordFieldValue);
  // Only the holder of the value passes this test, so its ancestors do not raise pocChanged for
  // the same change.
  if (AObject == this && !IsLoading() && !IsSaveing()) NotifyChange(pocChanged, this);
}

TCustomDBPersistentObject* TCustomDBPersistentObject::GetRootObject() {
  TCustomDBPersistentObject* root = this;
  while (TCustomDBPersistentObject* owner = as_db(root->Owner())) root = owner;
  return root;
}

TCustomDBPersistentObject* TCustomDBPersistentObject::GetStorageParentFieldOwner() { return as_db(Owner()); }

bool TCustomDBPersistentObject::SavePending() {
  // A new object counts as pending even if no value is marked. A static child is not judged by its
  // own state, but its children still are.
  if (!IsStaticChild() && (DBID() <= 0 || Modified())) return true;
  // Children that were never loaded hold no unsaved changes, so they are not loaded just to answer
  // this.
  if (!ChildsLoaded()) return false;
  for (TCustomPersistentObject* child : Childs().Raw())
    if (TCustomDBPersistentObject* db = as_db(child))
      if (db->SavePending()) return true;
  return false;
}

int CompareFieldValues(const Variant& ALeft, const Variant& ARight) {
  if (ALeft.IsClear() || ARight.IsClear()) return (ALeft.IsClear() && ARight.IsClear()) ? 0 : -1;
  auto order = [](auto a, auto b) { return a == b ? 0 : (a > b ? 1 : -1); };
  bool left_text = ALeft.Type() == varString, right_text = ARight.Type() == varString;
  // The sign of the text comparison is reduced to -1, 0 or 1. Two texts compare character by
  // character, so "10" comes before "9".
  if (left_text && right_text) return order(ALeft.AsStringRaw().compare(ARight.AsStringRaw()), 0);
  // Integers are compared as such because a double cannot hold every large one: 9007199254740993
  // and 9007199254740992 would come out equal.
  if (ALeft.Type() == varInt64 && ARight.Type() == varInt64) return order(ALeft.AsInt64Raw(), ARight.AsInt64Raw());
  double a = 0, b = 0;
  if (!TryVarToFloat(ALeft, a) || !TryVarToFloat(ARight, b)) return -1;
  return order(a, b);
}

// Reading through GetValueByName defines the field as Null on objects that lack it, so sorting can
// add fields to them.
int TPersistentObjectFieldValueComparer::Compare(TCustomPersistentObject* Left, TCustomPersistentObject* Right) const {
  TCustomDBPersistentObject* left = as_db(Left);
  TCustomDBPersistentObject* right = as_db(Right);
  if (!left || !right) return -1;
  return CompareFieldValues(left->GetValueByName(FFieldName)->AsVariant(),
                            right->GetValueByName(FFieldName)->AsVariant());
}

}  // namespace qx
