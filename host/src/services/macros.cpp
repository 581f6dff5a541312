/*
 * Fills placeholders such as [Order.title] in a text with a record's field values, in one pass
 * that does not search inserted values for further macros.
 */
#include "host/services/macros.h"

#include "host/data_record.h"
#include "host/string_data.h"

namespace qx {

TQXMacros::TQXMacros(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, TGUID{}) {}
TQXMacros::~TQXMacros() = default;

std::string ReplaceRecordMacros(const std::string& AText, const std::string& APrefix, IQXDataRecord* ARecord) {
  const std::string opening = "[" + APrefix + ".";
  std::string out;
  size_t position = 0;
  while (position < AText.size()) {
    const size_t start = AText.find(opening, position);
    const size_t end = start == std::string::npos ? std::string::npos : AText.find(']', start + opening.size());
    // No further macro, or one without its closing bracket: the rest is copied unchanged.
    if (end == std::string::npos) {
      out.append(AText, position, std::string::npos);
      break;
    }
    out.append(AText, position, start - position);
    const std::string field = AText.substr(start + opening.size(), end - start - opening.size());
    // A null record, an empty name or an unknown field gives a negative index, and the macro then
    // stays in the text as written.
    const int32_t index = ARecord && !field.empty() ? ARecord->Get_FieldIndex(StrToStringData(field)) : -1;
    if (index >= 0)
      out += VarToStr(VariantDataToVariant(ARecord->Get_Value(index)));
    else
      out.append(AText, start, end + 1 - start);
    position = end + 1;
  }
  return out;
}

}  // namespace qx
