#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "db/database.h"
#include "host/exceptions.h"
#include "host_context.h"
#include "plugin/plugin_host.h"
#include "sales_documents.h"

namespace qx::app {

namespace {

constexpr int kPosWidth = 6;
constexpr int kTextWidth = 36;
constexpr int kNumberWidth = 13;

double number(const TOrderedJson& AValues, const char* AField) {
  auto it = AValues.find(AField);
  return it != AValues.end() && it->is_number() ? it->get<double>() : 0.0;
}
std::string text(const TOrderedJson& AValues, const char* AField) {
  auto it = AValues.find(AField);
  return it != AValues.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Characters, not bytes, of UTF-8 text.
size_t width(const std::string& AText) {
  size_t n = 0;
  for (unsigned char c : AText)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
std::string fit(std::string AText, size_t AWidth) {
  if (width(AText) > AWidth) {
    std::string cut;
    size_t n = 0;
    for (size_t i = 0; i < AText.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(AText[i]);
      if ((c & 0xC0) != 0x80 && ++n > AWidth - 1) break;
      cut += AText[i];
    }
    AText = cut + "~";
  }
  return AText + std::string(AWidth - width(AText), ' ');
}
std::string right(const std::string& AText, int AWidth) {
  const size_t w = width(AText);
  return w >= static_cast<size_t>(AWidth) ? AText : std::string(AWidth - w, ' ') + AText;
}

std::string money(double AValue) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", AValue == 0 ? 0.0 : AValue);
  return buffer;
}
// "2", "1.5", "0.125".
std::string quantity(double AValue) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", AValue == 0 ? 0.0 : AValue);
  std::string s = buffer;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}


void print_position(const TOrderedJson& APosition, const TDocumentSide& ASide, int ADepth, std::ostream& AOut) {
  const int64_t type =
      APosition.value("articletype", TOrderedJson(0)).is_number_integer() ? APosition["articletype"].get<int64_t>() : 0;
  if (type == optVirtualVATTotal) return;
  std::string amount, unit_price, total, total_incl;
  if (type == optDiscount) {
    amount = quantity(number(APosition, ASide.Amount)) + " %";
  } else if (type != optOrganisationalGroup && type != optSubTotal && type != optTextBlock) {
    amount = quantity(number(APosition, ASide.Amount));
    unit_price = money(number(APosition, ASide.UnitPrice));
  }
  if (type != optTextBlock) {
    total = money(number(APosition, ASide.Total));
    total_incl = money(number(APosition, ASide.TotalIncl));
  }
  std::string line = fit(text(APosition, "posno"), kPosWidth);
  const std::string description = std::string(2 * ADepth, ' ') + text(APosition, "descr");
  // A text block has no figures: its text may take the whole line.
  if (type == optTextBlock)
    line += description;
  else
    line += fit(description, kTextWidth) + right(amount, 9) + right(unit_price, kNumberWidth) +
            right(total, kNumberWidth) + right(total_incl, kNumberWidth);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  AOut << line << "\n";
  if (auto children = APosition.find("children"); children != APosition.end())
    for (const auto& child : *children) print_position(child, ASide, ADepth + 1, AOut);
}

const char* kind_of(int64_t ASaleType) {
  switch (ASaleType) {
    case stOrder:
    case -2: return "order";
    case stBill: return "bill";
    case stTemplate: return "template";
    default: return "document";
  }
}

}  // namespace

void PrintDocument(const TOrderedJson& ADocument, std::ostream& AOut) {
  const TOrderedJson& header = ADocument["header"];
  const TOrderedJson& positions = ADocument["positions"];
  const bool ordered = number(header, "saletotalin") != 0 || number(header, "saletotalinincl") != 0;
  // The view shows the ordered side when anything is ordered, else the offered one.
  const TDocumentSide& side = ordered ? kOrderedSide : kOfferedSide;
  const int64_t sale_type = header["saletype"].is_number_integer() ? header["saletype"].get<int64_t>() : 0;
  const std::string number_text = text(header, "salesnumber");
  const std::string title = text(header, "title");
  AOut << kind_of(sale_type) << (number_text.empty() ? "" : " " + number_text)
       << (title.empty() ? "" : " \"" + title + "\"") << " (id " << header.value("id", TOrderedJson(0)).dump() << ", "
       << side.Caption << " quantities)\n";
  const std::string rule(kPosWidth + kTextWidth + 9 + 3 * kNumberWidth, '-');
  AOut << fit("Pos", kPosWidth) << fit("Description", kTextWidth) << right("Amount", 9)
       << right("Unit price", kNumberWidth) << right("Total excl.", kNumberWidth) << right("Total incl.", kNumberWidth)
       << "\n"
       << rule << "\n";
  for (const auto& position : positions) print_position(position, side, 0, AOut);
  AOut << rule << "\n";
  const int label = kPosWidth + kTextWidth + 9 + kNumberWidth;
  AOut << fit("Total", label) << right(money(number(header, side.HeaderTotal)), kNumberWidth)
       << right(money(number(header, side.HeaderTotalIncl)), kNumberWidth) << "\n";
  // The VAT per rate, highest rate first: the VAT totals the calculation keeps at the top of the tree.
  std::vector<const TOrderedJson*> rates;
  for (const auto& position : positions)
    if (position["articletype"].is_number_integer() && position["articletype"].get<int64_t>() == optVirtualVATTotal)
      rates.push_back(&position);
  std::stable_sort(rates.begin(), rates.end(), [](const TOrderedJson* A, const TOrderedJson* B) {
    return number(*A, "taxrate") > number(*B, "taxrate");
  });
  for (const TOrderedJson* rate : rates) {
    const TOrderedJson& position = *rate;
    const std::string caption = text(position, "descr").empty() ? "no rate" : text(position, "descr");
    AOut << fit("  VAT " + caption + " of " + money(number(position, side.Total)), label)
         << right(money(number(position, side.Tax)), kNumberWidth) << "\n";
  }
  AOut << fit("  VAT", label) << right(money(number(header, side.HeaderVAT)), kNumberWidth) << "\n";
}

int RunShow(const THostOptions& AOptions, int64_t AID, bool AJson, std::ostream& AOut, std::ostream& AErr) {
  auto host = OpenHost(AOptions, db::TOpenMode::ReadOnly);
  switch (FindStoredDocument(*host, AID)) {
    case TStoredDocument::Missing: AErr << "qxhost: there is no sales document with id " << AID << "\n"; return 1;
    case TStoredDocument::Placeholder:
      AErr << "qxhost: id " << AID
           << " is a document still being created (a header without positions, never saved), not an order"
              " (qxhost check --repair removes it once it is a day old)\n";
      return 1;
    case TStoredDocument::Document: break;
  }
  // Found before the module loads the tree, which leaves out what it cannot hang in.
  const std::vector<TCutOffPosition> cut_off = CutOffPositions(*host, AID);
  const std::string dir = ModulesDirOf(AOptions);
  StartModules(*host, dir);
  int rc = 0;
  {
    TSalesModuleAccess module(*host, dir);
    IntfPtr<IZOKSalesItem> instance = module.NewInstance();
    if (!instance->Do_Load(AID)) {
      AErr << "qxhost: there is no sales document with id " << AID << "\n";
      rc = 1;
    } else {
      const TOrderedJson document = DocumentToJson(*host, *instance);
      if (AJson)
        AOut << document.dump(2) << "\n";
      else
        PrintDocument(document, AOut);
    }
  }
  host->Plugins().Shutdown();
  if (rc == 0 && !cut_off.empty()) {
    AOut.flush();
    for (const TCutOffPosition& position : cut_off)
      AErr << "qxhost: document " << AID << " is damaged: position " << position.ID
           << (position.Title.empty() ? "" : " \"" + position.Title + "\"") << " is not shown: " << position.Reason
           << (position.Below > 0 ? " (and " + std::to_string(position.Below) +
                                        (position.Below == 1 ? " position" : " positions") + " below it)"
                                  : "")
           << "\n";
    AErr << "qxhost: the document is shown without them; qxhost check " << AID << " lists the damage\n";
    rc = 1;
  }
  return rc;
}

}  // namespace qx::app
