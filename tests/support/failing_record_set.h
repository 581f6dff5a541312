#pragma once

#include <cstdint>
#include <set>

#include "host/exceptions.h"
#include "host/recordset.h"

namespace qx {

// A real record set that fails on request: with FailOnWrite(n) the n-th record written from then
// on (counted when its first cell changes) raises EDatabaseError("simulated write failure") instead
// of taking the value. Shows that brackets close and nothing half written stays.
class TFailingRecordSet : public TQXRecordSet {
 public:
  using TQXRecordSet::TQXRecordSet;

  // 0 switches the failure off.
  void FailOnWrite(int32_t AWrite) {
    FFailOn = AWrite;
    FWrites = 0;
    FLastRecord = -1;
  }
  int32_t Writes() const { return FWrites; }

 protected:
  void FieldChanged(int32_t ARecNo, int32_t AFieldIndex) override {
    TQXRecordSet::FieldChanged(ARecNo, AFieldIndex);
    if (ARecNo == FLastRecord) return;
    FLastRecord = ARecNo;
    ++FWrites;
    if (FFailOn > 0 && FWrites == FFailOn) throw EDatabaseError("simulated write failure");
  }

 private:
  int32_t FFailOn = 0;
  int32_t FWrites = 0;
  int32_t FLastRecord = -1;
};

}  // namespace qx
