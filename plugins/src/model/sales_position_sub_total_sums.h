#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/sales_position_child_sums.h"
#include "model/sales_types.h"

namespace qx {

class TSalesPositionItem;

// What a position keeps of the sub-totals and discounts among its children (modes with
// spmSubTotalPrices, the entries) between its sub-total passes, so that a change of one child
// costs the sums it changes, not a walk over every range again.
//
// The children between two entries form a block; each block keeps the exact sums of its
// positions (summed from its last position to its first, as the backward walk of a sub-total
// meets them). An entry's sum is composed of the blocks of its range and the contributions of the
// entries in it, in the order the walk meets them: so the VAT rates come in the same order, and
// the exact sums give the values of the walk to the bit. A changed child marks only its block; an
// entry whose blocks, whose input entries' contributions (an entry notes when its renewal changed
// what it adds) and whose own values are as at its last renewal is not renewed (nor written). Virtual sub-totals
// (related positions anywhere) are renewed every time.
//
// The entries and blocks are kept while the container's children list is unchanged (its change
// count) and no child became or stopped being an entry or changed its kind of entry; any of these
// rebuilds them, and a full recalculation starts afresh (Invalidate).
class TSalesPositionSubTotalSums {
 public:
  // Renews AContainer's sub-totals and discounts in their order, each as its ReCalcSubTotal would.
  // Runs under the container's calculation lock from its sub-total pass.
  void ReCalc(TSalesPositionItem& AContainer);
  // A value of AChild, one of the container's children, changed (or a VAT total below it did).
  void NoteChanged(TSalesPositionItem& AChild);
  void Invalidate() { FValid = false; }

 private:
  struct TBlock {
    TPackedPositionSums Sums;
    // The renewal count when the sums were last made.
    uint64_t Stamp = 0;
    bool Dirty = true;
  };
  struct TEntry {
    TSalesPositionItem* Item = nullptr;
    int32_t Index = 0;
    // The entry of the running sub-total before this one; -1: none.
    int32_t Previous = -1;
    uint32_t Modes = 0;
    // What its last renewal read and left; valid while Renewed.
    bool Renewed = false;
    // A change of the entry or below it was noted since.
    bool Noted = false;
    uint64_t Stamp = 0;
    uint64_t Changes = 0;
    int32_t Count = 0;
    int32_t Positions = 0;
    uint64_t ChildListChanges = 0;
    int32_t Decimals = 0;
    TVATCalcMode VATMode = vcmVATExclIsBase;
    // When what it adds to the entries after it last changed (never for a virtual sub-total,
    // which adds nothing to them).
    uint64_t OutputStamp = 0;
  };

  void Rebuild(TSalesPositionItem& AContainer);
  // Takes in the noted changes; false when one changed the entries (a rebuild is due).
  bool TakeNoted(TSalesPositionItem& AContainer);
  // The entry at the container's child index, or -1.
  int32_t EntryAt(int32_t AIndex) const;
  // Sums the block afresh as S (a sub-total or discount that is not virtual) sums positions.
  void RenewBlock(TSalesPositionItem& S, TSalesPositionItem& AContainer, int32_t ABlock);
  // Renews the entry, or leaves it as it is when nothing it reads changed; false when it cannot be
  // composed from the kept sums (a sum left the exact domain).
  bool Renew(TSalesPositionItem& AContainer, int32_t AEntry);

  bool FValid = false;
  bool FBusy = false;
  uint64_t FListChanges = 0;
  uint64_t FStamp = 0;
  std::vector<TEntry> FEntries;
  // Block b holds the children before entry b (after entry b - 1); the last one those after the
  // last entry.
  std::vector<TBlock> FBlocks;
  std::vector<TSalesPositionItem*> FNoted;
  // The entry being renewed: what it writes into itself and its VAT totals is not a change to note.
  TSalesPositionItem* FRenewing = nullptr;
  // Room reused from one entry to the next, one per depth of passes on the thread (a renewal may
  // set off the pass of another position): the parts of one position, a block's sums before they
  // are packed, the inputs of the entry being renewed, where each input entry's parts end, and
  // what the entry added before its renewal.
  struct TRoom {
    std::vector<TSumPart> Scratch;
    TExactPositionSums BlockSums;
    std::vector<TSumPart> Inputs;
    std::vector<TSumPart> Output;
    std::vector<size_t> InputEnds;
  };
  // Set for the length of a pass.
  TRoom* FRoom = nullptr;
};

}  // namespace qx
