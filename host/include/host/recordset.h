#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/datetime.h"
#include "host/export.h"
#include "host/field_schema.h"
#include "host/interface.h"
#include "host/named_variant_list.h"
#include "host/plugin_component.h"
#include "host/variant.h"

namespace qx {

class THostContext;
class TQXCustomRecordSet;
class TQXRecordSet;
class TQXFilterList;

// A small set over an enumeration with ordinals 0..N-1 (bit n = ordinal n).
template <class E, int N>
class TQXBitSet {
  static_assert(N > 0 && N <= 32);

 public:
  constexpr TQXBitSet() = default;
  constexpr TQXBitSet(std::initializer_list<E> AValues) {
    for (E v : AValues) Include(v);
  }
  // Bits above ordinal N-1 are dropped.
  static constexpr TQXBitSet FromBits(uint32_t ABits) {
    TQXBitSet s;
    s.FBits = ABits & kMask;
    return s;
  }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool Contains(E AValue) const { return InRange(AValue) && (FBits >> static_cast<int>(AValue)) & 1u; }
  constexpr bool Empty() const { return FBits == 0; }
  // Ordinals outside 0..N-1 are ignored.
  constexpr TQXBitSet& Include(E AValue) {
    if (InRange(AValue)) FBits |= 1u << static_cast<int>(AValue);
    return *this;
  }
  constexpr TQXBitSet& Exclude(E AValue) {
    if (InRange(AValue)) FBits &= ~(1u << static_cast<int>(AValue));
    return *this;
  }
  constexpr TQXBitSet operator+(TQXBitSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TQXBitSet operator-(TQXBitSet o) const { return FromBits(FBits & ~o.FBits); }
  friend constexpr bool operator==(TQXBitSet, TQXBitSet) = default;

 private:
  static constexpr uint32_t kMask = N == 32 ? 0xFFFFFFFFu : ((1u << N) - 1u);
  static constexpr bool InRange(E AValue) { return static_cast<int>(AValue) >= 0 && static_cast<int>(AValue) < N; }
  uint32_t FBits = 0;
};

// Options of a record set, by ordinal 0..22, kept as a bit set. Two change behaviour:
// rsoDisableSelectRecordAfterOpen (no record becomes active on opening) and rsoOpenEmpty (opening
// loads no rows: a set for adding records; a refresh rereads only the saved records it holds).
// The other ordinals are stored and answered unchanged.
enum TQXRecordSetOption : uint8_t {
  rsoLoadAll = 0,
  rsoOption1,
  rsoOption2,
  rsoDisableSelectRecordAfterOpen = 3,
  rsoOption4,
  rsoOption5,
  rsoOption6,
  rsoOption7,
  rsoOption8,
  rsoOpenEmpty = 9,
  rsoOption10,
  rsoOption11,
  rsoOption12,
  rsoOption13,
  rsoOption14,
  rsoOption15,
  rsoOption16,
  rsoOption17,
  rsoOption18,
  rsoOption19,
  rsoOption20,
  rsoOption21,
  rsoOption22,
};
inline constexpr int kQXRecordSetOptionCount = 23;
using TQXRecordSetOptions = TQXBitSet<TQXRecordSetOption, kQXRecordSetOptionCount>;

// How CheckForRefresh decides. With no mode the set reloads when its table changed since it was
// loaded; rcmForceReload reloads in any case.
enum TZOKDBRefreshCheckMode : uint8_t { rcmForceReload = 0 };
using TZOKDBRefreshCheckModes = TQXBitSet<TZOKDBRefreshCheckMode, 1>;

// The background job group a record set's refreshes belong to. Recorded; refreshes of this host
// run at once on the calling thread.
enum TBackgroundJobGroup : int32_t { bjgNone = 0, bjgDefault = 1, bjgStartup = 2, bjgUser = 3 };

// One condition of a filter list (or a bracket). Implements the schema filter item; the Set/As
// helpers are for callers that hold the record set's own filters. Owned by its list.
class QXHOST_API TQXFilterItem : public TInterfacedObject<IDBSchemaFilterItem> {
 public:
  TQXFilterItem(std::string AFieldName, const Variant& AValue, TQXFilterType AFilterType, TQXFilterLink ALink,
                int32_t ABracket = 0);
  ~TQXFilterItem() override;

  const std::string& FieldName() const { return FFieldName; }
  const Variant& Value() const { return FValue; }
  TQXFilterType FilterType() const { return FFilterType; }
  TQXFilterLink Link() const { return FLink; }
  void SetValue(const Variant& AValue) { FValue = AValue; }
  void SetAsString(const std::string& AValue) { FValue = Variant(AValue); }
  void SetAsInteger(int64_t AValue) { FValue = Variant(static_cast<long long>(AValue)); }
  std::string AsString() const { return VarToStr(FValue); }
  int64_t AsInteger() const { return VarToIntDef(FValue, 0); }
  void SetFilterType(TQXFilterType AFilterType) { FFilterType = AFilterType; }
  // For fmLike: True matches the text anywhere, False from the start.
  bool FullSlowSearch() const { return FFullSlowSearch; }
  void SetFullSlowSearch(bool AValue) { FFullSlowSearch = AValue; }
  // The conditions of a sub-select (created on first use).
  TQXFilterList* SubFilters();
  // A deep copy (sub-select conditions included).
  IntfPtr<TQXFilterItem> Copy() const;

  // IDBSchemaFilterItem
  std::string Get_FieldName() override { return FFieldName; }
  Variant Get_Value() override { return FValue; }
  void Set_Value(const Variant& AValue) override { FValue = AValue; }
  TQXFilterType Get_FilterType() override { return FFilterType; }
  TQXFilterLink Get_Link() override { return FLink; }
  int32_t Get_Bracket() override { return FBracket; }
  void SetSubSelect(const std::string& AInnerSchemaName) override;
  bool Get_IsSubSelect() override { return !FSubSelectSchema.empty(); }
  std::string Get_SubSelectSchemaName() override { return FSubSelectSchema; }
  IDBSchemaFilters* Get_Filters() override;

 private:
  std::string FFieldName;
  Variant FValue;
  TQXFilterType FFilterType;
  TQXFilterLink FLink;
  int32_t FBracket;
  bool FFullSlowSearch = false;
  std::string FSubSelectSchema;
  IntfPtr<TQXFilterList> FSubFilters;
};

// A list of search conditions: the own filters of a record set or a command, the filters of a
// schema and of a sub-select. Conditions are joined by their links (the first one's link is
// ignored), brackets group them. Field names and values are checked when a query is built from
// the list, not when they are added.
class QXHOST_API TQXFilterList : public TInterfacedObject<IDBSchemaFilters> {
 public:
  TQXFilterList();
  ~TQXFilterList() override;

  // Adds a condition AFieldName = AValue (or the given comparison), and-linked.
  TQXFilterItem* AddFilter(const std::string& AFieldName, const Variant& AValue);
  TQXFilterItem* AddFilter(const std::string& AFieldName, const Variant& AValue, TQXFilterType AFilterType);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Raises EListError for an index out of range.
  TQXFilterItem* GetItems(int32_t AIndex) const;
  // The first condition on that field (case-insensitive), or nullptr.
  TQXFilterItem* FindFilter(const std::string& AFieldName) const;
  void Delete(int32_t AIndex);
  // Replaces the items by deep copies of ASource's.
  void Assign(const TQXFilterList& ASource);

  // IDBSchemaFilters
  IntfPtr<IDBSchemaFilterItem> AddFilter(const std::string& AFieldName, const Variant& AValue,
                                         TQXFilterType AFilterType, TQXFilterLink ALink) override;
  IntfPtr<IDBSchemaFilterItem> AddFieldLikeFilter(const std::string& AFieldName, const std::string& AText,
                                                  TQXFilterLink ALink, bool AFullSlowSearch) override;
  void AddMultiFieldLikeFilter(const std::string& AText, const std::string& AFieldNames, TQXFilterLink ALink,
                               bool AFullSlowSearch) override;
  void AddFilterGroup(TQXFilterBracket ABracket, TQXFilterLink ALink) override;
  int32_t Get_Count() override { return Count(); }
  IntfPtr<IDBSchemaFilterItem> Get_Item(int32_t AIndex) override;
  void Clear() override { FItems.clear(); }

 private:
  TQXFilterItem* Append(IntfPtr<TQXFilterItem> AItem);
  std::vector<IntfPtr<TQXFilterItem>> FItems;
};

// One cell of a record set: record ARecNo, field AFieldIndex. Reads of record -1 answer empty
// (Null, "", 0, False, MinDateTime) without error; writes to it raise EDatabaseError. Values are
// kept typed by the schema: Boolean fields as Boolean, date and time fields as date-time (Null
// when there is no date), integer and reference fields as Int64, float and currency fields as
// Double, text fields as String. A write converts to the field's type (EConvertError naming the
// field when it cannot; the cell keeps its old value) and raises the record set's field-changed
// notification when the value changed. A handle stays valid while the record set holds the record.
class QXHOST_API TFieldDataAccess {
 public:
  TFieldDataAccess(TQXCustomRecordSet* ARecordSet, int32_t ARecNo, int32_t AFieldIndex);

  int32_t RecNo() const { return FRecNo; }
  int32_t FieldIndex() const { return FFieldIndex; }
  std::string FieldName() const;
  bool IsNull() const;

  // The stored value as a 64-bit integer (a reference field's target DBID); 0 for Null and for
  // values that are not numbers.
  int64_t GetRealValue() const;
  std::string GetAsString() const;
  // 0 for Null; EConvertError for a text that is not a number.
  int64_t GetAsInteger() const;
  // 0 for Null; a date reads as its day number.
  double GetAsFloat() const;
  bool GetAsBoolean() const;
  Variant GetAsVariant() const;
  // MinDateTime for Null.
  TDateTime GetAsDateTime() const;

  void SetRealValue(int64_t AValue);
  void SetAsInteger(int64_t AValue);
  // Empty and Null store Null.
  void SetAsVariant(const Variant& AValue);
  void SetAsBoolean(bool AValue);
  void SetAsString(const std::string& AValue);
  void SetAsFloat(double AValue);
  // A date not later than MinDateTime stores Null.
  void SetAsDateTime(TDateTime AValue);
  void Clear();

 private:
  TQXCustomRecordSet* FRecordSet;
  int32_t FRecNo;
  int32_t FFieldIndex;
};

// The interface view of a record set, for scripts and other plug-ins: rows by number, values by
// field name. Answers empty values and 0 once the record set is gone.
class IQXRecordSet : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{3F9C6A1E-58D2-4B07-A4E3-C1D07B2E9F64}");
  virtual TStringData Get_SchemaName() = 0;
  virtual int32_t Get_RecordCount() = 0;
  virtual int32_t Get_FieldIndex(const TStringData& AFieldName) = 0;
  // Empty for record -1 or an unknown field.
  virtual TVariantData Get_ValueByName(int32_t ARecNo, const TStringData& AFieldName) = 0;
  virtual int64_t Get_DBIDByRecNo(int32_t ARecNo) = 0;
  virtual int32_t Get_RecNoByDBID(int64_t ADBID) = 0;
  virtual int32_t Get_ActiveRecNo() = 0;
};

// A cached, filtered copy of the rows of one table (schema), read and written by record number.
// Record numbers run from 0 to GetRecordCount() - 1; -1 means none. Table and field names are
// checked against the host's schema before they reach a query (EDatabaseError naming the unknown
// name); values are always bound. Opening or refreshing loads the rows that match the own filters
// and the conditions the OnCustomFilter handler adds to the active schema. Writes reach the
// database only through SaveRecordNumber and DeleteRecord; between BeginManualStoreChange and
// EndManualStoreChange they form one transaction. When a manual store change or a THostTransaction
// is rolled back, every record set that changed its rows inside it (also through its own, already
// ended changes) gets its rows back as they were, together with the database.
//
// A record set belongs to one thread at a time. Another thread reads it only through a threaded
// clone (CreateThreadedClone), which it owns and frees with DestroyThreadedClone.
class QXHOST_API TQXCustomRecordSet : public TPluginBaseComponent {
 public:
  using TNotifyEvent = std::function<void(TQXCustomRecordSet* Sender)>;

  // The record set works on the host context that is current when it is made (see SetHostContext).
  explicit TQXCustomRecordSet(TComponent* AOwner, TPluginBaseDataModule* AModule = nullptr, bool AAutoRegister = false);
  ~TQXCustomRecordSet() override;

  // Binds the record set to AContext (tests, tools) instead of the current context; only while
  // closed.
  void SetHostContext(THostContext* AContext);
  // Raises Exception when the set has no context and no host runs.
  THostContext& HostContext() const;

  // Configuration. Changing the schema closes the set; the own filters, the order and the column
  // selection are kept and take effect on the next load.
  void SetSchemaName(const std::string& ASchemaName);
  const std::string& SchemaName() const { return FSchemaName; }
  void SetOptions(TQXRecordSetOptions AOptions) { FOptions = AOptions; }
  TQXRecordSetOptions GetOptions() const { return FOptions; }
  // Orders the loaded rows by a comma list of fields (then by id). ACaseInsensitive compares text
  // fields without case. Empty: ordered by id.
  void SetOrderBy(const std::string& AFieldNames, bool AAscending = true, bool ACaseInsensitive = false);
  const std::string& OrderBy() const { return FOrderBy; }
  // Loads only the fields of a comma list (the key field always); empty: all fields. Closes the
  // set; EDatabaseError for a field the schema lacks.
  void SetSelectFields(const std::string& AFieldNames);
  const std::string& SelectFields() const { return FSelectFields; }
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t ATag) { FTag = ATag; }
  bool LoadAfterShow() const { return FLoadAfterShow; }
  void SetLoadAfterShow(bool AValue) { FLoadAfterShow = AValue; }
  TBackgroundJobGroup BackgroundJobGroup() const { return FBackgroundJobGroup; }
  void SetBackgroundJobGroup(TBackgroundJobGroup AGroup) { FBackgroundJobGroup = AGroup; }

  // The own filter list; conditions are and-linked unless added with a link.
  TQXFilterList* GetFilters() const { return FFilters.get(); }
  // Raised while a query is built, after the active schema was made afresh from the schema;
  // the handler adds conditions to GetActiveSchema()->Get_Filters().
  const TNotifyEvent& OnCustomFilter() const { return FOnCustomFilter; }
  void SetOnCustomFilter(TNotifyEvent AHandler) { FOnCustomFilter = std::move(AHandler); }
  // Raised at the end of every load (open, refresh, check-for-refresh that reloaded).
  const TNotifyEvent& OnAfterRefreshed() const { return FOnAfterRefreshed; }
  void SetOnAfterRefreshed(TNotifyEvent AHandler) { FOnAfterRefreshed = std::move(AHandler); }

  // The schema of SchemaName from the registry; EDatabaseError for an unknown schema.
  IntfPtr<IDBFieldSchemaItem> GetSchema() const;
  // The schema copy the current query is built from, with the conditions of OnCustomFilter;
  // null before the first load.
  IDBFieldSchemaItem* GetActiveSchema() const { return FActiveSchema.get(); }

  // Opening and refreshing. Open loads the rows (nothing when already open); Refresh reloads them,
  // keeping the active record by its DBID when AKeepPosition. A load failure leaves the set as it
  // was and raises.
  void Open();
  void Close();
  void SetActive(bool AActive);
  bool GetActive() const { return FActive; }
  void Refresh(bool AKeepPosition = true);
  // Reloads when the table changed since the rows were loaded (or always with rcmForceReload, or
  // when the set is closed, which opens it). True when it reloaded; the after-refreshed event has
  // then been raised. False when the rows were current.
  bool CheckForRefresh(TZOKDBRefreshCheckModes AModes, bool AOpenIfClosed = true);
  // Makes sure every matching row is loaded: opens a closed set.
  void LoadFullTable(bool AForce = false);

  // Fields and cells.
  int32_t GetFieldCount() const;
  // The set's field index of AFieldName (case-insensitive); -1 when the set lacks the field.
  int32_t GetFieldIndex(const std::string& AFieldName) const;
  // Raises EListError for an index out of range.
  std::string GetFieldName(int32_t AIndex) const;
  // True when the schema has the field (whether or not the set loads it).
  bool GetHasSchemaField(const std::string& AFieldName) const;
  // The schema description of the set's field AIndex.
  IntfPtr<IDBFieldSchemaField> GetSchemaField(int32_t AIndex) const;
  // AForWrite puts the record into editing. Raises EDatabaseError for a field the set lacks and
  // EListError for a record number other than -1 outside the set.
  TFieldDataAccess ValueByName(int32_t ARecNo, const std::string& AFieldName, bool AForWrite = false);
  TFieldDataAccess ValueByIndex(int32_t ARecNo, int32_t AFieldIndex, bool AForWrite = false);
  // The same as ValueByIndex(ARecNo, AFieldIndex, true).SetAsVariant(AValue), in one call, for
  // callers that write many cells.
  void SetValue(int32_t ARecNo, int32_t AFieldIndex, const Variant& AValue);
  // SetValue(ARecNo, AFieldIndexes[i], *AValues[i]) for every i in order, for callers that write
  // many cells of one record. EListError when the two lists differ in length.
  void SetValues(int32_t ARecNo, std::span<const int32_t> AFieldIndexes, std::span<const Variant* const> AValues);

  // Records.
  int32_t GetRecordCount() const;
  // -1 when no record has that DBID. AUseIndex looks the DBID up in an index (built on first use).
  int32_t GetRecNoByDBID(int64_t ADBID, bool AUseIndex = true) const;
  // The first record whose field AFieldIndex equals AValue type-independently, -1 when none.
  // ACaseInsensitive compares texts without case.
  int32_t FindLocalRecord(int32_t AFieldIndex, const Variant& AValue, bool ACaseInsensitive = false) const;
  // 0 for -1, for a record outside the set and for a record not yet saved.
  int64_t GetDBIDByRecNo(int32_t ARecNo) const;
  int32_t GetActiveRecNo() const { return FActiveRecNo; }
  // -1 clears the active record; EListError outside the set.
  void SetActiveRecNo(int32_t ARecNo);
  int64_t GetActiveDBID() const { return GetDBIDByRecNo(FActiveRecNo); }
  // Selection marks of records (answered False unless set).
  bool GetRecordSelected(int32_t ARecNo) const;
  void SetRecordSelected(int32_t ARecNo, bool ASelected);
  // The DBIDs of the records in record order (saved records only); AOnlySelected only the selected
  // ones; ASorted sorted and without duplicates. AIncludeUnsaved adds 0 for unsaved records.
  IntfPtr<IIntegerListData> GetIDList(bool AOnlySelected = false, bool ASorted = false,
                                      bool AIncludeUnsaved = false) const;
  // True: this host knows no record rights.
  bool IsRecordUserWriteable(int32_t ARecNo) const { return true; }
  bool IsRecordUserDeleteable(int32_t ARecNo) const { return true; }

  // Writing. AddRecord appends a record of Null values (in editing when AStartEdit) and answers
  // its number; AMakeActive makes it the active record. The other switches are accepted for
  // callers that pass them.
  int32_t AddRecord(bool AInsertAtActive = false, bool AMakeActive = true, bool AStartEdit = true,
                    bool AApplyDefaults = true);
  bool IsRecordEditing(int32_t ARecNo) const;
  // Ends the editing of ARecNo; its changed cells stay pending until SaveRecordNumber.
  void PostEditRecord(int32_t ARecNo);
  // Writes record ARecNo: an INSERT of all its cells for a record not yet saved, else an UPDATE of
  // its changed cells (nothing when none changed). Sets "lastchangedtsp" to now and, on insert,
  // "creadate" when Null, where the table has them. Answers the record's DBID (the new one after
  // an insert). ACopy and ARefresh are accepted for callers that pass them. On failure the record
  // keeps its pending changes and the database is unchanged.
  int64_t SaveRecordNumber(int32_t ARecNo, bool ACopy = false, bool ARefresh = false);
  // Deletes record ARecNo from the database (when saved) and from the set. The active record
  // stays on the same row, or becomes -1 when it was the deleted one. The switches are accepted for
  // callers that pass them.
  void DeleteRecord(int32_t ARecNo, bool AConfirm = false, int32_t AReason = -1);
  // Copies every cell except the key of ASource's record ASourceRecNo into record ADestRecNo of
  // this set (-1: the active record), by field name; fields this set lacks are skipped.
  void CopyValues(TQXCustomRecordSet* ASource, int32_t ASourceRecNo, int32_t ADestRecNo = -1);

  // A manual store change: the writes up to the matching End form one database transaction
  // (nested changes are savepoints). AbortManualStoreChange ends the innermost one undoing its
  // writes in the database and its changes to the cached rows (see TManualStoreChange). An End
  // reached while an exception raised inside the change is on its way out (End in a finally step)
  // aborts instead of keeping half the work.
  void BeginManualStoreChange(bool ASilent = false);
  void EndManualStoreChange(bool ASilent = false);
  void AbortManualStoreChange();
  int32_t ManualStoreChangeLevel() const;
  // True when the calling thread has a unit of work (a manual store change or a THostTransaction)
  // open on the database this set writes to: writes of the set are then part of it, kept or
  // undone with it (cached rows too).
  bool InUnitOfWork() const;

  // A multi-action bracket (recorded; nests by count). AAction is kept from the outermost Begin.
  void BeginMultiAction(int32_t AAction, bool AValue = true);
  void EndMultiAction(bool AValue = true);
  int32_t MultiActionLevel() const { return FMultiActionLevel; }
  int32_t MultiActionKind() const { return FMultiAction; }

  // A private copy for another thread: schema, options, own filters, order, column selection,
  // custom filter and rows (from this set's cache when called on the thread that made this set,
  // otherwise loaded from the database). Owned by the caller; freed with DestroyThreadedClone.
  TQXRecordSet* CreateThreadedClone() const;

  // The interface view of this set (one per set).
  IntfPtr<IQXRecordSet> GetRecordSetInterface();

 protected:
  // Called after a write through a TFieldDataAccess changed a cell. Overrides call the inherited
  // one first.
  virtual void FieldChanged(int32_t ARecNo, int32_t AFieldIndex) {}

 private:
  friend class TFieldDataAccess;
  struct TImpl;

  const Variant& CellRef(int32_t ARecNo, int32_t AFieldIndex) const;
  // The checks of ValueByIndex; AForWrite puts the record into editing.
  void CheckCell(int32_t ARecNo, int32_t AFieldIndex, bool AForWrite);
  void WriteCell(int32_t ARecNo, int32_t AFieldIndex, const Variant& AValue);
  void CheckRecNo(int32_t ARecNo) const;
  void CheckFieldIndex(int32_t AFieldIndex) const;

  THostContext* FContext = nullptr;
  std::string FSchemaName;
  TQXRecordSetOptions FOptions;
  std::string FOrderBy;
  std::string FSelectFields;
  int32_t FTag = 0;
  bool FLoadAfterShow = true;
  bool FActive = false;
  TBackgroundJobGroup FBackgroundJobGroup = bjgNone;
  int32_t FActiveRecNo = -1;
  int32_t FMultiActionLevel = 0;
  int32_t FMultiAction = 0;
  IntfPtr<TQXFilterList> FFilters;
  TNotifyEvent FOnCustomFilter;
  TNotifyEvent FOnAfterRefreshed;
  IntfPtr<IDBFieldSchemaItem> FActiveSchema;
  std::unique_ptr<TImpl> FImpl;
};

// The record-set component placed on data modules and made by the modules.
class QXHOST_API TQXRecordSet : public TQXCustomRecordSet {
 public:
  using TQXCustomRecordSet::TQXCustomRecordSet;
  ~TQXRecordSet() override;
};

// Frees a threaded clone (null is ignored); what TPluginBaseComponent::DestroyThreadedClone does.
QXHOST_API void DestroyThreadedCloneRecordSet(TQXCustomRecordSet* AClone);

// Holds a threaded clone and frees it on leaving the scope.
struct TThreadedCloneDeleter {
  void operator()(TQXCustomRecordSet* AClone) const { DestroyThreadedCloneRecordSet(AClone); }
};
using TThreadedClonePtr = std::unique_ptr<TQXRecordSet, TThreadedCloneDeleter>;
inline TThreadedClonePtr MakeThreadedClone(const TQXCustomRecordSet& ASource) {
  return TThreadedClonePtr(ASource.CreateThreadedClone());
}

// A manual store change on a record set as a scope. End() closes it keeping the writes; leaving
// the scope without End() - an exception or an early return - undoes them in the database and in
// the record set's cached rows.
class QXHOST_API TManualStoreChange {
 public:
  explicit TManualStoreChange(TQXCustomRecordSet& ARecordSet, bool ASilent = false);
  ~TManualStoreChange();
  TManualStoreChange(const TManualStoreChange&) = delete;
  TManualStoreChange& operator=(const TManualStoreChange&) = delete;
  void End();

 private:
  TQXCustomRecordSet& FRecordSet;
  bool FSilent;
  bool FOpen = true;
};

}  // namespace qx
