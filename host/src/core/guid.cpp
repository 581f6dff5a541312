/*
 * Converts GUIDs between their binary fields and text, and makes random ones. Text is written in
 * upper case with braces and read in either case, with or without them. New values draw on a
 * generator per thread, so threads share no state and need no lock.
 */
#include <cstdio>
#include <random>

#include "host/interface.h"

namespace qx {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::mt19937_64& guid_engine() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

}  // namespace

std::string GUIDToString(const TGUID& g) {
  // 38 characters of text and the terminating zero.
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.D1),
                static_cast<unsigned>(g.D2), static_cast<unsigned>(g.D3), g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4],
                g.D4[5], g.D4[6], g.D4[7]);
  return buf;
}

bool TryStringToGUID(const std::string& text, TGUID& out) {
  std::string_view s(text);
  if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return false;
    s = s.substr(1, 36);
  }
  if (s.size() != 36) return false;
  uint8_t bytes[16];
  int n = 0;
  for (size_t i = 0; i < s.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
      ++i;
      continue;
    }
    // The groups have even lengths (8, 4, 4, 4, 12), so a pair never straddles a dash and i + 1
    // stays within the 36 characters.
    int hi = hex_value(s[i]);
    int lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  // Filled aside, so out changes only when the whole text was valid.
  TGUID g;
  g.D1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  out = g;
  return true;
}

TGUID CreateGUID() {
  auto& engine = guid_engine();
  uint64_t hi = engine();
  uint64_t lo = engine();
  TGUID g;
  g.D1 = static_cast<uint32_t>(hi >> 32);
  g.D2 = static_cast<uint16_t>(hi >> 16);
  // The top digit becomes the version, 4: low bits 0xABCD give 0x4BCD.
  g.D3 = static_cast<uint16_t>((hi & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
  // The two top bits become 10, so this byte's first digit is 8, 9, A or B.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

}  // namespace qx
