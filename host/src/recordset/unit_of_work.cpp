/*
 * Each thread keeps its open units on a thread-local stack, innermost last; units on different
 * databases share that stack and are told apart by the address of their database. Ending a unit
 * settles the database transaction first, then takes the unit off the stack and raises the
 * generation counter, and only then tells the participants, so they already find the enclosing
 * unit as the current one.
 */
#include "recordset/unit_of_work.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "db/database.h"
#include "host/exceptions.h"

namespace qx::recordset {
namespace {

thread_local std::vector<TUnitOfWork*> tls_units;
std::atomic<uint32_t> g_next_epoch{1};
std::atomic<uint64_t> g_generation{1};

TUnitOfWork* enclosing_unit(const TUnitOfWork& AUnit) {
  auto it = std::find(tls_units.begin(), tls_units.end(), &AUnit);
  while (it != tls_units.begin()) {
    --it;
    if (&(*it)->Database() == &AUnit.Database()) return *it;
  }
  return nullptr;
}

}  // namespace

uint64_t UnitOfWorkGeneration() { return g_generation.load(std::memory_order_relaxed); }

TUnitOfWork* CurrentUnitOfWork(const db::Database& ADatabase) {
  for (auto it = tls_units.rbegin(); it != tls_units.rend(); ++it)
    if (&(*it)->Database() == &ADatabase) return *it;
  return nullptr;
}

TUnitOfWork::TUnitOfWork(db::Database& ADatabase)
    : FDatabase(ADatabase), FTransaction(std::make_unique<db::Transaction>(ADatabase)), FEpoch(g_next_epoch++) {
  // Reached only once the transaction object is made; if its constructor throws, the stack never
  // holds this unit.
  tls_units.push_back(this);
  g_generation.fetch_add(1, std::memory_order_relaxed);
}

TUnitOfWork::~TUnitOfWork() {
  if (!FOpen) return;
  try {
    Rollback();
  } catch (...) {
    // The transaction object rolls back what it can when it goes.
  }
}

void TUnitOfWork::Join(TUnitOfWorkParticipant* AParticipant) {
  if (std::find(FParticipants.begin(), FParticipants.end(), AParticipant) == FParticipants.end())
    FParticipants.push_back(AParticipant);
}

void TUnitOfWork::Leave(TUnitOfWorkParticipant* AParticipant) {
  FParticipants.erase(std::remove(FParticipants.begin(), FParticipants.end(), AParticipant), FParticipants.end());
}

void TUnitOfWork::Close() {
  FOpen = false;
  tls_units.erase(std::remove(tls_units.begin(), tls_units.end(), this), tls_units.end());
  g_generation.fetch_add(1, std::memory_order_relaxed);
}

void TUnitOfWork::Commit() {
  if (!FOpen) return;
  if (CurrentUnitOfWork(FDatabase) != this)
    throw EDatabaseError("a unit of work is committed while an inner one is still open");
  // A throw here leaves the unit open and on the stack, so it can still be rolled back.
  FTransaction->Commit();
  TUnitOfWork* parent = enclosing_unit(*this);
  Close();
  FTransaction.reset();
  // Moved out first, so a participant that calls Join or Leave from its notice does not change the
  // list being walked.
  auto participants = std::move(FParticipants);
  for (TUnitOfWorkParticipant* p : participants) p->UnitCommitted(*this, parent);
}

void TUnitOfWork::Rollback() {
  if (!FOpen) return;
  // Inner units still open (a caller that lost track of them) go first, so the levels stay in order.
  for (TUnitOfWork* top = CurrentUnitOfWork(FDatabase); top && top != this; top = CurrentUnitOfWork(FDatabase))
    top->Rollback();
  // Held back until the unit is closed and the participants have restored their state; otherwise a
  // failed rollback would leave the caches with undone values.
  std::exception_ptr error;
  try {
    FTransaction->Rollback();
  } catch (...) {
    error = std::current_exception();
  }
  Close();
  FTransaction.reset();
  auto participants = std::move(FParticipants);
  for (auto it = participants.rbegin(); it != participants.rend(); ++it) (*it)->UnitRolledBack(*this);
  if (error) std::rethrow_exception(error);
}

}  // namespace qx::recordset
