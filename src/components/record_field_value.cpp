/*
 * Keeps an object's named field values in fixed blocks of 16 and finds them by name. FindOrAdd
 * puts a new value at the next position; small sets are scanned, larger ones go through a hash
 * index with linear probing that maps names to positions. Removal leaves a dead position behind,
 * so storage position and enumeration index can differ, which IndexOf and At make up for. A value
 * that is set reports through Changed to its owner, which it finds in the header of its block.
 */
#include "components/record_field_value.h"

#include <new>

#include "components/custom_db_persistent_object.h"
#include "host/exceptions.h"

namespace qx {

static_assert(sizeof(TRecordFieldValue) == 24, "a field value stays 24 bytes");

void TRecordFieldValue::Changed() {
  TCustomDBPersistentObject* owner = Owner();
  // Set before DoValueChanged runs, so code called from there already sees IsChanged() as true.
  // While the owner is loading, the call still happens without the flag.
  if (!owner->IsLoading()) FValueFlags |= kChangedBit;
  owner->DoValueChanged(owner, this);
}

void TRecordFieldValue::SetAsDateTime(TDateTime AValue) {
  if (!(AValue > MinDateTime))
    SetAsVariant(Variant::Null());
  else
    SetAsVariant(Variant(AValue));
}

namespace {
constexpr int32_t kLinearLimit = 8;     // up to this many values, look-ups scan
constexpr int32_t kMaxValues = 0xFFFE;  // positions are kept as 16-bit numbers in the index
}  // namespace

TRecordFieldValue* TRecordData::Find(TFieldNameID AFieldName) const {
  // Removed values carry kNoFieldName, so without this test the scan could return a dead slot.
  if (AFieldName == kNoFieldName) return nullptr;
  if (!FIndex) {
    for (int32_t i = 0; i < FCount; ++i) {
      TRecordFieldValue& v = Slot(i);
      if (v.FFieldName == AFieldName) return &v;
    }
    return nullptr;
  }
  // Steps on from the hashed place until the name or a free entry (0) turns up. Unknown names end
  // the loop because at least a quarter of the index stays free.
  for (uint32_t i = HashOf(AFieldName) & FIndexMask;; i = (i + 1) & FIndexMask) {
    uint16_t entry = FIndex[i];
    if (entry == 0) return nullptr;
    TRecordFieldValue& v = Slot(entry - 1);
    if (v.FFieldName == AFieldName) return &v;
  }
}

TRecordFieldValue* TRecordData::FindOrAdd(TFieldNameID AFieldName) {
  if (TRecordFieldValue* v = Find(AFieldName)) return v;
  if (FCount >= kMaxValues) throw EListError("too many field values in one object");
  if (FCount == static_cast<int32_t>(FBlocks.size()) * kBlockSize) Reserve(FCount + 1);
  int32_t position = FCount;
  TBlock* block = FBlocks[static_cast<size_t>(position / kBlockSize)];
  auto slot = static_cast<uint16_t>(position % kBlockSize);
  auto* value = new (&block->Items()[slot]) TRecordFieldValue(AFieldName, slot);
  ++FCount;
  if (FIndex) {
    // With 32 entries the 25th value gives 100 > 96 and doubles the index to 64. FCount already
    // includes the new value, so Rehash enters it without a separate insert.
    if (static_cast<uint32_t>(FCount) * 4 > (FIndexMask + 1) * 3)
      Rehash((FIndexMask + 1) * 2);
    else
      IndexInsert(position, AFieldName);
  } else if (FCount > kLinearLimit) {
    Rehash(32);
  }
  return value;
}

void TRecordData::Reserve(int32_t ACount) {
  if (ACount > kMaxValues) ACount = kMaxValues;
  size_t blocks = static_cast<size_t>((ACount + kBlockSize - 1) / kBlockSize);
  if (blocks > FBlocks.size()) {
    // The missing blocks in one allocation.
    const size_t run = blocks - FBlocks.size();
    auto* first = static_cast<TBlock*>(::operator new(run * sizeof(TBlock)));
    FBlocks.reserve(blocks);
    for (size_t i = 0; i < run; ++i) {
      first[i].Owner = FOwner;
      first[i].Run = i == 0 ? static_cast<int32_t>(run) : 0;
      FBlocks.push_back(&first[i]);
    }
  }
  // Without an index FIndexMask + 1 is 1, so a count above eight gets one up front. For 30 values,
  // 120 > 96 rules out 32 entries and 64 is chosen.
  if (ACount > kLinearLimit && static_cast<uint32_t>(ACount) * 4 > (FIndexMask + 1) * 3) {
    uint32_t capacity = 32;
    while (static_cast<uint32_t>(ACount) * 4 > capacity * 3) capacity *= 2;
    Rehash(capacity);
  }
}

void TRecordData::IndexInsert(int32_t APosition, TFieldNameID AFieldName) {
  uint32_t i = HashOf(AFieldName) & FIndexMask;
  while (FIndex[i] != 0) i = (i + 1) & FIndexMask;
  FIndex[i] = static_cast<uint16_t>(APosition + 1);
}

void TRecordData::Rehash(uint32_t ACapacity) {
  while (static_cast<uint32_t>(Count()) * 4 > ACapacity * 3) ACapacity *= 2;
  FIndex = std::make_unique<uint16_t[]>(ACapacity);  // zeroed
  FIndexMask = ACapacity - 1;
  for (int32_t i = 0; i < FCount; ++i) {
    TRecordFieldValue& v = Slot(i);
    if (v.FFieldName != kNoFieldName) IndexInsert(i, v.FFieldName);
  }
}

bool TRecordData::Remove(TFieldNameID AFieldName) {
  TRecordFieldValue* v = Find(AFieldName);
  if (!v) return false;
  // The slot stays constructed and its position used, so other values keep their addresses;
  // defining the name again puts it at the end.
  v->FFieldName = kNoFieldName;
  v->FValue = Variant();
  v->FValueFlags = 0;
  ++FDead;
  // Just zeroing the entry would cut the probe chain of names stored past it, so the index is
  // rebuilt.
  if (FIndex) Rehash(FIndexMask + 1);
  return true;
}

void TRecordData::Clear() {
  for (int32_t i = 0; i < FCount; ++i) Slot(i).~TRecordFieldValue();
  // The blocks of a run follow each other in FBlocks; freeing the first frees them all.
  for (size_t i = 0; i < FBlocks.size();) {
    // Read before the block is freed. Runs of 3 and 1 blocks hold Run values 3, 0, 0, 1, so i goes
    // 0, 3, 4.
    const auto run = static_cast<size_t>(FBlocks[i]->Run);
    ::operator delete(FBlocks[i]);
    i += run;
  }
  FBlocks.clear();
  FBlocks.shrink_to_fit();
  FIndex.reset();
  FIndexMask = 0;
  FCount = 0;
  FDead = 0;
}

int32_t TRecordData::IndexOf(TFieldNameID AFieldName) const {
  TRecordFieldValue* v = Find(AFieldName);
  if (!v) return -1;
  int32_t position = 0;
  for (size_t b = 0; b < FBlocks.size(); ++b)
    if (v >= FBlocks[b]->Items() && v < FBlocks[b]->Items() + kBlockSize) {
      position = static_cast<int32_t>(b) * kBlockSize + static_cast<int32_t>(v - FBlocks[b]->Items());
      break;
    }
  if (FDead == 0) return position;
  int32_t live = 0;
  for (int32_t i = 0; i < position; ++i)
    if (Slot(i).FFieldName != kNoFieldName) ++live;
  return live;
}

TRecordFieldValue* TRecordData::At(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return nullptr;
  if (FDead == 0) return &Slot(AIndex);
  // With position 1 removed, At(1) counts past position 0, skips 1 and returns position 2.
  for (int32_t i = 0; i < FCount; ++i) {
    TRecordFieldValue& v = Slot(i);
    if (v.FFieldName != kNoFieldName && AIndex-- == 0) return &v;
  }
  return nullptr;
}

size_t TRecordData::AllocatedBytes() const {
  return FBlocks.size() * sizeof(TBlock) + FBlocks.capacity() * sizeof(TBlock*) +
         (FIndex ? (FIndexMask + 1) * sizeof(uint16_t) : 0);
}

}  // namespace qx
