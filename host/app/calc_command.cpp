#include "calc_command.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc_input.h"
#include "commands.h"
#include "db/database.h"
#include "db/schema_registry.h"
#include "host/data_record.h"
#include "host/exceptions.h"
#include "host/string_data.h"
#include "host/transaction.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"

namespace qx::app {

namespace {

// The input, read no further than one byte beyond the most a calc document may have (so that the
// reader can tell a document that is too large).
std::string read_bounded(std::istream& AIn) {
  std::string text;
  char buffer[1 << 16];
  while (text.size() <= kMaxCalcInputBytes && AIn.read(buffer, sizeof buffer).gcount() > 0)
    text.append(buffer, static_cast<size_t>(AIn.gcount()));
  if (text.size() > kMaxCalcInputBytes) text.resize(kMaxCalcInputBytes + 1);
  return text;
}

// Sets the fields in the order given; a field the document refuses is reported with its place in
// the input.
template <class TSetter>
void apply_fields(const TCalcDocument& ADocument, const std::string& APath, const std::vector<TCalcField>& AFields,
                  TSetter&& ASet) {
  for (const TCalcField& field : AFields) {
    try {
      ASet(field);
    } catch (const std::exception& e) {
      throw ECalcInputError(ADocument.Source, field.Line, APath,
                            "field \"" + field.Name + "\" could not be set: " + e.what());
    }
  }
}

bool is_kind_field(const std::string& AName) { return AName == "articletype" || AName == "partsettingsid"; }

// Gives a new position its kind (type and settings, the last values given) inside its update
// bracket, as a position is added of a kind; without AHold the bracket is closed again, which
// calculates the position.
void set_kind(const TCalcDocument& ADocument, size_t AIndex, IOrderPart& APart, bool AHold) {
  const TCalcPosition& position = ADocument.Positions[AIndex];
  const TCalcField* type = nullptr;
  const TCalcField* settings = nullptr;
  for (const TCalcField& field : position.Fields)
    if (field.Name == "articletype")
      type = &field;
    else if (field.Name == "partsettingsid")
      settings = &field;
  try {
    APart.Do_BeginUpdate();
    if (type && !type->Value.IsClear()) APart.Set_OrderPartType(static_cast<TOrderPartType>(type->Value.AsInt64Raw()));
    // The reader holds the settings to the bits there are.
    if (settings && !settings->Value.IsClear())
      APart.Set_OrderPartSettings(TOrderPartSettings::FromBits(static_cast<uint32_t>(settings->Value.AsInt64Raw())));
    if (!AHold) APart.Do_EndUpdate();
  } catch (const std::exception& e) {
    const int line = type ? type->Line : settings ? settings->Line : position.Line;
    throw ECalcInputError(ADocument.Source, line, ADocument.PathOf(AIndex),
                          std::string("the position could not be added: ") + e.what());
  }
}

// Adds the document's positions below ARoot in tree order, each below the part made for its parent
// (no recursion: the list is already flat); answers the part of every position, by index. With
// AHold every new position is calculation-locked before it gets its kind and stays so.
std::vector<IntfPtr<IOrderPart>> add_positions(const TCalcDocument& ADocument, IOrderPart& ARoot, bool AHold) {
  std::vector<IntfPtr<IOrderPart>> parts;
  parts.reserve(ADocument.Positions.size());
  for (size_t index = 0; index < ADocument.Positions.size(); ++index) {
    const TCalcPosition& position = ADocument.Positions[index];
    IOrderPart& parent = position.Parent == TCalcPosition::kNoParent ? ARoot : *parts[position.Parent];
    IntfPtr<IOrderPart> part;
    try {
      IntfPtr<IOrderPartList> list = parent.Get_Childs();
      if (!list) throw Exception("the parent takes no positions");
      part = list->Do_Add();
      if (!part) throw Exception("no position was added");
    } catch (const std::exception& e) {
      throw ECalcInputError(ADocument.Source, position.Line, ADocument.PathOf(index),
                            std::string("the position could not be added: ") + e.what());
    }
    set_kind(ADocument, index, *part, AHold);
    // Only a failing field needs the path.
    for (const TCalcField& field : position.Fields) {
      if (is_kind_field(field.Name)) continue;
      try {
        SetPartValue(*part, field.Name, field.Value);
      } catch (const std::exception& e) {
        throw ECalcInputError(ADocument.Source, field.Line, ADocument.PathOf(index),
                              "field \"" + field.Name + "\" could not be set: " + e.what());
      }
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// The first field of ARecord that holds an infinite or undefined number (a calculation that
// overflowed); empty when every number is finite.
std::string non_finite_field(IQXDataRecord& ARecord) {
  for (int32_t i = 0; i < ARecord.Get_FieldCount(); ++i) {
    const Variant value = VariantDataToVariant(ARecord.Get_Value(i));
    if (value.Type() == varDouble && !std::isfinite(value.AsDoubleRaw()))
      return StringDataToStr(ARecord.Get_FieldName(i));
  }
  return {};
}

std::string non_finite_field(IOrderPart& APart) {
  IntfPtr<IQXDataRecord> record = Supports<IQXDataRecord>(&APart);
  return record ? non_finite_field(*record) : std::string();
}

std::string overflow_text(const std::string& AField) {
  return "the calculation gives no finite value for \"" + AField +
         "\" (amounts or prices too large); nothing is printed";
}

// Refuses a document whose calculation overflowed, naming the place: the position whose own value
// overflowed first (a position rather than the groups above it that sum it), then the VAT totals
// the calculation made (by the position they sit below), then the header.
void check_finite(const TCalcDocument& ADocument, IZOKSalesItem& AInstance, IOrderPart& ARoot,
                  const std::vector<IntfPtr<IOrderPart>>& AParts) {
  const size_t count = ADocument.Positions.size();
  std::vector<std::string> field(count);
  std::vector<bool> below(count, false);
  for (size_t i = 0; i < count; ++i) field[i] = non_finite_field(*AParts[i]);
  // Children follow their parent, so walking back reaches every child before its parent.
  for (size_t i = count; i-- > 0;) {
    const size_t parent = ADocument.Positions[i].Parent;
    if (parent != TCalcPosition::kNoParent && (below[i] || !field[i].empty())) below[parent] = true;
  }
  for (size_t i = 0; i < count; ++i)
    if (!field[i].empty() && !below[i])
      throw ECalcInputError(ADocument.Source, ADocument.Positions[i].Line, ADocument.PathOf(i),
                            overflow_text(field[i]));
  for (size_t i = 0; i <= count; ++i) {
    IOrderPart& parent = i == count ? ARoot : *AParts[i];
    IntfPtr<IOrderPartList> list = parent.Get_Childs();
    if (!list) continue;
    for (int32_t c = 0; c < list->Get_Count(); ++c) {
      IntfPtr<IOrderPart> child = list->Get_Item(c);
      if (!child || child->Get_OrderPartType() != optVirtualVATTotal) continue;
      const std::string name = non_finite_field(*child);
      if (name.empty()) continue;
      if (i == count)
        throw ECalcInputError(ADocument.Source, 1, "positions", "a VAT total at the top: " + overflow_text(name));
      throw ECalcInputError(ADocument.Source, ADocument.Positions[i].Line, ADocument.PathOf(i),
                            "the VAT total below this position: " + overflow_text(name));
    }
  }
  IntfPtr<IQXDataRecord> header = Supports<IQXDataRecord>(AInstance.Get_OrderHeader());
  const std::string name = header ? non_finite_field(*header) : std::string();
  if (!name.empty())
    throw ECalcInputError(ADocument.Source, ADocument.Header.empty() ? 1 : ADocument.Header.front().Line, "header",
                          overflow_text(name));
}

// Ends the root's update bracket with one full recalculation of the document: every position
// bottom-up, with the unit prices derived by the document's VAT mode, then the numbers and the
// report visibility.
void recalculate_in_full(IOrderPart& ARoot) {
  IntfPtr<IOrderPartFullReCalc> root = Supports<IOrderPartFullReCalc>(&ARoot);
  if (!root) throw Exception("the document's positions cannot be recalculated in full");
  root->Do_EndUpdateWithFullReCalc();
}

}  // namespace

TCalcReferences LoadCalcReferences(THostContext& AHost) {
  TCalcReferences references;
  db::Database& database = AHost.Database();
  std::lock_guard lock(database.Mutex());
  const std::pair<const char*, std::set<int64_t>*> tables[] = {
      {"SELECT id FROM fibu_vatrates", &references.VATRateIDs},
      {"SELECT id FROM currencies", &references.CurrencyIDs},
  };
  for (const auto& [sql, ids] : tables) {
    db::Statement& query = database.Prepare(sql);
    query.Reset();
    while (query.Step()) ids->insert(query.ColumnInt64(0));
    query.Reset();
  }
  return references;
}

void WriteJson(const TOrderedJson& AValue, std::ostream& AOut) { WriteJsonAt(AValue, AOut, 0); }

void WriteJsonAt(const TOrderedJson& AValue, std::ostream& AOut, size_t AIndent) {
  struct TOpen {
    const TOrderedJson* Container;
    TOrderedJson::const_iterator Next;
    size_t Indent;
  };
  std::vector<TOpen> open;
  // Writes a scalar or an empty container whole, or opens a container.
  auto write = [&](const TOrderedJson& AItem, size_t AIndent) {
    if (!AItem.is_structured() || AItem.empty()) {
      AOut << AItem.dump();
      return;
    }
    AOut << (AItem.is_object() ? "{\n" : "[\n");
    open.push_back({&AItem, AItem.cbegin(), AIndent + 2});
  };
  write(AValue, AIndent);
  while (!open.empty()) {
    TOpen& top = open.back();
    if (top.Next == top.Container->cend()) {
      const bool object = top.Container->is_object();
      const size_t indent = top.Indent - 2;
      open.pop_back();
      AOut << "\n" << std::string(indent, ' ') << (object ? '}' : ']');
      continue;
    }
    if (top.Next != top.Container->cbegin()) AOut << ",\n";
    AOut << std::string(top.Indent, ' ');
    if (top.Container->is_object()) AOut << TOrderedJson(top.Next.key()).dump() << ": ";
    const TOrderedJson& item = *top.Next;
    ++top.Next;
    write(item, top.Indent);  // may grow the stack: top is not used after this
  }
}

void BuildCalcDocument(IZOKSalesItem& AInstance, const TCalcDocument& AInput, bool AFull) {
  apply_fields(AInput, "header", AInput.Header,
               [&](const TCalcField& AField) { SetHeaderValue(AInstance, AField.Name, AField.Value); });
  IntfPtr<IOrderPart> root = AInstance.Get_OrderPositions();
  if (!root) throw Exception("the new document has no positions");
  if (AFull) root->Do_BeginUpdate();
  const std::vector<IntfPtr<IOrderPart>> parts = add_positions(AInput, *root, AFull);
  // The locks of a full build stay until the document goes: it is calculated once, in full.
  if (AFull) recalculate_in_full(*root);
  check_finite(AInput, AInstance, *root, parts);
}

std::string ReadCalcInput(const std::string& AFile, std::istream& AIn, std::string& ASource) {
  ASource = AFile;
  if (AFile == "-") {
    ASource = "<stdin>";
    return read_bounded(AIn);
  }
  std::ifstream file(AFile, std::ios::binary);
  if (!file) throw Exception("cannot read " + AFile + ": " + std::strerror(errno));
  return read_bounded(file);
}

void WriteDocumentJson(THostContext& AHost, IZOKSalesItem& AInstance, std::ostream& AOut) {
  // Written through a buffer handed on every 64 KB: the output goes out as it is made, without a
  // call into the stream for each piece of each field.
  std::ostringstream out;
  auto hand_on = [&](size_t AAtLeast) {
    if (static_cast<size_t>(out.tellp()) < AAtLeast) return;
    const std::string_view text = out.view();
    AOut.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.str({});
  };
  IntfPtr<IQXTreeDataRecord> header = AInstance.Get_OrderHeader();
  IntfPtr<IOrderPart> root = AInstance.Get_OrderPositions();
  if (!header || !root) throw Exception("no sales document is loaded");
  out << "{\n  \"header\": ";
  WriteJsonAt(RecordToJson(HeaderSchema(AHost), *header), out, 2);
  out << ",\n  \"positions\": ";
  const db::TSchemaItem& schema = PositionSchema(AHost);
  auto indent = [&](size_t AWidth) { out << std::string(AWidth, ' '); };
  // Each field's name as a JSON key, made once for all positions.
  std::vector<std::string> keys;
  for (const auto& field : schema.Fields()) keys.push_back(TOrderedJson(field->Name()).dump() + ": ");
  TRecordValueReader reader(schema);
  std::string text;
  // Opens a position's object and writes its fields (scalars all, written straight into the text);
  // its "children" follow.
  auto open_position = [&](IOrderPart& APart, size_t AIndent) {
    IntfPtr<IQXDataRecord> record = Supports<IQXDataRecord>(&APart);
    if (!record) throw Exception("a position of the document answers no data record");
    text.assign("{\n");
    reader.ForEach(*record, [&](size_t AIndex, TOrderedJson&& AValue) {
      text.append(AIndent + 2, ' ');
      text += keys[AIndex];
      AppendJsonScalar(AValue, text);
      text += ",\n";
    });
    text.append(AIndent + 2, ' ');
    text += "\"children\": ";
    out << text;
  };
  struct TOpen {
    IntfPtr<IOrderPartList> List;
    int32_t Next = 0;
    size_t Indent = 0;  // of the list's items
  };
  std::vector<TOpen> open;
  // Opens a list: "[]" when empty, else "[" and its items follow.
  auto open_list = [&](IntfPtr<IOrderPartList> AList, size_t AIndent) {
    if (!AList || AList->Get_Count() == 0) {
      out << "[]";
      return false;
    }
    out << "[\n";
    open.push_back({std::move(AList), 0, AIndent});
    return true;
  };
  open_list(Supports<IOrderPartList>(root), 4);
  while (!open.empty()) {
    TOpen& top = open.back();
    if (top.Next == top.List->Get_Count()) {
      const size_t item_indent = top.Indent;
      open.pop_back();
      out << "\n";
      indent(item_indent - 2);
      out << "]";
      // The list closed belongs to a position (or is the document's); that position closes too.
      if (!open.empty()) {
        out << "\n";
        indent(open.back().Indent);
        out << "}";
      }
      continue;
    }
    if (top.Next > 0) out << ",\n";
    const size_t item_indent = top.Indent;
    IntfPtr<IOrderPart> part = top.List->Get_Item(top.Next++);
    indent(item_indent);
    if (!part) {
      out << "null";
      continue;
    }
    open_position(*part, item_indent);
    hand_on(64 * 1024);
    if (!open_list(part->Get_Childs(), item_indent + 4)) {
      out << "\n";
      indent(item_indent);
      out << "}";
    }
  }
  out << "\n}";
  hand_on(0);
}

TOrderedJson ComputeCalcDocument(THostContext& AHost, const std::string& AModulesDir, const TCalcDocument& AInput,
                                 bool AFull) {
  TOrderedJson output;
  ComputeCalcDocument(AHost, AModulesDir, AInput, AFull,
                      [&](IZOKSalesItem& AInstance) { output = DocumentToJson(AHost, AInstance); });
  return output;
}

void ComputeCalcDocument(THostContext& AHost, const std::string& AModulesDir, const TCalcDocument& AInput, bool AFull,
                         std::ostream& AOut) {
  ComputeCalcDocument(AHost, AModulesDir, AInput, AFull,
                      [&](IZOKSalesItem& AInstance) { WriteDocumentJson(AHost, AInstance, AOut); });
}

void ComputeCalcDocument(THostContext& AHost, const std::string& AModulesDir, const TCalcDocument& AInput, bool AFull,
                         const std::function<void(IZOKSalesItem&)>& AEmit) {
  TSalesModuleAccess module(AHost, AModulesDir);
  const int64_t process = module.OrderProcessID();
  // Creating the document stores its header row and draws a number: all of it is rolled back.
  THostTransaction transaction;
  {
    IntfPtr<IZOKSalesItem> instance = module.NewInstance();
    if (instance->Do_CreateNew(process) <= 0) throw Exception("the order module made no document");
    BuildCalcDocument(*instance, AInput, AFull);
    AEmit(*instance);
  }
  transaction.Rollback();
}

int RunCalc(const THostOptions& AOptions, const std::string& AFile, bool AFull, std::istream& AIn, std::ostream& AOut) {
  std::string source;
  std::string text = ReadCalcInput(AFile, AIn, source);
  // The document is computed in a private copy of the database: its header row and number are
  // written there, so no other writer waits for the computation, and nothing reaches the file.
  auto host = OpenHost(AOptions, db::TOpenMode::PrivateCopy);
  // The input is checked whole before the modules start, so a bad file costs nothing.
  const TCalcDocument input =
      ParseCalcDocument(text, source, HeaderSchema(*host), PositionSchema(*host), LoadCalcReferences(*host));
  // The parsed document is all that is needed from here on.
  std::string().swap(text);
  const std::string dir = ModulesDirOf(AOptions);
  StartModules(*host, dir);
  // Written as it is read from the document, once the calculation is known to be good.
  ComputeCalcDocument(*host, dir, input, AFull, AOut);
  host->Plugins().Shutdown();
  AOut << "\n";
  return 0;
}

}  // namespace qx::app
