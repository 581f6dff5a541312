/*
 * Turns a filter list into condition text with placeholders, plus the values for them. The
 * compiler walks the flat list once, keeps a stack of open brackets, and calls itself with the
 * inner schema for a sub-select. All depths append to one parameter vector, so each value must be
 * bound at the moment its placeholder is written. Text is handed over only when a list is
 * complete, while parameters are cut back by the entry function on failure.
 */
#include "recordset/filter_sql.h"

#include <algorithm>
#include <string_view>

#include "db/database.h"
#include "db/schema_registry.h"
#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/text.h"
#include "recordset/sql_values.h"

namespace qx::recordset {
namespace {

// The outermost list has depth 0, so eight nested sub-selects pass and the ninth raises.
constexpr int kMaxSubSelectDepth = 8;

bool is_text_field(TQXFieldType AType) {
  return AType == ftString || AType == ftMemo || AType == ftGuid || AType == ftUnknown;
}

// Escapes the LIKE wildcards and the escape character itself, so they match as plain text: "5%"
// gives "5\%%" as a prefix search and "%5\%%" for a search anywhere.
std::string like_pattern(std::string_view AText, bool AAnywhere) {
  std::string p = AAnywhere ? "%" : "";
  for (char c : AText) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

class TCompiler {
 public:
  TCompiler(const db::TSchemaRegistry& ARegistry, std::vector<Variant>& AParams)
      : FRegistry(ARegistry), FParams(AParams) {}

  // Links are written as they come, so within one level AND binds before OR, as usual in SQL.
  bool Compile(IDBSchemaFilters* AFilters, const db::TSchemaItem& ASchema, std::string& AOut, int ADepth) {
    if (!AFilters) return false;
    if (ADepth > kMaxSubSelectDepth)
      throw EDatabaseError("sub-selects nested too deeply on table '" + ASchema.Name() + "'");
    struct TLevel {
      bool Empty = true;
      size_t Start = 0;        // where the group's link and bracket begin in the text
      bool OuterEmpty = true;  // the enclosing level's flag before the group
    };
    std::string text;
    // The first level is the list itself. It is never popped, so levels.back() is always valid.
    std::vector<TLevel> levels(1);
    const int32_t count = AFilters->Get_Count();
    for (int32_t i = 0; i < count; ++i) {
      IntfPtr<IDBSchemaFilterItem> item = AFilters->Get_Item(i);
      if (!item) continue;
      const int32_t bracket = item->Get_Bracket();
      if (bracket == fbOpen) {
        TLevel group;
        // Start and OuterEmpty must be taken before Link, which writes the connector and clears
        // the outer flag; an empty group needs both to undo that.
        group.Start = text.size();
        group.OuterEmpty = levels.back().Empty;
        Link(text, levels.back(), item->Get_Link());
        text += "(";
        levels.push_back(group);
      } else if (bracket == fbClose) {
        if (levels.size() == 1)
          throw EDatabaseError("a filter bracket is closed that was not opened (table '" + ASchema.Name() + "')");
        TLevel group = levels.back();
        levels.pop_back();
        if (group.Empty) {
          // An empty group restricts nothing: it leaves no trace in the query.
          text.resize(group.Start);
          // Emptiness travels outwards this way: in "(())" the inner close marks the outer group
          // empty again, so its own close removes it too.
          levels.back().Empty = group.OuterEmpty;
        } else {
          text += ")";
        }
      } else {
        Link(text, levels.back(), item->Get_Link());
        Condition(*item, ASchema, text, ADepth);
      }
    }
    if (levels.size() != 1) throw EDatabaseError("a filter bracket is not closed (table '" + ASchema.Name() + "')");
    if (levels[0].Empty) return false;
    AOut += "(" + text + ")";
    return true;
  }

 private:
  // A template because TLevel is local to Compile. The first link in a level is dropped, and any
  // link other than flOr joins with AND.
  template <class L>
  static void Link(std::string& AText, L& ALevel, TQXFilterLink ALink) {
    if (!ALevel.Empty) AText += ALink == flOr ? " OR " : " AND ";
    ALevel.Empty = false;
  }

  void Bind(std::string& AText, const Variant& AValue) { AppendValue(AText, FParams, AValue); }

  void Condition(IDBSchemaFilterItem& AItem, const db::TSchemaItem& ASchema, std::string& AText, int ADepth) {
    const db::TSchemaField& field = ASchema.FieldOrFail(AItem.Get_FieldName());
    const std::string col = db::QuoteIdentifier(field.Name());
    const Variant raw = AItem.Get_Value();
    switch (AItem.Get_FilterType()) {
      case fmNone:
      case fmEQ: {
        Variant v = db::CoerceToFieldType(field.FieldType(), raw, field.Name());
        // A comparison with NULL by "=" is never true, hence the separate form.
        if (v.IsNull()) {
          AText += col + " IS NULL";
        } else {
          AText += col + " = ";
          Bind(AText, v);
        }
        return;
      }
      case fmNE: {
        Variant v = db::CoerceToFieldType(field.FieldType(), raw, field.Name());
        if (v.IsNull()) {
          AText += col + " IS NOT NULL";
        } else {
          // "<>" alone would drop rows where the column is NULL. The brackets keep this OR apart
          // from neighbouring conditions.
          AText += "(" + col + " <> ";
          Bind(AText, v);
          AText += " OR " + col + " IS NULL)";
        }
        return;
      }
      case fmLT:
      case fmGT:
      case fmEQLT:
      case fmEQGT: {
        // Indexed by the filter type's ordinal, so the order here must follow the enum: 5 gives "
        // <= ".
        static const char* const kOps[] = {"", "", "", " < ", " > ", " <= ", " >= "};
        AText += col + kOps[AItem.Get_FilterType()];
        Bind(AText, db::CoerceToFieldType(field.FieldType(), raw, field.Name()));
        return;
      }
      case fmLike: {
        std::string needle = VarToStr(raw);
        if (needle.empty()) {
          // An empty search text restricts nothing, but something must be written because the link
          // already stands in the text.
          AText += "1 = 1";
          return;
        }
        // Only the host's own item class knows the slow search flag; other implementations get the
        // prefix search.
        auto* own = dynamic_cast<TQXFilterItem*>(&AItem);
        AText += col + " LIKE ";
        Bind(AText, Variant(like_pattern(needle, own && own->FullSlowSearch())));
        AText += " ESCAPE '\\'";
        return;
      }
      case fmIn: {
        if (AItem.Get_IsSubSelect()) {
          const db::TSchemaItem& inner = FRegistry.SchemaOrFail(AItem.Get_SubSelectSchemaName());
          // Here the value is a column name of the inner table, not data, so it is looked up in
          // the inner schema before it is quoted into the text.
          const db::TSchemaField& inner_col = inner.FieldOrFail(VarToStr(raw));
          AText += col + " IN (SELECT " + db::QuoteIdentifier(inner_col.Name()) + " FROM " +
                   db::QuoteIdentifier(inner.TableName());
          std::string where;
          // Without inner conditions the WHERE is left out and the inner table's rows all count.
          if (Compile(AItem.Get_Filters(), inner, where, ADepth + 1)) AText += " WHERE " + where;
          AText += ")";
          return;
        }
        std::vector<std::string> items = SplitCommaList(VarToStr(raw));
        if (items.empty()) {
          // An empty list matches no row, unlike an empty LIKE text.
          AText += "1 = 0";
          return;
        }
        std::vector<Variant> values;
        for (const std::string& text : items)
          values.push_back(db::CoerceToFieldType(field.FieldType(), Variant(text), field.Name()));
        AText += col + " IN (";
        // Surplus markers repeat the last value, which does not change the result: three values on
        // four markers bind 1, 2, 3, 3. Fewer distinct statement texts arise this way.
        const size_t markers = db::ListMarkerCount(values.size());
        for (size_t i = 0; i < markers; ++i) {
          if (i) AText += ", ";
          Bind(AText, values[std::min(i, values.size() - 1)]);
        }
        AText += ")";
        return;
      }
      case fmIsNull:
        // For text-like fields an empty string counts as null too.
        if (is_text_field(field.FieldType()))
          AText += "(" + col + " IS NULL OR " + col + " = '')";
        else
          AText += col + " IS NULL";
        return;
    }
    throw EDatabaseError("unknown filter type " + std::to_string(AItem.Get_FilterType()) + " on field '" +
                         field.Name() + "'");
  }

  const db::TSchemaRegistry& FRegistry;
  std::vector<Variant>& FParams;
};

}  // namespace

bool AppendFilterCondition(IDBSchemaFilters* AFilters, const db::TSchemaItem& ASchema,
                           const db::TSchemaRegistry& ARegistry, std::string& ASQL, std::vector<Variant>& AParams) {
  const size_t params_before = AParams.size();
  try {
    TCompiler compiler(ARegistry, AParams);
    return compiler.Compile(AFilters, ASchema, ASQL, 0);
  } catch (...) {
    // Values bound before the error are dropped; ASQL needs no such step because Compile appends
    // to it last.
    AParams.resize(params_before);
    throw;
  }
}

}  // namespace qx::recordset
