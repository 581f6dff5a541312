#pragma once

#include <initializer_list>
#include <string>

#include "db/database.h"
#include "host/variant.h"

namespace qx {

// A cached statement of the host's connection for one use by a stand-in: handed out without
// values, bound from AValues in order, and reset when the scope ends (also on an early return or
// an exception), so that no statement is left in the middle of its rows. Hold the connection's
// lock for as long as it lives.
class TScopedStatement {
 public:
  TScopedStatement(db::Database& ADatabase, const std::string& ASQL, std::initializer_list<Variant> AValues = {})
      : FStatement(ADatabase.Prepare(ASQL)) {
    FStatement.Reset();
    int index = 1;
    for (const Variant& value : AValues) FStatement.Bind(index++, value);
  }
  ~TScopedStatement() { FStatement.Reset(); }
  TScopedStatement(const TScopedStatement&) = delete;
  TScopedStatement& operator=(const TScopedStatement&) = delete;

  // Binds AValue to parameter AIndex (from 1), for values known only after the statement.
  TScopedStatement& Bind(int AIndex, const Variant& AValue) {
    FStatement.Bind(AIndex, AValue);
    return *this;
  }
  // Runs one step: true while a row is available.
  bool Step() { return FStatement.Step(); }
  // Runs to completion (for statements without result rows).
  void Run() { FStatement.Run(); }
  Variant Column(int AIndex) const { return FStatement.Column(AIndex); }
  int64_t ColumnInt64(int AIndex) const { return FStatement.ColumnInt64(AIndex); }
  bool ColumnIsNull(int AIndex) const { return FStatement.ColumnIsNull(AIndex); }

 private:
  db::Statement& FStatement;
};

// AValue as a bound integer.
inline Variant IntValue(int64_t AValue) { return Variant(static_cast<long long>(AValue)); }

}  // namespace qx
