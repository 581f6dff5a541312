/*
 * Ties a transaction object to a unit of work on the current host context's database and passes
 * commit and rollback on to it.
 */
#include "host/transaction.h"
#include "host_context.h"
#include "recordset/unit_of_work.h"

namespace qx {

struct THostTransaction::Impl {
  recordset::TUnitOfWork Unit;
  explicit Impl(db::Database& ADatabase) : Unit(ADatabase) {}
};

THostTransaction::THostTransaction() : FImpl(std::make_unique<Impl>(THostContext::Current().Database())) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
THostTransaction::~THostTransaction() = default;

void THostTransaction::Commit() { FImpl->Unit.Commit(); }

void THostTransaction::Rollback() { FImpl->Unit.Rollback(); }

}  // namespace qx
