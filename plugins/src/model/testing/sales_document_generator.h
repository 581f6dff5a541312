#pragma once

// Test-only: random sales documents described as data, and two ways to build one: field by field
// through the normal change reactions, or under calculation locks followed by one full
// recalculation.

#include <cstdint>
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
struct TPositionSpec {
  TOrderPartType Type = optArticel;
  TOrderPartSettings Settings;
  std::vector<std::pair<std::string, Variant>> Values;
  std::vector<TPositionSpec> Childs;
};

// A document to build: header values (entered before the positions) and its top-level positions.
struct TDocumentSpec {
  std::vector<std::pair<std::string, Variant>> Header;
  std::vector<TPositionSpec> Positions;
};

struct TGeneratorOptions {
  int32_t Positions = 40;          // about this many positions in all
  int32_t MaxDepth = 3;            // group nesting
  std::vector<int64_t> VATRateIDs = {1, 2};
  bool InclusiveBase = false;
  bool Options = true;             // article options and virtual sub-totals (related positions)
  double GroupShare = 0.12, SubTotalShare = 0.08, DiscountShare = 0.05;
};

// Builds a random document from a seed. Related positions (virtual sub-totals, article options)
// name the global record UIDs the generator gives every position ("globalrecuid").
class TSalesDocumentGenerator {
 public:
  TSalesDocumentGenerator(uint32_t ASeed, TGeneratorOptions AOptions) : FRandom(ASeed), FOptions(std::move(AOptions)) {}

  TDocumentSpec Generate() {
    TDocumentSpec doc;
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
  std::string NextUID() { return "{" + std::to_string(++FUID) + "-GEN}"; }

  TPositionSpec Article() {
    TPositionSpec p;
    p.Type = optArticel;
    p.Values.push_back({"globalrecuid", Variant(NextUID())});
    p.Values.push_back({"taxrateid", Variant(static_cast<long long>(FOptions.VATRateIDs[Int(0, FOptions.VATRateIDs.size() - 1)]))});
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

  TPositionSpec Next(int32_t ADepth) {
    --FLeft;
    const double pick = Uniform();
    TPositionSpec p;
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
      TPositionSpec shipping = Article();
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

  // Walks every position spec with its UID.
  void Collect(std::vector<TPositionSpec>& AList, std::vector<TPositionSpec*>& AAll) {
    for (TPositionSpec& p : AList) {
      AAll.push_back(&p);
      Collect(p.Childs, AAll);
    }
  }
  static std::string UIDOf(const TPositionSpec& P) {
    for (const auto& [name, value] : P.Values)
      if (name == "globalrecuid") return VarToStr(value);
    return {};
  }

  void AddRelations(TDocumentSpec& ADoc) {
    std::vector<TPositionSpec*> all;
    Collect(ADoc.Positions, all);
    std::vector<TPositionSpec*> articles;
    for (TPositionSpec* p : all)
      if (p->Type == optArticel && !p->Settings.Contains(opsSellChildPrices)) articles.push_back(p);
    if (articles.size() < 2) return;
    for (TPositionSpec* p : all) {
      if (p->Type == optSubTotal && Uniform() < 0.4) {
        // A virtual sub-total of two or three positions anywhere in the document.
        p->Settings.Include(opsSubTotalVirtualSum);
        std::string uids;
        for (int32_t i = Int(2, 3); i > 0; --i) uids += (uids.empty() ? "" : "\n") + UIDOf(*articles[Int(0, articles.size() - 1)]);
        p->Values.push_back({"relatedpositionuids", Variant(uids)});
      }
    }
    // Article options: a top-level option giving an article its weight.
    for (int32_t i = Int(0, 2); i > 0; --i) {
      TPositionSpec option;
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
      ADoc.Positions.push_back(option);
    }
  }

  std::mt19937 FRandom;
  TGeneratorOptions FOptions;
  int32_t FLeft = 0;
  int32_t FUID = 0;
};

// Builds the document through the normal reactions: every position is added as an order part
// (its type and settings inside the part's update bracket, which recalculates it once), then its
// values are entered one at a time; related UIDs come last, once every position exists.
inline void BuildByEditing(TSalesItem* AOrder, const TDocumentSpec& ASpec) {
  for (const auto& [name, value] : ASpec.Header) AOrder->GetValueByName(name)->SetAsVariant(value);
  std::vector<std::pair<TSalesPositionItem*, const TPositionSpec*>> related;
  std::function<void(TCustomPersistentObject*, const TPositionSpec&)> build = [&](TCustomPersistentObject* AParent,
                                                                                  const TPositionSpec& ASpec) {
    TSalesPositionItem* p = TSalesPositionItem::Create(AParent, nullptr, -1);
    IOrderPart* part = p->AsOrderPart();
    part->Do_BeginUpdate();
    part->Set_OrderPartType(ASpec.Type);
    part->Set_OrderPartSettings(ASpec.Settings);
    part->Do_EndUpdate();
    for (const auto& [name, value] : ASpec.Values)
      if (name != "relatedpositionuids") p->GetValueByName(name)->SetAsVariant(value);
    for (const TPositionSpec& child : ASpec.Childs) build(p, child);
    related.emplace_back(p, &ASpec);
  };
  for (const TPositionSpec& spec : ASpec.Positions) build(AOrder->Positions(), spec);
  for (auto& [position, spec] : related)
    for (const auto& [name, value] : spec->Values)
      if (name == "relatedpositionuids") position->GetValueByName(name)->SetAsVariant(value);
}

// Builds the same document with every position calculation-locked while its values are entered
// (so no recalculation runs), then recalculates it once in full (FullReCalcWithParents).
inline void BuildLockedThenRecalculate(TSalesItem* AOrder, const TDocumentSpec& ASpec) {
  std::vector<TSalesPositionItem*> locked;
  AOrder->LockCalculation(false);
  for (const auto& [name, value] : ASpec.Header) AOrder->GetValueByName(name)->SetAsVariant(value);
  std::function<void(TCustomPersistentObject*, const TPositionSpec&)> build = [&](TCustomPersistentObject* AParent,
                                                                                  const TPositionSpec& ASpec) {
    TSalesPositionItem* p = TSalesPositionItem::Create(AParent, nullptr, -1);
    p->LockCalculation(false);
    locked.push_back(p);
    p->SetPositionType(ASpec.Type);
    p->SetOrderPartSettings(ASpec.Settings);
    for (const auto& [name, value] : ASpec.Values) {
      p->GetValueByName(name)->SetAsVariant(value);
      // The sale unit price is entered with the offer price (as taking over an order part does).
      if (name == "price") p->GetValueByName("pricesale")->SetAsVariant(value);
      if (name == "priceincl") p->GetValueByName("pricesaleincl")->SetAsVariant(value);
    }
    for (const TPositionSpec& child : ASpec.Childs) build(p, child);
  };
  TSalesPositionCollection* root = AOrder->Positions();
  root->LockCalculation(false);
  for (const TPositionSpec& spec : ASpec.Positions) build(root, spec);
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
