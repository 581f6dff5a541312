#include "subscription_periods.h"

#include <algorithm>
#include <cmath>

#include "host/recordset.h"
#include "host/variant.h"

namespace qx {

namespace {

int32_t int_cell(TQXCustomRecordSet& ARecordSet, int32_t ARecNo, const char* AField) {
  return static_cast<int32_t>(VarToIntDef(ARecordSet.ValueByName(ARecNo, AField).GetAsVariant(), 0));
}

int64_t id_cell(TQXCustomRecordSet& ARecordSet, int32_t ARecNo, const char* AField) {
  return VarToIntDef(ARecordSet.ValueByName(ARecNo, AField).GetAsVariant(), 0);
}

}  // namespace

TSubscriptionType TSubscriptionType::Read(TQXCustomRecordSet& ARecordSet, int32_t ARecNo) {
  TSubscriptionType type;
  type.ID = ARecordSet.GetDBIDByRecNo(ARecNo);
  type.PeriodType = static_cast<int32_t>(id_cell(ARecordSet, ARecNo, "periodtype") & 0xff);
  type.Interval = int_cell(ARecordSet, ARecNo, "interval");
  type.MinOccurrences = int_cell(ARecordSet, ARecNo, "minoccurrences");
  type.MaxOccurrences = int_cell(ARecordSet, ARecNo, "maxoccurrences");
  type.PeriodStartBillOffset = int_cell(ARecordSet, ARecNo, "periodstartbilloffset");
  type.SalesProcessID = id_cell(ARecordSet, ARecNo, "salesopyprocessid");
  type.BillFunctionID = id_cell(ARecordSet, ARecNo, "salesprocessbillfunctionid");
  type.PaymentTermID = id_cell(ARecordSet, ARecNo, "paymenttermid");
  return type;
}

TDateTime AddPeriods(int32_t APeriodType, int32_t AInterval, TDateTime ADate) {
  const int64_t n = AInterval < 1 ? 1 : AInterval;
  switch (APeriodType) {
    case spWeek: return IncDay(ADate, 7 * n);
    case spMonth: return IncMonth(ADate, n);
    case spQuarter: return IncMonth(ADate, 3 * n);
    case spYear: return IncMonth(ADate, 12 * n);
    default: return IncDay(ADate, n);
  }
}

TDateTime PeriodEnd(int32_t APeriodType, int32_t AInterval, TDateTime ADate) {
  return IncDay(AddPeriods(APeriodType, AInterval, ADate), -1);
}

TDateTime AddPeriods(const TSubscriptionType* AType, TDateTime ADate) {
  return AType ? AddPeriods(AType->PeriodType, AType->Interval, ADate) : MinDateTime;
}

TDateTime PeriodEnd(const TSubscriptionType* AType, TDateTime ADate) {
  return AType ? PeriodEnd(AType->PeriodType, AType->Interval, ADate) : MinDateTime;
}

TDateTime SubscriptionEndByOccurrences(const TSubscriptionType* AType, TDateTime AStart) {
  if (!AType || AType->MaxOccurrences <= 0) return MinDateTime;
  // The start of the last period counted: max(minoccurrences, maxoccurrences) periods from AStart.
  const int64_t steps = std::max<int64_t>({1, AType->MinOccurrences, AType->MaxOccurrences}) - 1;
  // A maximum whose end lies past the calendar (a type "unlimited" by a huge count) is no end;
  // the chain is not walked there, which for such a count would take minutes per document.
  const TDateTime last_day = EncodeDate(9999, 12, 31);
  TDateTime date = AStart;
  switch (AType->PeriodType) {
    case spMonth:
    case spQuarter:
    case spYear:
      // Months lose days to short months on the way, so the chain is walked (a month a step at
      // least, so at most the calendar's months).
      for (int64_t i = 0; i < steps; ++i) {
        date = AddPeriods(AType, date);
        if (date > last_day) return MinDateTime;
      }
      break;
    default: {
      // Days and weeks chain evenly.
      const int64_t days = (AType->PeriodType == spWeek ? 7 : 1) * (AType->Interval < 1 ? 1 : AType->Interval);
      if (static_cast<double>(steps) * days > last_day.Value - AStart.Value) return MinDateTime;
      date = IncDay(AStart, steps * days);
      break;
    }
  }
  const TDateTime end = PeriodEnd(AType, date);
  return end > last_day ? MinDateTime : end;
}

bool SameDay(TDateTime A, TDateTime B) { return std::floor(A.Value) == std::floor(B.Value); }

}  // namespace qx
