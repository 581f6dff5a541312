#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qx::db {
class Database;
class Transaction;
}  // namespace qx::db

namespace qx::recordset {

class TUnitOfWork;

// A holder of cached state that a unit of work's rollback must restore (a record set's rows).
// It joins the innermost open unit of work of its thread before it changes that state.
class TUnitOfWorkParticipant {
 public:
  // AUnit ended keeping its writes; AParent is the enclosing unit (nullptr at the outermost level).
  virtual void UnitCommitted(TUnitOfWork& AUnit, TUnitOfWork* AParent) = 0;
  // AUnit was rolled back: restore what changed since joining it.
  virtual void UnitRolledBack(TUnitOfWork& AUnit) = 0;

 protected:
  ~TUnitOfWorkParticipant() = default;
};

// One database transaction level (a transaction or a savepoint) of the calling thread, opened by a
// manual store change of a record set or by a THostTransaction. Units nest per thread and must be
// closed innermost first; one left without Commit is rolled back. Committing an inner unit hands
// its participants to the enclosing one, so that rolling back the outer unit also restores the
// caches of record sets whose own changes had ended inside it.
class TUnitOfWork {
 public:
  explicit TUnitOfWork(db::Database& ADatabase);
  ~TUnitOfWork();
  TUnitOfWork(const TUnitOfWork&) = delete;
  TUnitOfWork& operator=(const TUnitOfWork&) = delete;

  // Raise EDatabaseError when this is not the thread's innermost unit.
  void Commit();
  void Rollback();
  bool Open() const { return FOpen; }
  db::Database& Database() const { return FDatabase; }
  // Distinct for every unit made in the process.
  uint32_t Epoch() const { return FEpoch; }

  void Join(TUnitOfWorkParticipant* AParticipant);
  void Leave(TUnitOfWorkParticipant* AParticipant);

 private:
  void Close();
  db::Database& FDatabase;
  std::unique_ptr<db::Transaction> FTransaction;
  std::vector<TUnitOfWorkParticipant*> FParticipants;
  uint32_t FEpoch;
  bool FOpen = true;
};

// The calling thread's innermost open unit of work on ADatabase, or nullptr.
TUnitOfWork* CurrentUnitOfWork(const db::Database& ADatabase);
// Raised whenever any thread opens or closes a unit of work: while it stays the same, the answer
// of CurrentUnitOfWork for a thread stays the same.
uint64_t UnitOfWorkGeneration();

}  // namespace qx::recordset
