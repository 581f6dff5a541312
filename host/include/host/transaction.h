#pragma once

#include <memory>

#include "host/export.h"

namespace qx {

// A unit of work on the host database, for modules that must store several rows whole or not at
// all. Scopes nest (inner ones are savepoints). Commit() keeps the writes; a scope left without
// Commit() - an early return or an exception - rolls them back.
class QXHOST_API THostTransaction {
 public:
  THostTransaction();
  ~THostTransaction();
  THostTransaction(const THostTransaction&) = delete;
  THostTransaction& operator=(const THostTransaction&) = delete;
  void Commit();
  void Rollback();

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace qx
