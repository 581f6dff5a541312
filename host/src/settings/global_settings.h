#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "host/export.h"
#include "host/main_interface.h"

namespace qx {

namespace db {
class Database;
}

// The host's global settings: values by section and key in the table "settings" of the host
// database. Every read and write goes to the table, so all modules and servers on the database see
// the same value at once; nothing is cached. Writes are durable when they return; Commit only
// marks the end of a caller's group of changes and is counted so tests can see that it happened.
// Integers and Booleans are stored as their text ("42", "1"/"0"); a value that does not read as
// the asked type counts as missing. Sections and keys compare exactly. The host context owns the
// object; references handed out through IGlobalSettings do not count.
class QXHOST_API TGlobalSettings : public IGlobalSettings {
 public:
  explicit TGlobalSettings(db::Database& ADatabase);
  virtual ~TGlobalSettings();
  TGlobalSettings(const TGlobalSettings&) = delete;
  TGlobalSettings& operator=(const TGlobalSettings&) = delete;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  TStringData ReadStringData(const std::string& ASection, const std::string& AKey) override;
  void WriteStringData(const std::string& ASection, const std::string& AKey, const TStringData& AValue) override;

  // The stored text; nullopt when the key is missing (or holds Null).
  std::optional<std::string> TryReadString(const std::string& ASection, const std::string& AKey);
  std::string ReadString(const std::string& ASection, const std::string& AKey, const std::string& ADefault = {});
  int64_t ReadInt64(const std::string& ASection, const std::string& AKey, int64_t ADefault = 0) override;
  bool ReadBoolean(const std::string& ASection, const std::string& AKey, bool ADefault = false) override;
  bool ValueExists(const std::string& ASection, const std::string& AKey);

  // Stores the value, replacing an earlier one. Raises EDatabaseError when the table is missing
  // (the database was never initialised) or the write fails; nothing is changed then.
  void WriteString(const std::string& ASection, const std::string& AKey, const std::string& AValue);
  void WriteInt64(const std::string& ASection, const std::string& AKey, int64_t AValue) override;
  void WriteBoolean(const std::string& ASection, const std::string& AKey, bool AValue) override;
  // Removes the key; answers whether it was there.
  bool DeleteKey(const std::string& ASection, const std::string& AKey);

  void Commit() override;
  // How often Commit was called since the host started.
  int64_t CommitCount() const { return FCommitCount.load(); }

  db::Database& Database() { return FDatabase; }

 private:
  void CheckTable();
  db::Database& FDatabase;
  std::atomic<int64_t> FCommitCount{0};
  std::atomic<bool> FTableChecked{false};
};

}  // namespace qx
