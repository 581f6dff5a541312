#include "components/field_name_table.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "host/exceptions.h"

namespace qx {

namespace {

constexpr uint32_t kChunkBits = 10;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 4096;

inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Eight bytes at a time. Setting bit 5 of every byte maps each ASCII upper-case letter to its
// lower-case form (and a few punctuation marks onto others): names that differ only in case hash
// alike; same_name decides equality exactly.
uint32_t hash_name(std::string_view s) {
  constexpr uint64_t kFold = 0x2020202020202020ull;
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ (w | kFold)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (i < s.size()) {  // a tail of 1 to 7 bytes (never for the empty name)
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ (w | (kFold >> (8 * (8 - (s.size() - i)))))) * 0xC4CEB9FE1A85EC53ull;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Open-addressing index from hash to identity. A slot holds (hash << 32 | id); 0 is free. Slots are
// written once and never cleared, so readers probe without a lock; a full index is replaced by a
// larger one and the old one kept alive for readers still probing it.
struct TIndex {
  explicit TIndex(uint32_t ACapacity) : mask(ACapacity - 1), slots(new std::atomic<uint64_t>[ACapacity]) {
    for (uint32_t i = 0; i < ACapacity; ++i) slots[i].store(0, std::memory_order_relaxed);
  }
  uint32_t mask;
  std::unique_ptr<std::atomic<uint64_t>[]> slots;
};

struct TTable {
  std::mutex lock;
  std::atomic<std::string*> chunks[kMaxChunks] = {};
  std::atomic<uint32_t> count{0};
  std::atomic<TIndex*> index{nullptr};
  std::vector<std::unique_ptr<TIndex>> indexes;  // every index ever made (the current one last)
  std::vector<std::unique_ptr<std::string[]>> chunk_store;

  TTable() {
    indexes.push_back(std::make_unique<TIndex>(1024));
    index.store(indexes.back().get(), std::memory_order_release);
  }

  const std::string& name(TFieldNameID id) const {
    uint32_t n = id - 1;
    return chunks[n >> kChunkBits].load(std::memory_order_acquire)[n & (kChunkSize - 1)];
  }

  TFieldNameID probe(const TIndex* idx, std::string_view s, uint32_t h) const {
    for (uint32_t i = h & idx->mask;; i = (i + 1) & idx->mask) {
      uint64_t slot = idx->slots[i].load(std::memory_order_acquire);
      if (slot == 0) return kNoFieldName;
      if (static_cast<uint32_t>(slot >> 32) == h) {
        auto id = static_cast<TFieldNameID>(slot & 0xFFFFFFFFu);
        if (same_name(name(id), s)) return id;
      }
    }
  }

  static void put(TIndex* idx, uint32_t h, TFieldNameID id) {
    uint32_t i = h & idx->mask;
    while (idx->slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & idx->mask;
    idx->slots[i].store((static_cast<uint64_t>(h) << 32) | id, std::memory_order_release);
  }

  TFieldNameID add(std::string_view s, uint32_t h) {
    uint32_t n = count.load(std::memory_order_relaxed);
    if (n >= kChunkSize * kMaxChunks) throw Exception("too many distinct field names");
    if ((n & (kChunkSize - 1)) == 0) {
      chunk_store.push_back(std::make_unique<std::string[]>(kChunkSize));
      chunks[n >> kChunkBits].store(chunk_store.back().get(), std::memory_order_release);
    }
    chunks[n >> kChunkBits].load(std::memory_order_relaxed)[n & (kChunkSize - 1)] = std::string(s);
    TFieldNameID id = n + 1;
    count.store(id, std::memory_order_release);

    TIndex* idx = index.load(std::memory_order_relaxed);
    if (static_cast<uint64_t>(id) * 2 > static_cast<uint64_t>(idx->mask) + 1) {
      auto grown = std::make_unique<TIndex>((idx->mask + 1) * 2);
      for (TFieldNameID other = 1; other < id; ++other) put(grown.get(), hash_name(name(other)), other);
      idx = grown.get();
      indexes.push_back(std::move(grown));
    }
    put(idx, h, id);
    index.store(idx, std::memory_order_release);
    return id;
  }
};

TTable& table() {
  // Lives as long as the library that holds it: the order module frees it when it is unloaded, so
  // a host that loads and unloads the module keeps no memory behind.
  static TTable t;
  return t;
}

}  // namespace

TFieldNameID TFieldNameTable::Find(std::string_view AName) {
  TTable& t = table();
  return t.probe(t.index.load(std::memory_order_acquire), AName, hash_name(AName));
}

TFieldNameID TFieldNameTable::Intern(std::string_view AName) {
  TTable& t = table();
  uint32_t h = hash_name(AName);
  if (TFieldNameID id = t.probe(t.index.load(std::memory_order_acquire), AName, h)) return id;
  std::lock_guard<std::mutex> guard(t.lock);
  if (TFieldNameID id = t.probe(t.index.load(std::memory_order_relaxed), AName, h)) return id;
  return t.add(AName, h);
}

const std::string& TFieldNameTable::Name(TFieldNameID AID) {
  static const std::string kEmpty;
  if (AID == kNoFieldName) return kEmpty;
  return table().name(AID);
}

uint32_t TFieldNameTable::Count() { return table().count.load(std::memory_order_acquire); }

}  // namespace qx
