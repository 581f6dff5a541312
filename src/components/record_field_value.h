#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/field_name_table.h"
#include "host/datetime.h"
#include "host/recordset.h"
#include "host/variant.h"

namespace qx {

class TCustomDBPersistentObject;
class TRecordData;

enum TValueFlag : uint8_t { vfChanged, vfDiscardChangeOnModify };
using TValueFlags = TQXBitSet<TValueFlag, 2>;

// One named field value of a persistent object, with its change flags. Owned by the object's
// TRecordData; its address stays the same until the value is removed or the object cleared.
class TRecordFieldValue {
 public:
  TRecordFieldValue(const TRecordFieldValue&) = delete;
  TRecordFieldValue& operator=(const TRecordFieldValue&) = delete;

  // The object that holds the value.
  TCustomDBPersistentObject* Owner() const;
  const std::string& FieldName() const { return TFieldNameTable::Name(FFieldName); }
  TFieldNameID FieldNameID() const { return FFieldName; }
  TValueFlags ValueFlags() const { return TValueFlags::FromBits(FValueFlags); }
  bool IsChanged() const { return (FValueFlags & kChangedBit) != 0; }

  const Variant& AsVariant() const { return FValue; }
  // Nothing happens when AValue equals the current value independently of their types. Otherwise
  // the value is taken, marked vfChanged unless the owner is loading, and the owner's
  // DoValueChanged runs (the root's listeners first).
  void SetAsVariant(const Variant& AValue) {
    if (FValue.IsClear() ? AValue.IsClear() : VarSameTypeIndependedValue(FValue, AValue)) return;
    FValue = AValue;
    Changed();
  }
  void SetAsVariant(Variant&& AValue) {
    if (FValue.IsClear() ? AValue.IsClear() : VarSameTypeIndependedValue(FValue, AValue)) return;
    FValue = std::move(AValue);
    Changed();
  }
  // "" for Null.
  std::string AsString() const { return VarToStr(FValue); }
  void SetAsString(const std::string& AValue) { SetAsVariant(Variant(AValue)); }
  // 0 when not convertible.
  int32_t AsInteger() const { return static_cast<int32_t>(VarToIntDef(FValue, 0)); }
  void SetAsInteger(int32_t AValue) { SetAsVariant(Variant(AValue)); }
  int64_t AsInt64() const { return VarToIntDef(FValue, 0); }
  void SetAsInt64(int64_t AValue) { SetAsVariant(Variant(static_cast<long long>(AValue))); }
  double AsFloat() const { return VarToFloatDef(FValue, 0.0); }
  void SetAsFloat(double AValue) { SetAsVariant(Variant(AValue)); }
  // MinDateTime when not convertible.
  TDateTime AsDateTime() const { return VarToDateTimeDef(FValue, MinDateTime); }
  // A date not after MinDateTime (or not a number) stores Null.
  void SetAsDateTime(TDateTime AValue);

  void SetChanged() { FValueFlags |= kChangedBit; }
  void SetUnChanged() { FValueFlags &= static_cast<uint8_t>(~kChangedBit); }
  void DiscardChangeOnModify() { FValueFlags |= kDiscardBit; }
  void SetValueFlags(TValueFlags AFlags) { FValueFlags = static_cast<uint8_t>(AFlags.Bits()); }
  // Replaces the value without comparing it and without events or flags (the storage's parent
  // links).
  void ReplaceValue(const Variant& AValue) { FValue = AValue; }

 private:
  friend class TRecordData;
  static constexpr uint8_t kChangedBit = 1u << vfChanged;
  static constexpr uint8_t kDiscardBit = 1u << vfDiscardChangeOnModify;

  // Marks the new value (unless the owner is loading) and runs the owner's DoValueChanged.
  void Changed();

  TRecordFieldValue(TFieldNameID AFieldName, uint16_t ASlot) : FFieldName(AFieldName), FSlot(ASlot) {
    FValue = Variant::Null();
  }
  ~TRecordFieldValue() = default;

  Variant FValue;
  TFieldNameID FFieldName;
  uint16_t FSlot;  // place in its block, to find the block (and the owner) from the value
  uint8_t FValueFlags = 0;
};

// The field values of a persistent object: an insertion-ordered dictionary from interned field
// name to value. Values live in fixed blocks, so their addresses never move; a small hash index
// answers look-ups without allocating. Enumeration order is the order of first definition.
class TRecordData {
 public:
  explicit TRecordData(TCustomDBPersistentObject* AOwner) : FOwner(AOwner) {}
  ~TRecordData() { Clear(); }
  TRecordData(const TRecordData&) = delete;
  TRecordData& operator=(const TRecordData&) = delete;

  int32_t Count() const { return FCount - FDead; }
  // Null when the name is not defined.
  TRecordFieldValue* Find(TFieldNameID AFieldName) const;
  // Defines the name (Null, no flags) unless it is; answers its value either way.
  TRecordFieldValue* FindOrAdd(TFieldNameID AFieldName);
  // Removes and frees the value; false when the name is not defined.
  bool Remove(TFieldNameID AFieldName);
  void Clear();
  // Makes room for ACount values in all.
  void Reserve(int32_t ACount);
  // Position of the name in enumeration order, or -1.
  int32_t IndexOf(TFieldNameID AFieldName) const;
  // The value at an enumeration position; null beyond the end.
  TRecordFieldValue* At(int32_t AIndex) const;
  // Storage positions (removed values included), for callers that keep per-value state while no
  // value is removed: AtPosition answers null for a removed value.
  int32_t PositionCount() const { return FCount; }
  TRecordFieldValue* AtPosition(int32_t APosition) const {
    TRecordFieldValue& v = Slot(APosition);
    return v.FFieldName == kNoFieldName ? nullptr : &v;
  }

  // Calls AFunc(TRecordFieldValue&) for every value in enumeration order. AFunc must not add or
  // remove values.
  template <class F>
  void ForEach(F&& AFunc) const {
    for (int32_t first = 0, b = 0; first < FCount; first += kBlockSize, ++b) {
      TRecordFieldValue* items = FBlocks[static_cast<size_t>(b)]->Items();
      const int32_t n = FCount - first < kBlockSize ? FCount - first : kBlockSize;
      for (int32_t i = 0; i < n; ++i)
        if (items[i].FFieldName != kNoFieldName) AFunc(items[i]);
    }
  }
  // The same with the storage position: AFunc(int32_t APosition, TRecordFieldValue&).
  template <class F>
  void ForEachAtPosition(F&& AFunc) const {
    for (int32_t first = 0, b = 0; first < FCount; first += kBlockSize, ++b) {
      TRecordFieldValue* items = FBlocks[static_cast<size_t>(b)]->Items();
      const int32_t n = FCount - first < kBlockSize ? FCount - first : kBlockSize;
      for (int32_t i = 0; i < n; ++i)
        if (items[i].FFieldName != kNoFieldName) AFunc(first + i, items[i]);
    }
  }
  // True when APredicate(const TRecordFieldValue&) holds for a value; stops at the first.
  template <class F>
  bool Any(F&& APredicate) const {
    for (int32_t first = 0, b = 0; first < FCount; first += kBlockSize, ++b) {
      const TRecordFieldValue* items = FBlocks[static_cast<size_t>(b)]->Items();
      const int32_t n = FCount - first < kBlockSize ? FCount - first : kBlockSize;
      for (int32_t i = 0; i < n; ++i)
        if (items[i].FFieldName != kNoFieldName && APredicate(items[i])) return true;
    }
    return false;
  }
  // Bytes held outside the object itself (blocks and index).
  size_t AllocatedBytes() const;

 private:
  friend class TRecordFieldValue;
  static constexpr int32_t kBlockSize = 16;

  struct TBlock {
    TCustomDBPersistentObject* Owner;
    int32_t Run;  // blocks allocated together from this one on; 0 for a block inside a run
    alignas(TRecordFieldValue) unsigned char Storage[kBlockSize * sizeof(TRecordFieldValue)];
    TRecordFieldValue* Items() { return reinterpret_cast<TRecordFieldValue*>(Storage); }
  };

  TRecordFieldValue& Slot(int32_t APosition) const {
    return FBlocks[static_cast<size_t>(APosition / kBlockSize)]->Items()[APosition % kBlockSize];
  }
  void Rehash(uint32_t ACapacity);
  void IndexInsert(int32_t APosition, TFieldNameID AFieldName);
  static uint32_t HashOf(TFieldNameID AFieldName) { return AFieldName * 0x9E3779B1u; }

  TCustomDBPersistentObject* FOwner;
  std::vector<TBlock*> FBlocks;
  std::unique_ptr<uint16_t[]> FIndex;  // position + 1 per slot, 0 free; null while FCount is small
  uint32_t FIndexMask = 0;
  int32_t FCount = 0;  // positions used, removed ones included
  int32_t FDead = 0;   // removed positions (their value's name is kNoFieldName)
};

inline TCustomDBPersistentObject* TRecordFieldValue::Owner() const {
  const unsigned char* first = reinterpret_cast<const unsigned char*>(this - FSlot);
  const auto* block = reinterpret_cast<const TRecordData::TBlock*>(first - offsetof(TRecordData::TBlock, Storage));
  return block->Owner;
}

}  // namespace qx
