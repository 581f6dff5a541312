#pragma once

#include <cstdint>

#include "host/datetime.h"
#include "host/services/subscriptions.h"

namespace qx {

class TQXCustomRecordSet;

// One row of "subscriptions_subscriptiontypes" as the period arithmetic and the bill run read it.
// PeriodType holds the low byte of the stored value; a value outside TSubscriptionPeriodType counts
// periods in days.
struct TSubscriptionType {
  int64_t ID = 0;
  int32_t PeriodType = spMonth;
  int32_t Interval = 1;
  int32_t MinOccurrences = 0;
  int32_t MaxOccurrences = 0;
  int32_t PeriodStartBillOffset = 0;
  int64_t SalesProcessID = 0;
  int64_t BillFunctionID = 0;
  int64_t PaymentTermID = 0;

  // Record ARecNo of a record set on "subscriptions_subscriptiontypes".
  static TSubscriptionType Read(TQXCustomRecordSet& ARecordSet, int32_t ARecNo);
};

// ADate moved on by AInterval periods of APeriodType (an interval below 1 counts as 1). Months keep
// the day and the time of day; a day the target month lacks becomes its last day, and is not
// regained later (31 January, 28 February, 28 March, ...).
TDateTime AddPeriods(int32_t APeriodType, int32_t AInterval, TDateTime ADate);
// The last day of the period that starts at ADate.
TDateTime PeriodEnd(int32_t APeriodType, int32_t AInterval, TDateTime ADate);
// The same with the type's period; MinDateTime without a type.
TDateTime AddPeriods(const TSubscriptionType* AType, TDateTime ADate);
TDateTime PeriodEnd(const TSubscriptionType* AType, TDateTime ADate);
// The last day of period number max(minoccurrences, maxoccurrences) from AStart; MinDateTime
// without a type, when the type has no maximum, or when that day lies past 9999-12-31.
TDateTime SubscriptionEndByOccurrences(const TSubscriptionType* AType, TDateTime AStart);
// Whether two dates fall on the same calendar day (MinDateTime only matches itself).
bool SameDay(TDateTime A, TDateTime B);

}  // namespace qx
