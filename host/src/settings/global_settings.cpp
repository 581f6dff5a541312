/*
 * Keeps settings as text rows and reaches them by SQL under the database mutex. The typed reads go
 * through TryReadString and the typed writes through WriteString, so locking, the table check and
 * the SQL stand in one place for each direction; DeleteKey follows the same order by itself. That
 * order is lock, CheckTable, then prepare and run.
 */
#include "settings/global_settings.h"

#include <mutex>

#include "db/database.h"
#include "host/exceptions.h"
#include "host/variant.h"

namespace qx {

namespace {

constexpr const char* kTable = "settings";

}  // namespace

TGlobalSettings::TGlobalSettings(db::Database& ADatabase) : FDatabase(ADatabase) {}

TGlobalSettings::~TGlobalSettings() = default;

HRESULT TGlobalSettings::QueryInterface(const TGUID& AIID, void** AObj) {
  // No reference is added for the pointer handed out: _AddRef and _Release only answer -1, so the
  // object must outlive its users.
  if (AIID == IInterface::IID || AIID == IGlobalSettings::IID) {
    *AObj = static_cast<IGlobalSettings*>(this);
    return S_OK;
  }
  *AObj = nullptr;
  return E_NOINTERFACE;
}

// A missing key gives the empty default of ReadString and so looks the same as a stored empty
// text.
TStringData TGlobalSettings::ReadStringData(const std::string& ASection, const std::string& AKey) {
  return StrToStringData(ReadString(ASection, AKey));
}

void TGlobalSettings::WriteStringData(const std::string& ASection, const std::string& AKey, const TStringData& AValue) {
  WriteString(ASection, AKey, StringDataToStr(AValue, false));
}

// Only success is remembered. While the table is missing every call asks again, so a table created
// later is found without a new object.
void TGlobalSettings::CheckTable() {
  if (FTableChecked.load()) return;
  if (!FDatabase.TableExists(kTable))
    throw EDatabaseError("the database " + FDatabase.Path() +
                         " has no table \"settings\"; create it first (qxhost init)");
  FTableChecked = true;
}

std::optional<std::string> TGlobalSettings::TryReadString(const std::string& ASection, const std::string& AKey) {
  // Held until the return, because Prepare answers a reference to a statement and binding,
  // stepping and Reset must not mix with another thread's use.
  std::lock_guard lock(FDatabase.Mutex());
  CheckTable();
  // Should a key have several rows, the one with the highest id wins.
  auto& st = FDatabase.Prepare(
      "SELECT \"value\" FROM \"settings\" WHERE \"section\" = ? AND \"key\" = ? ORDER BY \"id\" DESC LIMIT "
      "1");
  st.Bind(1, Variant(ASection)).Bind(2, Variant(AKey));
  std::optional<std::string> result;
  // No row and a Null value both leave nullopt. The text is copied out before Reset gives up the
  // current row.
  if (st.Step() && !st.ColumnIsNull(0)) result = st.Column(0).AsString();
  st.Reset();
  return result;
}

std::string TGlobalSettings::ReadString(const std::string& ASection, const std::string& AKey,
                                        const std::string& ADefault) {
  auto value = TryReadString(ASection, AKey);
  return value ? *value : ADefault;
}

int64_t TGlobalSettings::ReadInt64(const std::string& ASection, const std::string& AKey, int64_t ADefault) {
  auto value = TryReadString(ASection, AKey);
  return value ? VarToIntDef(Variant(*value), ADefault) : ADefault;
}

bool TGlobalSettings::ReadBoolean(const std::string& ASection, const std::string& AKey, bool ADefault) {
  auto value = TryReadString(ASection, AKey);
  return value ? VarToBoolDef(Variant(*value), ADefault) : ADefault;
}

bool TGlobalSettings::ValueExists(const std::string& ASection, const std::string& AKey) {
  return TryReadString(ASection, AKey).has_value();
}

void TGlobalSettings::WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue) {
  std::lock_guard lock(FDatabase.Mutex());
  CheckTable();
  // Update, insert and change note share one transaction, which counts only once Commit is
  // reached.
  db::Transaction tx(FDatabase);
  auto& update = FDatabase.Prepare("UPDATE \"settings\" SET \"value\" = ? WHERE \"section\" = ? AND \"key\" = ?");
  update.Bind(1, Variant(AValue)).Bind(2, Variant(ASection)).Bind(3, Variant(AKey));
  update.Run();
  // No changed row means the key is new. SQLite counts a matched row even when its value stays the
  // same, so rewriting an equal value does not insert a second row.
  if (FDatabase.Changes() == 0) {
    auto& insert = FDatabase.Prepare("INSERT INTO \"settings\" (\"section\", \"key\", \"value\") VALUES (?, ?, ?)");
    insert.Bind(1, Variant(ASection)).Bind(2, Variant(AKey)).Bind(3, Variant(AValue));
    insert.Run();
  }
  FDatabase.NoteTableChanged(kTable);
  tx.Commit();
}

void TGlobalSettings::WriteInt64(const std::string& ASection, const std::string& AKey, int64_t AValue) {
  WriteString(ASection, AKey, std::to_string(AValue));
}

void TGlobalSettings::WriteBoolean(const std::string& ASection, const std::string& AKey, bool AValue) {
  WriteString(ASection, AKey, AValue ? "1" : "0");
}

bool TGlobalSettings::DeleteKey(const std::string& ASection, const std::string& AKey) {
  std::lock_guard lock(FDatabase.Mutex());
  CheckTable();
  auto& st = FDatabase.Prepare("DELETE FROM \"settings\" WHERE \"section\" = ? AND \"key\" = ?");
  st.Bind(1, Variant(ASection)).Bind(2, Variant(AKey));
  st.Run();
  // Read directly after Run, since the count belongs to the last statement; deleting a missing key
  // notes no change.
  bool deleted = FDatabase.Changes() > 0;
  if (deleted) FDatabase.NoteTableChanged(kTable);
  return deleted;
}

void TGlobalSettings::Commit() { ++FCommitCount; }

}  // namespace qx
