#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "calc_command.h"
#include "calc_input.h"
#include "commands.h"
#include "db/database.h"
#include "host/exceptions.h"
#include "host/transaction.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"

namespace qx::app {

namespace {

std::string read_all(std::istream& AIn) {
  return std::string(std::istreambuf_iterator<char>(AIn), std::istreambuf_iterator<char>());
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
void set_kind(const TCalcDocument& ADocument, const TCalcPosition& APosition, IOrderPart& APart, bool AHold) {
  const TCalcField* type = nullptr;
  const TCalcField* settings = nullptr;
  for (const TCalcField& field : APosition.Fields)
    if (field.Name == "articletype")
      type = &field;
    else if (field.Name == "partsettingsid")
      settings = &field;
  try {
    APart.Do_BeginUpdate();
    if (type && !type->Value.IsClear())
      APart.Set_OrderPartType(static_cast<TOrderPartType>(type->Value.AsInt64Raw()));
    if (settings && !settings->Value.IsClear())
      APart.Set_OrderPartSettings(TOrderPartSettings::FromBits(static_cast<uint32_t>(settings->Value.AsInt64Raw())));
    if (!AHold) APart.Do_EndUpdate();
  } catch (const std::exception& e) {
    const int line = type ? type->Line : settings ? settings->Line : APosition.Line;
    throw ECalcInputError(ADocument.Source, line, APosition.Path,
                          std::string("the position could not be added: ") + e.what());
  }
}

// Adds APositions below AParent depth first. With AHold every new position is calculation-locked
// before it gets its kind and stays so.
void add_positions(const TCalcDocument& ADocument, IOrderPart& AParent, const std::vector<TCalcPosition>& APositions,
                   bool AHold) {
  for (const TCalcPosition& position : APositions) {
    IntfPtr<IOrderPartList> list = AParent.Get_Childs();
    IntfPtr<IOrderPart> part;
    try {
      if (!list) throw Exception("the parent takes no positions");
      part = list->Do_Add();
      if (!part) throw Exception("no position was added");
    } catch (const std::exception& e) {
      throw ECalcInputError(ADocument.Source, position.Line, position.Path,
                            std::string("the position could not be added: ") + e.what());
    }
    set_kind(ADocument, position, *part, AHold);
    apply_fields(ADocument, position.Path, position.Fields, [&](const TCalcField& AField) {
      if (!is_kind_field(AField.Name)) SetPartValue(*part, AField.Name, AField.Value);
    });
    add_positions(ADocument, *part, position.Children, AHold);
  }
}

// The document recalculates every position bottom-up, with the unit prices derived by its VAT
// mode, when its VAT rate changes: the rate is changed and set back.
void recalculate_in_full(IZOKSalesItem& AInstance) {
  const Variant rate = HeaderValue(AInstance, "taxrate");
  SetHeaderValue(AInstance, "taxrate", rate.IsClear() ? Variant(0.0) : Variant::Null());
  SetHeaderValue(AInstance, "taxrate", rate);
}

}  // namespace

TOrderedJson ComputeCalcDocument(THostContext& AHost, const std::string& AModulesDir, const TCalcDocument& AInput,
                                 bool AFull) {
  TSalesModuleAccess module(AHost, AModulesDir);
  const int64_t process = module.OrderProcessID();
  TOrderedJson output;
  // Creating the document stores its header row and draws a number: all of it is rolled back.
  THostTransaction transaction;
  {
    IntfPtr<IZOKSalesItem> instance = module.NewInstance();
    if (instance->Do_CreateNew(process) <= 0) throw Exception("the order module made no document");
    apply_fields(AInput, "header", AInput.Header,
                 [&](const TCalcField& AField) { SetHeaderValue(*instance, AField.Name, AField.Value); });
    IntfPtr<IOrderPart> root = instance->Get_OrderPositions();
    if (!root) throw Exception("the new document has no positions");
    if (AFull) root->Do_BeginUpdate();
    add_positions(AInput, *root, AInput.Positions, AFull);
    // The locks of a full build stay until the document goes: it is calculated once, in full.
    if (AFull) recalculate_in_full(*instance);
    output = DocumentToJson(AHost, *instance);
  }
  transaction.Rollback();
  return output;
}

int RunCalc(const THostOptions& AOptions, const std::string& AFile, bool AFull, std::istream& AIn,
            std::ostream& AOut) {
  std::string text;
  std::string source = AFile;
  if (AFile == "-") {
    source = "<stdin>";
    text = read_all(AIn);
  } else {
    std::ifstream file(AFile, std::ios::binary);
    if (!file) throw Exception("cannot read " + AFile + ": " + std::strerror(errno));
    text = read_all(file);
  }
  // The document is computed in a private copy of the database: its header row and number are
  // written there, so no other writer waits for the computation, and nothing reaches the file.
  auto host = OpenHost(AOptions, db::TOpenMode::PrivateCopy);
  // The input is checked whole before the modules start, so a bad file costs nothing.
  const TCalcDocument input = ParseCalcDocument(text, source, HeaderSchema(*host), PositionSchema(*host));
  const std::string dir = ModulesDirOf(AOptions);
  StartModules(*host, dir);
  const TOrderedJson output = ComputeCalcDocument(*host, dir, input, AFull);
  host->Plugins().Shutdown();
  AOut << output.dump(2) << "\n";
  return 0;
}

}  // namespace qx::app
