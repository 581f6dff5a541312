#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/field_schema.h"
#include "host/interface.h"
#include "host/named_variant_list.h"
#include "host/string_data.h"
#include "host/variant.h"

namespace qx {

class IPluginLoader;

// The host's global settings: values by section and key, stored in the host database. Every read
// goes to the store (nothing is cached by callers). Reached through a data module's
// GetGlobalSettings or IPluginComponentOwner; callable from any thread.
class IGlobalSettings : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{F46B17CE-3C60-4CD1-A164-8F7DD989D435}");

  // The text stored under ASection/AKey; an empty text when missing.
  virtual TStringData ReadStringData(const std::string& ASection, const std::string& AKey) = 0;
  virtual void WriteStringData(const std::string& ASection, const std::string& AKey, const TStringData& AValue) = 0;
  // The stored 64-bit integer; ADefault when missing or not a number.
  virtual int64_t ReadInt64(const std::string& ASection, const std::string& AKey, int64_t ADefault = 0) = 0;
  virtual void WriteInt64(const std::string& ASection, const std::string& AKey, int64_t AValue) = 0;
  // The stored Boolean; ADefault when missing.
  virtual bool ReadBoolean(const std::string& ASection, const std::string& AKey, bool ADefault = false) = 0;
  virtual void WriteBoolean(const std::string& ASection, const std::string& AKey, bool AValue) = 0;
  // Makes the writes so far durable and visible to other servers.
  virtual void Commit() = 0;
};

// The host's database connection to its server group.
class IQXServerConnection : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{FABA10A8-9D56-43E7-BB92-F5FAE1C0AF78}");
  // True while the server is attached to an active server group.
  virtual bool Get_Active() = 0;
};

// One category of a field-category set (a process's or a phase's field selection).
class IQXFieldCategory : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{3B923FC0-001F-4BD0-852C-3589A3084CE2}");
  virtual std::string Get_Identifier() = 0;
  virtual std::string Get_Caption() = 0;
};

// The categories of a field-category set.
class IQXFieldCategoryList : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{31C314A2-EA53-49BD-A622-A39D5F34AEC1}");
  virtual int32_t Get_Count() = 0;
  // -1 when no category has that identifier.
  virtual int32_t IndexOf(const std::string& AIdentifier) = 0;
  // Empty for an index out of range.
  virtual IntfPtr<IQXFieldCategory> Get_Category(int32_t AIndex) = 0;
  // The category used when none matches; may be empty.
  virtual IntfPtr<IQXFieldCategory> Get_FallbackCategory() = 0;
};

// A field-category set registered with the host under an identifier (by a TQXFieldCategories
// component of some module).
class IQXFieldCategorySet : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{534078ED-CF24-4272-BB52-09226D5A9B1F}");
  virtual std::string Get_Identifier() = 0;
  // Empty when the set has no categories.
  virtual IntfPtr<IQXFieldCategoryList> Get_Categories() = 0;
};

// Interfaces among the arguments of a system-script call, by position in the parameter list; the
// list's value at such a position is ignored.
using TScriptInterfaceArgs = std::vector<std::pair<int32_t, IntfPtr<IInterface>>>;

// The host's main interface: start parameters, the system scripts, the progress display, the
// server group, search and copy options, field categories, the current user, the field schema and
// the plug-in loader. Implemented by the host; reached through a data module's GetMainInterface or
// IPluginComponentOwner. Progress displays are opened only on the main thread; everything else may
// be called from any thread.
class IMainInterface : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{7777AA50-FD4C-44D7-9917-4391FA36E94B}");

  // Start parameters ("--param NAME" or "--param NAME=VALUE" of the server's command line).
  // The index of the parameter of that name (exact, case-sensitive); -1 when the server was not
  // started with it.
  virtual int32_t Get_StartParamIndex(const std::string& AName) = 0;
  // The value given with the parameter; "" when it has none or is absent.
  virtual std::string Get_StartParamValue(const std::string& AName) = 0;

  // System scripts, one per script namespace. The namespace the host assigns to a table ("" when
  // none).
  virtual std::string Get_TableScriptNamespace(const std::string& ATableName) = 0;
  virtual bool Get_SystemScriptExists(const std::string& ANamespace) = 0;
  virtual bool Get_SystemScriptCompiled(const std::string& ANamespace) = 0;
  // True when the namespace's script has a method of that name.
  virtual bool Do_FindSystemScriptMethod(const std::string& ANamespace, const std::string& AMethodName) = 0;
  // Runs the method with the values of AParams by position (names are ignored) and answers its
  // result; raises Exception naming the method when it does not exist. An error raised by the
  // script reaches the caller.
  virtual Variant Do_RunSystemScriptMethod(const std::string& ANamespace, const std::string& AMethodName,
                                           const TNamedVariantList& AParams,
                                           const TScriptInterfaceArgs& AInterfaceParams = {}) = 0;
  // The names of the script's methods whose parameter types are exactly AParamTypes, in order
  // (for example {"DIQXDataRecordEx", "Integer"}).
  virtual std::vector<std::string> Get_SystemScriptMethodNames(const std::string& ANamespace,
                                                               const std::vector<std::string>& AParamTypes) = 0;

  // Progress display. True also in a quiet run: --quiet only stops the drawing, the steps are
  // still recorded. False only when the host was set up to offer no display.
  virtual bool Get_ProgressAvailable() = 0;
  // Opens a display and answers its handle (0 or more).
  virtual int32_t Do_OpenProgress(const std::string& ATitle, int32_t AMin = 0, int32_t AMax = 0,
                                  bool ACanAbort = true) = 0;
  // Shows step AIndex of ACount with AText. AAbort, when given, receives whether the person asked to
  // stop.
  virtual void Do_StepProgress(int32_t AHandle, int32_t AIndex, int32_t ACount, const std::string& AText,
                               bool* AAbort = nullptr) = 0;
  // Closes the display; an unknown handle is ignored.
  virtual void Do_CloseProgress(int32_t AHandle) = 0;

  // The connection to the server group; empty when the server runs alone.
  virtual IntfPtr<IQXServerConnection> Get_Connection() = 0;
  // The host's application kind (3 is a server that runs without clients).
  virtual int32_t Get_ApplicationKind() = 0;
  // Whether text filters search anywhere in a text instead of from its start.
  virtual bool GetGlobalFullSlowSearch() = 0;
  // Above 1 when saving a copy also copies the source record's dependent data.
  virtual int32_t Get_SourceCopyCondition() = 0;
  // Copies the dependent data of ASourceDBID to ANewDBID of table AStorageName.
  virtual void Do_CopySourceDependentData(const std::string& AStorageName, int64_t ASourceDBID, int64_t ANewDBID,
                                          int32_t AOptions) = 0;
  // The field-category set registered under AIdentifier; empty when none is.
  virtual IntfPtr<IQXFieldCategorySet> Get_FieldCategorySet(const std::string& AIdentifier) = 0;
  // The id of the user the current request runs for.
  virtual int64_t Get_CurrentUserID() = 0;
  // The host's field schema (borrowed: lives as long as the host).
  virtual IDBFieldSchema* Get_DBFieldSchema() = 0;
  // The host's plug-in loader (borrowed: lives as long as the host).
  virtual IPluginLoader* GetPluginLoader() = 0;
};

}  // namespace qx
