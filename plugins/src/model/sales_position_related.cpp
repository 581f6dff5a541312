// Related positions ("relatedpositionuids"): virtual sub-totals summing the positions they name,
// article options writing their selected fields into them, and the UIDs kept right over a copy.

#include <algorithm>
#include <string>

#include "host/text.h"
#include "model/sales_item.h"
#include "model/sales_position_item.h"

namespace qx {

namespace sf = sales_fields;

namespace {

// Compares whole lines, so a list holding only "pricesale" does not select "price".
bool lists_field(const std::string& ALines, std::string_view AField) {
  for (const std::string& line : TSalesStringList::SplitLines(ALines))
    if (SameText(line, AField)) return true;
  return false;
}

// The walk starts at the owner, so a position is not below itself, and one taken out of the tree
// runs into a null owner and gives false.
bool is_below(TSalesPositionItem* APosition, TCustomPersistentObject* ARoot) {
  for (TCustomPersistentObject* owner = APosition->Owner(); owner; owner = owner->Owner())
    if (owner == ARoot) return true;
  return false;
}

// One counter per thread: a bump on one thread leaves the candidate lists used on another as they
// are.
uint64_t& related_epoch() {
  thread_local __attribute__((tls_model("initial-exec"))) uint64_t epoch = 1;
  return epoch;
}

}  // namespace

bool TSalesPositionItem::HasRelatedPositions() {
  TRecordFieldValue* uids = Field(sf::kRelatedPositionUIDs);
  return !uids->AsVariant().IsClear() && !uids->AsString().empty();
}

// The relation runs one way, from the position that holds the list to the positions it names. The
// list is searched as one text, not line by line as FindRelatedTargets does it.
bool TSalesPositionItem::IsRelatedTo(TSalesPositionItem* APosition) {
  if (!APosition || !HasRelatedPositions()) return false;
  // An object without a global record UID is related to nothing.
  const std::string uid = APosition->GlobalRecordUID();
  // The test for an empty UID is needed because find() locates an empty string in any text, at
  // offset 0.
  return !uid.empty() && Field(sf::kRelatedPositionUIDs)->AsString().find(uid) != std::string::npos;
}

// Translates the UIDs listed in AItem and below it from the source objects to their copies, which
// are looked up under this object by their source UID. It must run before
// ClearSourceAssignedReleatedUIDs, which empties the field it searches by. A second run would look
// up the new UIDs as source UIDs and drop those it does not find.
void TSalesPositionItem::FixupSourceAssignedReleatedUIDs(TSalesPositionItem* AItem) {
  if (!AItem) return;
  auto fix = [this](TSalesPositionItem* APosition) {
    if (!APosition->HasRelatedPositions()) return;
    LoadingBracket loading(APosition);
    std::vector<std::string> lines =
        TSalesStringList::SplitLines(APosition->Field(sf::kRelatedPositionUIDs)->AsString());
    const std::string own_source = Field(sf::kSourceAssignedGlobalRecordUID)->AsString();
    // Backwards, so that erasing a line does not shift the ones still to be visited.
    for (size_t i = lines.size(); i-- > 0;) {
      TSalesPositionItem* target = nullptr;
      // Empty lines are dropped as well; skipping them here also keeps an empty own_source from
      // matching.
      if (!lines[i].empty()) {
        if (lines[i] == own_source)
          target = this;
        else
          target = AsSalesPosition(GetChildByFieldName(sf::kSourceAssignedGlobalRecordUID.Name(), Variant(lines[i])));
      }
      if (target)
        lines[i] = target->GlobalRecordUID();
      else
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // When no line found its copy the text ends up empty, and HasRelatedPositions is false from
    // then on.
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    APosition->Field(sf::kRelatedPositionUIDs)->SetAsString(text);
  };
  fix(AItem);
  ForEachDescendant(AItem, fix);
}

void TSalesPositionItem::ClearSourceAssignedReleatedUIDs(TSalesPositionItem* AItem) {
  if (!AItem) return;
  auto clear = [](TSalesPositionItem* APosition) {
    LoadingBracket loading(APosition);
    APosition->Field(sf::kSourceAssignedGlobalRecordUID)->SetAsString({});
  };
  clear(AItem);
  ForEachDescendant(AItem, clear);
}

// Makes the kept candidate lists of all roots on this thread stale at once, without touching a
// tree; each is rebuilt when it is next asked for.
void TSalesPositionItem::RelatedStructureChanged() { ++related_epoch(); }

// Returns the kept list itself, which the next rebuild clears and refills. A caller that writes
// fields or recalculates while looping has to loop over a copy.
const std::vector<TSalesPositionItem*>& TSalesPositionItem::RelatedPositionCandidates() {
  if (FRelatedCandidatesEpoch != related_epoch()) {
    FRelatedCandidates.clear();
    ForEachDescendant(this, [this](TSalesPositionItem* APosition) {
      if (APosition->HasRelatedPositions()) FRelatedCandidates.push_back(APosition);
    });
    FRelatedCandidatesEpoch = related_epoch();
  }
  return FRelatedCandidates;
}

// AList is created at the first match only, so it stays null when nothing relates to APosition. A
// list passed in is added to, and its earlier entries count for the result.
bool TSalesPositionItem::CollectRelatedPositions(TSalesPositionItem* APosition,
                                                 std::unique_ptr<TSalesPositionItemList>& AList) {
  auto take = [&](TSalesPositionItem* ADescendant) {
    if (!ADescendant->IsRelatedTo(APosition)) return;
    if (!AList) AList = std::make_unique<TSalesPositionItemList>(false);
    AList->Add(ADescendant);
  };
  if (AsSalesPosition(Owner())) {
    ForEachDescendant(this, take);
  } else {
    // A root keeps the positions that relate to any others; a position that left the tree since is
    // skipped.
    const std::vector<TSalesPositionItem*> candidates = RelatedPositionCandidates();
    for (TSalesPositionItem* candidate : candidates)
      if (is_below(candidate, this)) take(candidate);
  }
  return AList && AList->Count() > 0;
}

// The result runs parallel to the lines of the list: "{A}", "", "{B}" gives three slots with the
// middle one null. Slots of UIDs not found stay null too, so callers must test each entry. The
// root itself is not searched.
std::vector<TSalesPositionItem*> TSalesPositionItem::FindRelatedTargets() {
  const std::vector<std::string> lines = TSalesStringList::SplitLines(Field(sf::kRelatedPositionUIDs)->AsString());
  std::vector<TSalesPositionItem*> targets(lines.size(), nullptr);
  size_t open = 0;
  for (const std::string& line : lines)
    if (!line.empty()) ++open;
  if (open == 0) return targets;
  std::vector<TSalesPositionItem*> stack;
  TSalesPositionItem* root = RootPosition();
  // Children are pushed last to first, so the stack yields them in document order and the first
  // position with a given UID wins.
  for (int32_t i = root->ChildCount() - 1; i >= 0; --i)
    if (TSalesPositionItem* child = AsSalesPosition(root->GetChild(i))) stack.push_back(child);
  // open counts the lines still without a target; the search ends as soon as it reaches zero.
  while (!stack.empty() && open > 0) {
    TSalesPositionItem* position = stack.back();
    stack.pop_back();
    const std::string uid = position->GlobalRecordUID();
    if (!uid.empty())
      for (size_t l = 0; l < lines.size(); ++l)
        if (!targets[l] && lines[l] == uid) {
          targets[l] = position;
          --open;
        }
    for (int32_t i = position->ChildCount() - 1; i >= 0; --i)
      if (TSalesPositionItem* child = AsSalesPosition(position->GetChild(i))) stack.push_back(child);
  }
  return targets;
}

// A position that lists itself is left out, since its own recalculation is what leads here.
void TSalesPositionItem::ReCalcRelatedArticles(TSalesPositionItem* ASalesPosition) {
  std::unique_ptr<TSalesPositionItemList> related;
  if (!CollectRelatedPositions(ASalesPosition, related)) return;
  for (TSalesPositionItem* position : *related)
    if (position != ASalesPosition) position->ApplyRelatedChange();
}

void TSalesPositionItem::ApplyRelatedChange() {
  if (PositionType() == optArticleOption)
    ApplyArticleOption();
  else if (SalesPositionModes().Contains(spmVirtualTotalFromRelated))
    ReCalcSubTotal();
}

// Writes the selected fields of this option into each position it names, or null into them when
// the option is not ordered, so that an earlier value does not linger.
void TSalesPositionItem::ApplyArticleOption() {
  TCalculationLock lock(this);
  const std::vector<std::string> fields = TSalesStringList::SplitLines(Field(sf::kSelectedPosFields)->AsString());
  const bool selected = Field(sf::kAmountOrder)->AsFloat() > 0;
  const bool to_childs = HasSetting(opsApplyOptionToChilds);
  for (TSalesPositionItem* target : FindRelatedTargets()) {
    if (!target || target == this) continue;
    // While this count is raised, MirrorToRelatedPositions of the target returns at once.
    // Otherwise the null written by an unselected option could come back and wipe the option's own
    // value.
    TCountGuard guard(target->FReleatedValueUpdateCount);
    for (const std::string& name : fields) {
      if (name.empty()) continue;
      const TFieldNameID field = TFieldNameTable::Intern(name);
      const Variant value = selected ? Field(field)->AsVariant() : Variant::Null();
      target->Field(field)->SetAsVariant(value);
      if (!to_childs) continue;
      // The positions are gathered before the first write, so the walk does not depend on what the
      // writes set off. An option placed below its own target keeps its values.
      std::vector<TSalesPositionItem*> below;
      ForEachDescendant(target, [&](TSalesPositionItem* APosition) {
        if (APosition != this) below.push_back(APosition);
      });
      for (TSalesPositionItem* position : below) {
        TCountGuard below_guard(position->FReleatedValueUpdateCount);
        position->Field(field)->SetAsVariant(value);
      }
    }
  }
}

// The way back from ApplyArticleOption: a value changed on a position goes into the positions that
// name it and list that field.
void TSalesPositionItem::MirrorToRelatedPositions(TRecordFieldValue* AField) {
  if (FReleatedValueUpdateCount != 0) return;
  TSalesPositionItem* root = RootPosition();
  if (root->RelatedPositionCandidates().empty()) return;
  // Writing into an option may make it apply itself to this position again; the raised count ends
  // that round here.
  TCountGuard guard(FReleatedValueUpdateCount);
  const std::vector<TSalesPositionItem*> candidates = root->RelatedPositionCandidates();
  const TFieldNameID field = AField->FieldNameID();
  // Copied before the loop, so every related position gets the same value even if a write changes
  // AField.
  const Variant value = AField->AsVariant();
  for (TSalesPositionItem* related : candidates) {
    if (related == this || !is_below(related, root) || !related->IsRelatedTo(this)) continue;
    if (!lists_field(related->Field(sf::kSelectedPosFields)->AsString(), TFieldNameTable::Name(field))) continue;
    related->Field(field)->SetAsVariant(value);
  }
}

}  // namespace qx
