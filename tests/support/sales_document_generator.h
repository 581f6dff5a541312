#pragma once

// Test-only: random sales documents described as data, and two ways to build one: field by field
// through the normal change reactions, or under calculation locks followed by one full
// recalculation.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/sales_item.h"
#include "model/sales_position_collection.h"
#include "model/sales_position_item.h"

namespace qx::test {

// One position to build: its type, settings, the values entered (in entry order), and children.
struct TPositionPlan {
  TOrderPartType Type = optArticel;
  TOrderPartSettings Settings;
  std::vector<std::pair<std::string, Variant>> Values;
  std::vector<TPositionPlan> Childs;
};

// A document to build: header values (entered before the positions) and its top-level positions.
struct TDocumentPlan {
  std::vector<std::pair<std::string, Variant>> Header;
  std::vector<TPositionPlan> Positions;
};

struct TGeneratorOptions {
  int32_t Positions = 40;  // about this many positions in all
  int32_t MaxDepth = 3;    // group nesting
  std::vector<int64_t> VATRateIDs = {1, 2};
  bool InclusiveBase = false;
  bool Options = true;  // article options and virtual sub-totals (related positions)
  double GroupShare = 0.12, SubTotalShare = 0.08, DiscountShare = 0.05;
};

// Builds a random document from a seed. Related positions (virtual sub-totals, article options)
// name the global record UIDs the generator gives every position ("globalrecuid").
class TSalesDocumentGenerator {
 public:
  TSalesDocumentGenerator(uint32_t ASeed, TGeneratorOptions AOptions) : FRandom(ASeed), FOptions(std::move(AOptions)) {}

  TDocumentPlan Generate() {
    TDocumentPlan doc;
    doc.Header.push_back({"ustcalctype", Variant(FOptions.InclusiveBase ? 1 : 0)});
    FLeft = FOptions.Positions;
    while (FLeft > 0) doc.Positions.push_back(Next(0));
    if (FOptions.Options) AddRelations(doc);
    return doc;
  }

 private:
  double Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(FRandom); }
  int32_t Int(int32_t ALow, int32_t AHigh) { return std::uniform_int_distribution<int32_t>(ALow, AHigh)(FRandom); }
  // A price with cents, 0.01 to 999.99.
  double Price() { return Int(1, 99999) / 100.0; }
  // GUID text, as a calc document's "globalrecuid" must be: "{00000001-0000-4000-8000-000000000000}".
  std::string NextUID() {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-000000000000}", static_cast<unsigned>(++FUID));
    return text;
  }

  TPositionPlan Article() {
    TPositionPlan p;
    p.Type = optArticel;
    p.Values.push_back({"globalrecuid", Variant(NextUID())});
    p.Values.push_back(
        {"taxrateid", Variant(static_cast<long long>(FOptions.VATRateIDs[Int(0, FOptions.VATRateIDs.size() - 1)]))});
    if (Uniform() < 0.1) p.Settings.Include(opsSumVATOnly);
    if (Uniform() < 0.1) p.Settings.Include(opsExcludeFromOfferSum);
    const double amount = Int(1, 20) / (Uniform() < 0.3 ? 4.0 : 1.0);
    p.Values.push_back({"amount", Variant(amount)});
    p.Values.push_back({"amountfactor", Variant(Uniform() < 0.2 ? 1.5 : 1.0)});
    p.Values.push_back({"amountorder", Variant(Uniform() < 0.2 ? 0.0 : amount)});
    p.Values.push_back({"amountfactororder", Variant(1.0)});
    p.Values.push_back({FOptions.InclusiveBase ? "pricebuyincl" : "pricebuy", Variant(Price() / 2)});
    p.Values.push_back({FOptions.InclusiveBase ? "priceincl" : "price", Variant(Price())});
    p.Values.push_back({"weight", Variant(Int(0, 500) / 100.0)});
    return p;
  }

  TPositionPlan Next(int32_t ADepth) {
    --FLeft;
    const double pick = Uniform();
    TPositionPlan p;
    if (ADepth < FOptions.MaxDepth && pick < FOptions.GroupShare) {
      p.Type = optOrganisationalGroup;
      p.Values.push_back({"globalrecuid", Variant(NextUID())});
      const int32_t count = Int(1, 8);
      for (int32_t i = 0; i < count && FLeft > 0; ++i) p.Childs.push_back(Next(ADepth + 1));
      return p;
    }
    if (pick < FOptions.GroupShare + FOptions.SubTotalShare) {
      p.Type = optSubTotal;
      p.Values.push_back({"globalrecuid", Variant(NextUID())});
      return p;
    }
    if (pick < FOptions.GroupShare + FOptions.SubTotalShare + FOptions.DiscountShare) {
      p.Type = optDiscount;
      p.Values.push_back({"globalrecuid", Variant(NextUID())});
      if (Uniform() < 0.3) p.Settings.Include(opsReleateToLastSubTotal);
      const double percent = -Int(1, 30);
      p.Values.push_back({"amount", Variant(percent)});
      p.Values.push_back({"amountorder", Variant(percent)});
      return p;
    }
    if (pick < 0.3) {
      TPositionPlan shipping = Article();
      shipping.Type = Uniform() < 0.5 ? optShippingCoast : optPaymentFee;
      return shipping;
    }
    if (ADepth < FOptions.MaxDepth && pick < 0.36) {
      // An article selling the sum of its children.
      p = Article();
      p.Settings.Include(opsSellChildPrices);
      const int32_t count = Int(1, 3);
      for (int32_t i = 0; i < count && FLeft > 0; ++i, --FLeft) p.Childs.push_back(Article());
      return p;
    }
    return Article();
  }

  // Walks every position plan with its UID.
  void Collect(std::vector<TPositionPlan>& AList, std::vector<TPositionPlan*>& AAll) {
    for (TPositionPlan& p : AList) {
      AAll.push_back(&p);
      Collect(p.Childs, AAll);
    }
  }
  static std::string UIDOf(const TPositionPlan& P) {
    for (const auto& [name, value] : P.Values)
      if (name == "globalrecuid") return VarToStr(value);
    return {};
  }

  void AddRelations(TDocumentPlan& ADoc) {
    std::vector<TPositionPlan*> all;
    Collect(ADoc.Positions, all);
    std::vector<TPositionPlan*> articles;
    for (TPositionPlan* p : all)
      if (p->Type == optArticel && !p->Settings.Contains(opsSellChildPrices)) articles.push_back(p);
    if (articles.size() < 2) return;
    for (TPositionPlan* p : all) {
      if (p->Type == optSubTotal && Uniform() < 0.4) {
        // A virtual sub-total of two or three positions anywhere in the document.
        p->Settings.Include(opsSubTotalVirtualSum);
        std::string uids;
        for (int32_t i = Int(2, 3); i > 0; --i)
          uids += (uids.empty() ? "" : "\n") + UIDOf(*articles[Int(0, articles.size() - 1)]);
        p->Values.push_back({"relatedpositionuids", Variant(uids)});
      }
    }
    // Article options: a top-level option giving an article its weight. Added once all are made:
    // `articles` points into the top-level list, which an append may move.
    std::vector<TPositionPlan> options;
    for (int32_t i = Int(0, 2); i > 0; --i) {
      TPositionPlan option;
      option.Type = optArticleOption;
      option.Values.push_back({"globalrecuid", Variant(NextUID())});
      option.Values.push_back({"taxrateid", Variant(static_cast<long long>(FOptions.VATRateIDs[0]))});
      option.Values.push_back({"amount", Variant(1.0)});
      option.Values.push_back({"amountfactor", Variant(1.0)});
      option.Values.push_back({"amountorder", Variant(Uniform() < 0.8 ? 1.0 : 0.0)});
      option.Values.push_back({"amountfactororder", Variant(1.0)});
      option.Values.push_back({FOptions.InclusiveBase ? "priceincl" : "price", Variant(Price() / 10)});
      option.Values.push_back({"weight", Variant(Int(1, 300) / 100.0)});
      option.Values.push_back({"selectedposfields", Variant(std::string("weight"))});
      option.Values.push_back({"relatedpositionuids", Variant(UIDOf(*articles[Int(0, articles.size() - 1)]))});
      options.push_back(std::move(option));
    }
    for (TPositionPlan& option : options) ADoc.Positions.push_back(std::move(option));
  }

  std::mt19937 FRandom;
  TGeneratorOptions FOptions;
  int32_t FLeft = 0;
  int32_t FUID = 0;
};

// Builds the document through the normal reactions: every position is added as an order part
// (its type and settings inside the part's update bracket, which recalculates it once), then its
// values are entered one at a time; related UIDs come last, once every position exists.
inline void BuildByEditing(TSalesItem* AOrder, const TDocumentPlan& APlan) {
  for (const auto& [name, value] : APlan.Header) AOrder->GetValueByName(name)->SetAsVariant(value);
  std::vector<std::pair<TSalesPositionItem*, const TPositionPlan*>> related;
  std::function<void(TCustomPersistentObject*, const TPositionPlan&)> build = [&](TCustomPersistentObject* AParent,
                                                                                  const TPositionPlan& APlan) {
    TSalesPositionItem* p = TSalesPositionItem::Create(AParent, nullptr, -1);
    IOrderPart* part = p->AsOrderPart();
    part->Do_BeginUpdate();
    part->Set_OrderPartType(APlan.Type);
    part->Set_OrderPartSettings(APlan.Settings);
    part->Do_EndUpdate();
    for (const auto& [name, value] : APlan.Values)
      if (name != "relatedpositionuids") p->GetValueByName(name)->SetAsVariant(value);
    for (const TPositionPlan& child : APlan.Childs) build(p, child);
    related.emplace_back(p, &APlan);
  };
  for (const TPositionPlan& plan : APlan.Positions) build(AOrder->Positions(), plan);
  for (auto& [position, plan] : related)
    for (const auto& [name, value] : plan->Values)
      if (name == "relatedpositionuids") position->GetValueByName(name)->SetAsVariant(value);
}

// Builds the same document with every position calculation-locked while its values are entered
// (so no recalculation runs), then recalculates it once in full (FullReCalcWithParents).
inline void BuildLockedThenRecalculate(TSalesItem* AOrder, const TDocumentPlan& APlan) {
  std::vector<TSalesPositionItem*> locked;
  AOrder->LockCalculation(false);
  for (const auto& [name, value] : APlan.Header) AOrder->GetValueByName(name)->SetAsVariant(value);
  std::function<void(TCustomPersistentObject*, const TPositionPlan&)> build = [&](TCustomPersistentObject* AParent,
                                                                                  const TPositionPlan& APlan) {
    TSalesPositionItem* p = TSalesPositionItem::Create(AParent, nullptr, -1);
    p->LockCalculation(false);
    locked.push_back(p);
    p->SetPositionType(APlan.Type);
    p->SetOrderPartSettings(APlan.Settings);
    for (const auto& [name, value] : APlan.Values) {
      p->GetValueByName(name)->SetAsVariant(value);
      // The sale unit price is entered with the offer price (as taking over an order part does).
      if (name == "price") p->GetValueByName("pricesale")->SetAsVariant(value);
      if (name == "priceincl") p->GetValueByName("pricesaleincl")->SetAsVariant(value);
    }
    for (const TPositionPlan& child : APlan.Childs) build(p, child);
  };
  TSalesPositionCollection* root = AOrder->Positions();
  root->LockCalculation(false);
  for (const TPositionPlan& plan : APlan.Positions) build(root, plan);
  for (auto it = locked.rbegin(); it != locked.rend(); ++it) {
    (*it)->SetCalculationPending(false);
    (*it)->UnLockCalculation(false, false);
  }
  root->SetCalculationPending(false);
  root->UnLockCalculation(false, false);
  AOrder->UnLockCalculation(false, false);
  root->FullReCalcWithParents();
  AOrder->PositionsReCalculated();
}

}  // namespace qx::test
