/*
 * Runs small Lua chunks through TLuaSystemScript and the folder loader and compares results and
 * exact error texts. Scripts work on an in-memory record whose writes land in a plain vector, so a
 * test can look at what a script stored or left alone. Failures travel from the record or the Lua
 * state as an Exception, which a helper turns into its message. The line numbers in expected
 * messages count the lines of the chunk text, so adding a line to a chunk shifts them.
 */
#include "script/lua_system_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "host/data_record.h"
#include "host/exceptions.h"
#include "main/system_script_registry.h"

namespace qx {
namespace {

// A record of two fields, for the scripts to read and write.
class TTestRecord : public TInterfacedObject<IQXDataRecord> {
 public:
  std::vector<std::string> Names{"title", "amount"};
  // Parallel to Names: a field index addresses both vectors.
  std::vector<Variant> Values{Variant("Regal"), Variant(3)};
  int32_t Get_FieldCount() override { return 2; }
  TStringData Get_FieldName(int32_t AIndex) override { return StrToStringData(Names.at(AIndex)); }
  int32_t Get_RecNo() override { return 0; }
  int32_t Get_FieldIndex(const TStringData& AFieldName) override {
    const std::string name = StringDataToStr(AFieldName, false);
    // The match is exact, including case. The -1 for an unknown name is what the script layer
    // turns into its "no field" error.
    for (size_t i = 0; i < Names.size(); ++i)
      if (Names[i] == name) return static_cast<int32_t>(i);
    return -1;
  }
  int32_t Get_ValueCount() override { return 2; }
  TVariantData Get_Value(int32_t AIndex) override { return VarToVariantData(Values.at(AIndex)); }
  void Set_Value(int32_t AIndex, const TVariantData& AValue, bool) override {
    // Throws before the assignment below, so a refused write leaves the old value. It gives the
    // tests a C++ exception that starts inside a field write and has to reach the script as a Lua
    // error.
    if (Names.at(AIndex) == "amount" && VarToIntDef(VariantDataToVariant(AValue), 0) < 0)
      throw Exception("amount must not be negative");
    Values.at(AIndex) = VariantDataToVariant(AValue);
  }
  TStringData Get_SchemaName() override { return StrToStringData("sales_sales"); }
};

// Only Exception is caught; another type escapes and fails the test. The text "no error" marks a
// call that went through, so success and failure can be compared the same way.
std::string error_of(const std::function<void()>& ACall) {
  try {
    ACall();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

Variant call(TLuaSystemScript& AScript, const std::string& AName, IQXDataRecord* ARecord = nullptr) {
  TNamedVariantList params;
  TScriptInterfaceArgs interfaces;
  // The interface at position 0 takes the place of the first parameter, so the 0 added there
  // reaches the script only when no record is given.
  if (ARecord) interfaces.emplace_back(0, IntfPtr<IInterface>(ARecord));
  params.Add(Variant(0));
  params.Add(Variant(0));
  return AScript.Call(AName, params, interfaces);
}

TEST(LuaSystemScriptTest, ARecordReadsAndWritesByNameDuringItsCallOnly) {
  TLuaSystemScript script("Sales.lua",
                          "kept = nil\n"
                          "function Edit(rec, n)\n"
                          "  rec.title = rec.title .. ' (geprüft)'\n"
                          "  rec[\"amount\"] = rec.amount * 2\n"
                          "  kept = rec\n"
                          "  return rec.amount\n"
                          "end\n"
                          "function Typo(rec, n) return rec.titel end\n"
                          "function Negative(rec, n) rec.amount = -1 end\n"
                          "function Table(rec, n) rec.title = {} end\n"
                          "function Latin1(rec, n, text) rec.title = text end\n"
                          "function Later(rec, n) return kept.title end\n");
  IntfPtr<TTestRecord> record(new TTestRecord);
  // The amount 3 doubled is 6, read back through the record after the write.
  EXPECT_EQ(VarToIntDef(call(script, "Edit", record.get()), 0), 6);
  EXPECT_EQ(record->Values[0].AsString(), "Regal (geprüft)");
  EXPECT_EQ(error_of([&] { call(script, "Typo", record.get()); }), "Sales.lua:8: no field 'titel'");
  EXPECT_EQ(error_of([&] { call(script, "Negative", record.get()); }),
            "Sales.lua:9: field 'amount': amount must not be negative");
  EXPECT_EQ(error_of([&] { call(script, "Table", record.get()); }),
            "Sales.lua:10: field 'title': a table cannot be stored in a field");
  // No record is passed here: the script reads the one that Edit kept in a global, whose box was
  // cleared when Edit's call ended.
  EXPECT_EQ(error_of([&] { call(script, "Later"); }),
            "Sales.lua:12: the record is no longer available (it belongs to an earlier call)");
  // Texts are stored as UTF-8 only; a text in another encoding is refused and changes nothing.
  const std::pair<std::string, std::string> texts[] = {
      {"best\xe4tigt", "Sales.lua:11: field 'title': the text is not valid UTF-8 (byte 5)"},
      {"\xc3\xa4\xc3", "Sales.lua:11: field 'title': the text is not valid UTF-8 (byte 3)"},
      {"\xc0\xaf", "Sales.lua:11: field 'title': the text is not valid UTF-8 (byte 1)"},
      {"\xed\xa0\x80", "Sales.lua:11: field 'title': the text is not valid UTF-8 (byte 1)"},
      {"\xf4\x90\x80\x80", "Sales.lua:11: field 'title': the text is not valid UTF-8 (byte 1)"},
      {"bestätigt \xf0\x9f\x93\xa6", "no error"},
  };
  // The reported byte is one-based and is the start of the bad sequence. In the first text four
  // ASCII bytes precede E4, which opens a three-byte sequence that "t" cannot continue, hence byte
  // 5. In the second, C3 A4 is complete and the last C3 lacks its second byte, hence byte 3. The
  // next three are an overlong form, a surrogate and a code point above U+10FFFF, each refused at
  // byte 1.
  for (const auto& [text, expected] : texts) {
    // Reset each time, so that an unchanged "Regal" proves this text was refused and not an
    // earlier one.
    record->Values[0] = Variant("Regal");
    TNamedVariantList params;
    params.Add(Variant(0));
    params.Add(Variant(0));
    params.Add(Variant(text));
    EXPECT_EQ(error_of([&] { script.Call("Latin1", params, {{0, IntfPtr<IInterface>(record.get())}}); }), expected);
    EXPECT_EQ(record->Values[0].AsString(), expected == "no error" ? text : "Regal");
  }
}

TEST(LuaSystemScriptTest, ErrorsNameFileAndLineAndLimitsStopRunawayScripts) {
  EXPECT_EQ(error_of([] { TLuaSystemScript("Sales.lua", "function F(a, b)\n  return\n"); }),
            "Sales.lua:3: 'end' expected (to close 'function' at line 1) near <eof>");
  TLuaScriptLimits limits;
  // Allocation is charged as well, one instruction per 16 bytes. Each string.rep of 300000 bytes
  // in Copy thus costs at least 18750, and six of them exceed this limit although the loop itself
  // has run few instructions. The count hook raises the error at its next look.
  limits.MaxInstructions = 100'000;
  limits.MaxMemory = 4u << 20;
  TLuaSystemScript script("Sales.lua",
                          "function Raise(a, b) error('order has no title') end\n"
                          "function Loop(a, b) while true do end end\n"
                          "function Grow(a, b) local t = {} for i = 1, 1e8 do t[i] = {i} end end\n"
                          "function Copy(a, b) local t for i = 1, 1e9 do t = string.rep('x', 300000) end end\n"
                          "function Empty(a, b) return string.rep('', 1 << 62) .. string.rep('ab', 3, ',') end\n",
                          limits);
  EXPECT_EQ(error_of([&] { call(script, "Raise"); }), "Sales.lua:1: order has no title");
  // Work inside library calls counts too: few instructions, but each call builds a large string.
  for (const char* runaway : {"Loop", "Copy"})
    EXPECT_NE(error_of([&] { call(script, runaway); }).find("ran longer than its limit of 100000 instructions"),
              std::string::npos)
        << runaway;
  // Repeating an empty string 1 << 62 times must return at once, since that loop would neither
  // allocate nor run instructions to be counted. The second call shows that other arguments still
  // reach the library's own string.rep, separator included.
  EXPECT_EQ(call(script, "Empty").AsString(), "ab,ab,ab");
  // With 100000 instructions the allocation charge would end Grow after about 1.6 million bytes,
  // before the 4194304 of the memory limit. The higher limit lets memory run out first. The
  // earlier script keeps its own copy of the limits.
  limits.MaxInstructions = 1'000'000'000;
  TLuaSystemScript hungry("Sales.lua", "function Grow(a, b) local t = {} for i = 1, 1e8 do t[i] = {i} end end\n",
                          limits);
  EXPECT_EQ(error_of([&] { call(hungry, "Grow"); }),
            "Sales.lua: the script needs more memory than its limit of 4194304 bytes");
  // The state is usable after a failed call.
  EXPECT_EQ(error_of([&] { call(script, "Raise"); }), "Sales.lua:1: order has no title");
}

// Arguments are pushed inside the protected call, so running out of memory there must come back as
// an Exception rather than end the process through Lua's panic path.
TEST(LuaSystemScriptTest, AStateKeptAtItsMemoryLimitFailsTheNextCallsInsteadOfStoppingTheProcess) {
  TLuaScriptLimits limits;
  limits.MaxMemory = 4u << 20;
  limits.MaxInstructions = 1'000'000'000;
  // The global table keeps what Hoard built, so the state stays at its limit after the call.
  TLuaSystemScript script("Sales.lua",
                          "kept = {}\n"
                          "function Hoard(a, b) for i = 1, 1e8 do kept[i] = {i} end end\n"
                          "function Echo(a, b) return a end\n",
                          limits);
  // Called before Hoard, while there is still memory to build the message. It has no line number
  // because the lookup fails before any line of the script runs.
  EXPECT_EQ(error_of([&] { call(script, "Missing"); }), "Sales.lua: the script has no function 'Missing'");
  EXPECT_EQ(error_of([&] { call(script, "Hoard"); }),
            "Sales.lua: the script needs more memory than its limit of 4194304 bytes");
  // Handing the next call its arguments needs memory too: a text, a function item, a record.
  TNamedVariantList params;
  // 65536 bytes, which Lua has to copy into a string of its own before Echo can start.
  params.Add(Variant(std::string(64u << 10, 'x')));
  params.Add(Variant(0));
  EXPECT_EQ(error_of([&] { script.Call("Echo", params, {}); }),
            "Sales.lua: the script needs more memory than its limit of 4194304 bytes");
  IntfPtr<TTestRecord> record(new TTestRecord);
  EXPECT_EQ(error_of([&] { call(script, "Echo", record.get()); }),
            "Sales.lua: the script needs more memory than its limit of 4194304 bytes");
}

// A record whose writes call the script again, as a document's field-change hook does.
class THookedRecord : public TTestRecord {
 public:
  // Not owned. It must be set before the first write and stay valid for as long as writes happen.
  TLuaSystemScript* Script = nullptr;
  void Set_Value(int32_t AIndex, const TVariantData& AValue, bool AFlag) override {
    // Stores first, so the hook called below already reads the new value.
    TTestRecord::Set_Value(AIndex, AValue, AFlag);
    TNamedVariantList params;
    params.Add(Variant(0));
    params.Add(Variant(0));
    params.Add(Variant(AIndex));
    // Runs on the same thread while the outer call still holds the script's lock, which therefore
    // has to be recursive. An Exception from here passes through the script's field write and
    // fails the outer call too.
    Script->Call("DoFieldValueChanged", params, {{0, IntfPtr<IInterface>(this)}});
  }
};

TEST(LuaSystemScriptTest, AFieldWrittenByAScriptMayCallTheSameScriptAgainWithinTheLimits) {
  TLuaScriptLimits limits;
  // Only the outermost call resets the counter. If each nested call started afresh, Loop could go
  // on for ever through its writes.
  limits.MaxInstructions = 100'000;
  TLuaSystemScript script("Sales.lua",
                          "changes = 0\n"
                          "function DoFieldValueChanged(rec, n, index)\n"
                          "  changes = changes + 1\n"
                          "  if rec.amount > 100 then rec.amount = 100 end\n"
                          "  if rec.title == 'loop' then rec.title = 'loop' end\n"
                          "end\n"
                          "function Confirm(rec, n) rec.title = 'ok' rec.amount = 500 return changes end\n"
                          "function Loop(rec, n) while true do rec.amount = 1 end end\n"
                          "function Endless(rec, n) rec.title = 'loop' end\n",
                          limits);
  IntfPtr<THookedRecord> record(new THookedRecord);
  record->Script = &script;
  // Two writes of Confirm, the hook's own write of amount.
  EXPECT_EQ(VarToIntDef(call(script, "Confirm", record.get()), 0), 3);
  // Confirm's 500 is stored first; the hook sees it above 100 and writes 100. That write calls the
  // hook once more, which stops because 100 is not greater than 100.
  EXPECT_EQ(record->Values[1].AsString(), "100");
  // The inner calls count towards the outer call's instructions.
  EXPECT_NE(error_of([&] { call(script, "Loop", record.get()); }).find("limit of 100000 instructions"),
            std::string::npos);
  // A hook that sets off itself without end stops with an error.
  EXPECT_NE(error_of([&] { call(script, "Endless", record.get()); }).find("C stack overflow"), std::string::npos);
  // Works after the two failures because the call depth is counted down on errors too, so this
  // call is outermost again and gets a fresh budget. Its first write also replaces the title
  // "loop" before the hook looks at it.
  EXPECT_EQ(error_of([&] { call(script, "Confirm", record.get()); }), "no error");
}

TEST(LuaSystemScriptTest, ScriptsReachNoFilesProcessesOrCodeLoading) {
  TLuaSystemScript script("Sales.lua",
                          "function Names(a, b)\n"
                          "  return tostring(os) .. tostring(io) .. tostring(package) .. tostring(debug) ..\n"
                          "         tostring(load) .. tostring(loadfile) .. tostring(dofile) .. tostring(require) ..\n"
                          "         tostring(string.dump)\n"
                          "end\n");
  // One "nil" for each of the nine names, run together.
  EXPECT_EQ(call(script, "Names").AsString(), "nilnilnilnilnilnilnilnilnil");
  // The length is given because the text ends in a zero byte, which a plain C string would drop.
  // The leading escape byte marks a precompiled chunk, and the loader accepts text only.
  EXPECT_NE(error_of([] { TLuaSystemScript("Sales.lua", std::string("\x1bLua\x54\x00", 6)); }).find("binary chunk"),
            std::string::npos);
}

TEST(LuaSystemScriptTest, AFolderOfScriptsBecomesMethodsByNamespaceWithTheirHeads) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qx_lua_scripts_test";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // loader reads it. The local function never becomes a global and so must not turn into a method.
  std::ofstream(dir / "Sales.lua") << "function CheckOrder(rec, n) end\n"
                                      "function DoSalesProcessFunction(item, rec, n) end\n"
                                      "local function helper() end\n";
  std::ofstream(dir / "notes.txt") << "not a script";
  TSystemScriptRegistry registry;
  // Only Sales.lua counts; notes.txt is passed over for its extension.
  EXPECT_EQ(LoadLuaSystemScripts(registry, dir.string()).size(), 1u);
  EXPECT_TRUE(registry.HasMethod("Sales", "CheckOrder"));
  // The lower-case namespace must find the methods registered under "Sales".
  EXPECT_TRUE(registry.HasMethod("sales", "DoSalesProcessFunction"));
  EXPECT_FALSE(registry.HasMethod("Sales", "helper"));
  // DoSalesProcessFunction has three parameters and is listed with a different head, so it must
  // not appear here.
  EXPECT_EQ(registry.MethodNamesWithParamTypes("Sales", {"DIQXDataRecordEx", "Integer"}),
            std::vector<std::string>{"CheckOrder"});
  // Files load in sorted order, so Broken.lua comes before Sales.lua and its syntax error ends
  // this second load at once.
  std::ofstream(dir / "Broken.lua") << "function (";
  EXPECT_NE(error_of([&] { LoadLuaSystemScripts(registry, dir.string()); }).find("Broken.lua:1:"), std::string::npos);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(LoadLuaSystemScripts(registry, (dir / "missing").string()).empty());
}

}  // namespace
}  // namespace qx
