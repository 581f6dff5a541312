#include "script/lua_system_script.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "host/data_record.h"
#include "host/exceptions.h"
#include "host/services/sales_functions.h"
#include "host/string_data.h"
#include "main/system_script_registry.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordMeta = "qx.record";
// How often (in instructions) the count hook looks at the instruction budget.
constexpr int kHookEvery = 1000;
// Bytes a script may allocate for the price of one instruction: work done inside library
// functions (string.rep, concatenation, table.concat) runs no instructions but allocates what it
// builds, so a loop over such calls still meets the instruction limit.
constexpr size_t kBytesPerInstruction = 16;

// A record handed to a call; Record is cleared when the call ends, so a script that keeps the
// object gets an error instead of a dangling record.
struct TRecordBox {
  IQXDataRecord* Record;
};

TLuaSystemScript*& script_of(lua_State* L) { return *static_cast<TLuaSystemScript**>(lua_getextraspace(L)); }

void push_variant(lua_State* L, const Variant& AValue) {
  switch (AValue.Type()) {
    case varBoolean: lua_pushboolean(L, AValue.AsBooleanRaw()); break;
    case varInt64: lua_pushinteger(L, static_cast<lua_Integer>(AValue.AsInt64Raw())); break;
    case varDouble:
    case varDate: lua_pushnumber(L, AValue.AsDoubleRaw()); break;
    case varString: {
      const std::string_view text = AValue.AsStringRaw();
      lua_pushlstring(L, text.data(), text.size());
      break;
    }
    default: lua_pushnil(L); break;
  }
}

// The value at AIndex into AValue; false (with nothing changed) for a table, function or other
// object, which no field can hold.
bool to_variant(lua_State* L, int AIndex, Variant& AValue) {
  switch (lua_type(L, AIndex)) {
    case LUA_TNIL:
    case LUA_TNONE: AValue = Variant::Null(); return true;
    case LUA_TBOOLEAN: AValue = Variant(lua_toboolean(L, AIndex) != 0); return true;
    case LUA_TNUMBER:
      if (lua_isinteger(L, AIndex))
        AValue = Variant(static_cast<long long>(lua_tointeger(L, AIndex)));
      else
        AValue = Variant(lua_tonumber(L, AIndex));
      return true;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, AIndex, &length);
      AValue = Variant(std::string_view(text, length));
      return true;
    }
    default: return false;
  }
}

// The offset of the first byte of AText that does not belong to a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF included); npos when there is none.
size_t invalid_utf8_at(std::string_view AText) {
  size_t i = 0;
  while (i < AText.size()) {
    const auto c = static_cast<unsigned char>(AText[i]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (i + length > AText.size()) return i;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(AText[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

// The record functions raise Lua errors only once their C++ values are gone: a Lua error jumps
// over C++ frames, and neither a C++ exception nor a destructor may be skipped that way. Each does
// its work in a block that leaves the error message on the Lua stack.
IQXDataRecord* checked_record(lua_State* L) {
  auto* box = static_cast<TRecordBox*>(luaL_checkudata(L, 1, kRecordMeta));
  if (!box->Record) luaL_error(L, "the record is no longer available (it belongs to an earlier call)");
  luaL_checkstring(L, 2);
  return box->Record;
}

// The index of the field named at stack index 2; -1 with the error message pushed.
int32_t field_index(lua_State* L, IQXDataRecord* ARecord) {
  size_t length = 0;
  const char* name = lua_tolstring(L, 2, &length);
  int32_t index = -1;
  try {
    index = ARecord->Get_FieldIndex(StrToStringData(std::string(name, length)));
  } catch (const std::exception& e) {
    lua_pushstring(L, e.what());
    return -1;
  }
  if (index < 0) lua_pushfstring(L, "no field '%s'", name);
  return index;
}

// Raises the message on top of the stack as a Lua error, with the script's file and line in front.
// Called after the C++ objects of the caller's frame are gone (lua_error does not return).
int raise_with_place(lua_State* L) {
  luaL_where(L, 1);
  lua_insert(L, -2);
  lua_concat(L, 2);
  return lua_error(L);
}

int record_index(lua_State* L) {
  IQXDataRecord* record = checked_record(L);
  bool failed = false;
  {
    const int32_t index = field_index(L, record);
    if (index < 0) {
      failed = true;
    } else {
      try {
        push_variant(L, VariantDataToVariant(record->Get_Value(index)));
      } catch (const std::exception& e) {
        lua_pushstring(L, e.what());
        failed = true;
      }
    }
  }
  if (failed) return raise_with_place(L);
  return 1;
}

int record_newindex(lua_State* L) {
  IQXDataRecord* record = checked_record(L);
  bool failed = false;
  {
    const int32_t index = field_index(L, record);
    Variant value;
    if (index < 0) {
      failed = true;
    } else if (!to_variant(L, 3, value)) {
      lua_pushfstring(L, "field '%s': a %s cannot be stored in a field", lua_tostring(L, 2), luaL_typename(L, 3));
      failed = true;
    } else if (const size_t bad = value.Type() == varString ? invalid_utf8_at(value.AsStringRaw())
                                                             : std::string_view::npos;
               bad != std::string_view::npos) {
      // Texts are UTF-8 throughout; a script saved in another encoding would store text that no
      // reader of the record (JSON answers, reports) can take.
      lua_pushfstring(L, "field '%s': the text is not valid UTF-8 (byte %I)", lua_tostring(L, 2),
                      static_cast<lua_Integer>(bad + 1));
      failed = true;
    } else {
      try {
        record->Set_Value(index, VarToVariantData(value), false);
      } catch (const std::exception& e) {
        lua_pushfstring(L, "field '%s': %s", lua_tostring(L, 2), e.what());
        failed = true;
      }
    }
  }
  if (failed) return raise_with_place(L);
  return 0;
}

int record_tostring(lua_State* L) {
  auto* box = static_cast<TRecordBox*>(luaL_checkudata(L, 1, kRecordMeta));
  lua_pushstring(L, box->Record ? "record" : "record (no longer available)");
  return 1;
}

void push_record(lua_State* L, IQXDataRecord* ARecord, std::vector<TRecordBox*>& ABoxes) {
  auto* box = static_cast<TRecordBox*>(lua_newuserdatauv(L, sizeof(TRecordBox), 0));
  box->Record = ARecord;
  luaL_setmetatable(L, kRecordMeta);
  ABoxes.push_back(box);
}

void set_field(lua_State* L, const char* AName, const Variant& AValue) {
  push_variant(L, AValue);
  lua_setfield(L, -2, AName);
}

using TItemFields = std::vector<std::pair<const char*, Variant>>;

// A function item's fields, read when the call starts (before anything reaches the Lua stack).
TItemFields function_item_fields(ISalesFunctionItem& AItem) {
  TItemFields fields;
  fields.reserve(28);
  auto set_field = [&fields](const char* AName, Variant AValue) { fields.emplace_back(AName, std::move(AValue)); };
  auto text = [](const TStringData& AText) { return Variant(StringDataToStr(AText, false)); };
  set_field("SalesProcessID", Variant(static_cast<long long>(AItem.Get_SalesProcessID())));
  set_field("Caption", text(AItem.Get_Caption()));
  set_field("ProcessesFunction", Variant(static_cast<int>(AItem.Get_ProcessesFunction())));
  set_field("SalesProcessFunctionID", Variant(static_cast<long long>(AItem.Get_SalesProcessFunctionID())));
  set_field("SalesProcessPhaseID", Variant(static_cast<long long>(AItem.Get_SalesProcessPhaseID())));
  set_field("SalesPhaseUpdateMode", Variant(static_cast<int>(AItem.Get_SalesPhaseUpdateMode())));
  set_field("ExecuteDateFieldName", text(AItem.Get_ExecuteDateFieldName()));
  set_field("ValidToFieldName", text(AItem.Get_ValidToFieldName()));
  set_field("ValidToDateModifier", Variant(static_cast<int>(AItem.Get_ValidToDateModifier())));
  set_field("ValidToDayOffset", Variant(AItem.Get_ValidToDayOffset()));
  set_field("Identifier", text(AItem.Get_Identifier()));
  set_field("OverrideDateFields", Variant(AItem.Get_OverrideDateFields()));
  set_field("DeliveryAddressFieldName", text(AItem.Get_DeliveryAddressFieldName()));
  set_field("CorrespondenceAddressField", text(AItem.Get_CorrespondenceAddressField()));
  set_field("StockStateUpdateMode", Variant(static_cast<int>(AItem.Get_StockStateUpdateMode())));
  set_field("GlobalImageIndex", Variant(AItem.Get_GlobalImageIndex()));
  set_field("MenuViewLevel", Variant(static_cast<int>(AItem.Get_MenuViewLevel())));
  set_field("UseSalesNumberAsBillNumber", Variant(AItem.Get_UseSalesNumberAsBillNumber()));
  set_field("SystemScriptMethodName", text(AItem.Get_SystemScriptMethodName()));
  set_field("SystemScriptTypeName", text(AItem.Get_SystemScriptTypeName()));
  set_field("DeliveryTitle", text(AItem.Get_DeliveryTitle()));
  set_field("BillPayedSalesProcessPhaseID",
            Variant(static_cast<long long>(AItem.Get_BillPayedSalesProcessPhaseID())));
  set_field("BillPayedSalesPhaseUpdateMode", Variant(static_cast<int>(AItem.Get_BillPayedSalesPhaseUpdateMode())));
  set_field("ReloadFromDB", Variant(AItem.Get_ReloadFromDB()));
  set_field("CustomerAccountAddressField", text(AItem.Get_CustomerAccountAddressField()));
  set_field("VersionCounterField", text(AItem.Get_VersionCounterField()));
  set_field("ReportLanguageID", Variant(AItem.Get_ReportLanguageID()));
  return fields;
}

// One argument of a call as it goes to the script: a value, a function item's fields or a record.
struct TCallArgument {
  enum class TKind { Value, FunctionItem, Record, Nil } Kind = TKind::Nil;
  Variant Value;
  TItemFields Fields;
  IQXDataRecord* Record = nullptr;
};

// What a call hands to call_function, which runs inside the protected call.
struct TCallFrame {
  const std::string* Name;
  const std::string* FileName;
  const std::vector<TCallArgument>* Arguments;
  std::vector<TRecordBox*>* Boxes;  // reserved for every record, so adding one never allocates
};

// Looks the function up, pushes its arguments and calls it. Every step may need memory and so
// raise a Lua error, which only a protected call may meet: without one, Lua ends the process. It
// therefore runs as the protected call's function, with nothing of C++ in its frame to unwind.
int call_function(lua_State* L) {
  const auto* frame = static_cast<const TCallFrame*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  if (lua_getglobal(L, frame->Name->c_str()) != LUA_TFUNCTION) {
    lua_pushfstring(L, "%s: the script has no function '%s'", frame->FileName->c_str(), frame->Name->c_str());
    return lua_error(L);
  }
  const int count = static_cast<int>(frame->Arguments->size());
  luaL_checkstack(L, count + 2, "too many arguments");
  for (const TCallArgument& argument : *frame->Arguments) {
    switch (argument.Kind) {
      case TCallArgument::TKind::Value: push_variant(L, argument.Value); break;
      case TCallArgument::TKind::FunctionItem:
        lua_createtable(L, 0, static_cast<int>(argument.Fields.size()));
        for (const auto& [name, value] : argument.Fields) set_field(L, name, value);
        break;
      case TCallArgument::TKind::Record: push_record(L, argument.Record, *frame->Boxes); break;
      case TCallArgument::TKind::Nil: lua_pushnil(L); break;
    }
  }
  lua_call(L, count, 1);
  return 1;
}

// The libraries a script gets: the base functions without those that reach files or load code,
// and string (without dump), table, math and utf8.
// string.rep without its one unmetered loop: repeating an empty string (and empty separator) a
// huge number of times copies nothing and allocates nothing, yet loops once per repetition.
int string_rep(lua_State* L) {
  size_t length = 0, separator_length = 0;
  luaL_checklstring(L, 1, &length);
  const lua_Integer count = luaL_checkinteger(L, 2);
  luaL_optlstring(L, 3, "", &separator_length);
  if (count > 0 && length + separator_length == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

void open_safe_libraries(lua_State* L) {
  static const luaL_Reg kLibraries[] = {{LUA_GNAME, luaopen_base},
                                        {LUA_TABLIBNAME, luaopen_table},
                                        {LUA_STRLIBNAME, luaopen_string},
                                        {LUA_MATHLIBNAME, luaopen_math},
                                        {LUA_UTF8LIBNAME, luaopen_utf8}};
  for (const luaL_Reg& library : kLibraries) {
    luaL_requiref(L, library.name, library.func, 1);
    lua_pop(L, 1);
  }
  for (const char* name : {"dofile", "loadfile", "load", "require", "collectgarbage"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_getglobal(L, LUA_STRLIBNAME);
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_getfield(L, -1, "rep");
  lua_pushcclosure(L, &string_rep, 1);
  lua_setfield(L, -2, "rep");
  lua_pop(L, 1);
}

}  // namespace

void* TLuaSystemScript::Allocate(void* AUserData, void* APointer, size_t AOldSize, size_t ANewSize) {
  auto* self = static_cast<TLuaSystemScript*>(AUserData);
  // For a new block AOldSize is a type code, not a size.
  const size_t old_size = APointer ? AOldSize : 0;
  if (ANewSize == 0) {
    std::free(APointer);
    self->FMemoryUsed -= old_size;
    return nullptr;
  }
  if (ANewSize > old_size && self->FMemoryUsed - old_size + ANewSize > self->FLimits.MaxMemory) return nullptr;
  void* block = std::realloc(APointer, ANewSize);
  if (block) {
    self->FMemoryUsed = self->FMemoryUsed - old_size + ANewSize;
    if (ANewSize > old_size) self->FInstructions += static_cast<int64_t>((ANewSize - old_size) / kBytesPerInstruction);
  }
  return block;
}

void TLuaSystemScript::CountHook(lua_State* L, ::lua_Debug*) {
  TLuaSystemScript* self = script_of(L);
  self->FInstructions += kHookEvery;
  if (self->FInstructions > self->FLimits.MaxInstructions)
    luaL_error(L, "the script ran longer than its limit of %I instructions",
               static_cast<lua_Integer>(self->FLimits.MaxInstructions));
}

TLuaSystemScript::TLuaSystemScript(const std::string& AFileName, const std::string& AText, TLuaScriptLimits ALimits)
    : FFileName(AFileName), FLimits(ALimits) {
  L = lua_newstate(&TLuaSystemScript::Allocate, this);
  if (!L) throw Exception(AFileName + ": not enough memory to start the script");
  script_of(L) = this;
  try {
    lua_gc(L, LUA_GCGEN, 0, 0);
    open_safe_libraries(L);
    luaL_newmetatable(L, kRecordMeta);
    static const luaL_Reg kRecordMethods[] = {{"__index", record_index},
                                              {"__newindex", record_newindex},
                                              {"__tostring", record_tostring},
                                              {nullptr, nullptr}};
    luaL_setfuncs(L, kRecordMethods, 0);
    lua_pushliteral(L, "record");
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);

    // The globals before the chunk runs: only functions the chunk adds are methods.
    std::vector<std::string> before;
    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      if (lua_type(L, -2) == LUA_TSTRING) before.emplace_back(lua_tostring(L, -2));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);

    // Text only: a precompiled chunk could break the virtual machine.
    const std::string chunk_name = "@" + AFileName;
    if (luaL_loadbufferx(L, AText.data(), AText.size(), chunk_name.c_str(), "t") != LUA_OK) {
      std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "cannot load the script";
      lua_pop(L, 1);
      throw Exception(message);
    }
    ProtectedCall(0, 0);

    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION) {
        std::string name = lua_tostring(L, -2);
        if (std::find(before.begin(), before.end(), name) == before.end()) {
          ::lua_Debug info;
          lua_pushvalue(L, -1);
          lua_getinfo(L, ">u", &info);
          FFunctions.push_back({std::move(name), info.nparams});
        }
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    std::sort(FFunctions.begin(), FFunctions.end(),
              [](const TFunction& A, const TFunction& B) { return A.Name < B.Name; });
  } catch (...) {
    lua_close(L);
    throw;
  }
}

TLuaSystemScript::~TLuaSystemScript() {
  if (L) lua_close(L);
}

std::unique_ptr<TLuaSystemScript> TLuaSystemScript::FromFile(const std::string& AFileName, TLuaScriptLimits ALimits) {
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) throw Exception(AFileName + ": cannot read the script");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Exception(AFileName + ": cannot read the script");
  return std::make_unique<TLuaSystemScript>(AFileName, text.str(), ALimits);
}

bool TLuaSystemScript::HasFunction(const std::string& AName) const {
  return std::any_of(FFunctions.begin(), FFunctions.end(), [&](const TFunction& F) { return F.Name == AName; });
}

void TLuaSystemScript::ProtectedCall(int ANArgs, int ANResults) {
  // A call made while another one runs (a field the script wrote calls it again) runs within the
  // outer call's budget and hook.
  const bool outermost = FCallDepth++ == 0;
  if (outermost) {
    FInstructions = 0;
    lua_sethook(L, &TLuaSystemScript::CountHook, LUA_MASKCOUNT, kHookEvery);
  }
  const int status = lua_pcall(L, ANArgs, ANResults, 0);
  if (--FCallDepth == 0) lua_sethook(L, nullptr, 0, 0);
  if (status != LUA_OK) {
    std::string message;
    if (status == LUA_ERRMEM)
      message = FFileName + ": the script needs more memory than its limit of " + std::to_string(FLimits.MaxMemory) +
                " bytes";
    else if (const char* text = lua_tostring(L, -1))
      message = text;
    else
      message = FFileName + ": the script raised an error without a message";
    lua_pop(L, 1);
    throw Exception(message);
  }
}

Variant TLuaSystemScript::Call(const std::string& AName, const TNamedVariantList& AParams,
                               const TScriptInterfaceArgs& AInterfaces) {
  std::lock_guard lock(FLock);
  // The arguments as C++ values first: reading an interface may raise a C++ exception, which must
  // not pass through Lua's frames.
  std::vector<TCallArgument> arguments(static_cast<size_t>(AParams.Count()));
  size_t records = 0;
  for (int i = 0; i < AParams.Count(); ++i) {
    TCallArgument& argument = arguments[static_cast<size_t>(i)];
    IInterface* value = nullptr;
    for (const auto& [position, interface] : AInterfaces)
      if (position == i) value = interface.get();
    if (!value) {
      argument.Kind = TCallArgument::TKind::Value;
      argument.Value = AParams.Value(i);
    } else if (IntfPtr<ISalesFunctionItem> item = Supports<ISalesFunctionItem>(value)) {
      argument.Kind = TCallArgument::TKind::FunctionItem;
      argument.Fields = function_item_fields(*item);
    } else if (IntfPtr<IQXDataRecord> record = Supports<IQXDataRecord>(value)) {
      argument.Kind = TCallArgument::TKind::Record;
      argument.Record = record.get();
      ++records;
    }
  }
  std::vector<TRecordBox*> boxes;
  boxes.reserve(records);
  // Records are unusable once the call is over, however it ended.
  struct TInvalidate {
    std::vector<TRecordBox*>& Boxes;
    ~TInvalidate() {
      for (TRecordBox* box : Boxes) box->Record = nullptr;
    }
  } invalidate{boxes};

  TCallFrame frame{&AName, &FFileName, &arguments, &boxes};
  // Neither push allocates: a light C function and a light user data are plain values.
  lua_pushcfunction(L, &call_function);
  lua_pushlightuserdata(L, &frame);
  ProtectedCall(1, 1);
  Variant result;
  if (!lua_isnil(L, -1)) {
    const int type = lua_type(L, -1);
    if (type == LUA_TBOOLEAN || type == LUA_TNUMBER || type == LUA_TSTRING) {
      if (type == LUA_TBOOLEAN)
        result = Variant(lua_toboolean(L, -1) != 0);
      else if (lua_isinteger(L, -1))
        result = Variant(static_cast<long long>(lua_tointeger(L, -1)));
      else if (type == LUA_TNUMBER)
        result = Variant(lua_tonumber(L, -1));
      else
        result = Variant(std::string(lua_tostring(L, -1)));
    }
  }
  lua_pop(L, 1);
  return result;
}

std::vector<std::string> LoadLuaSystemScripts(TSystemScriptRegistry& ARegistry, const std::string& ADir,
                                              TLuaScriptLimits ALimits) {
  std::vector<std::string> loaded;
  std::error_code ec;
  if (ADir.empty() || !fs::is_directory(ADir, ec)) return loaded;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(ADir, ec))
    if (entry.is_regular_file(ec) && entry.path().extension() == ".lua") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::shared_ptr<TLuaSystemScript> script = TLuaSystemScript::FromFile(file.string(), ALimits);
    const std::string name_space = file.stem().string();
    ARegistry.AddScript(name_space, true);
    for (const TLuaSystemScript::TFunction& function : script->Functions()) {
      std::vector<std::string> types;
      if (function.ParamCount == 2)
        types = {"DIQXDataRecordEx", "Integer"};
      else if (function.ParamCount == 3)
        types = {"TSalesFunctionItem", "DIQXDataRecordEx", "Integer"};
      else
        types.assign(static_cast<size_t>(function.ParamCount), "Variant");
      const std::string name = function.Name;
      ARegistry.RegisterMethod(name_space, name, std::move(types),
                               [script, name](TNamedVariantList& AParams, const TScriptInterfaceArgs& AInterfaces) {
                                 return script->Call(name, AParams, AInterfaces);
                               });
    }
    loaded.push_back(file.string());
  }
  return loaded;
}

}  // namespace qx
