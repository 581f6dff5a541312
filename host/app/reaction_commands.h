#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "commands.h"
#include "host/datetime.h"
#include "sales_documents.h"

namespace qx::app {

// The commands of documents that react: field edits, supplier news and workflows. Each writes its
// result to AOut (as JSON with AJson) and answers the exit code; AErr takes the message of a
// refusal (exit code 1).

// Loads document AID through a sales instance, writes the header fields of AAssignments
// ("FIELD=VALUE"; an empty value is Null) as an edit would, saves, waits for the workflows the save
// started and prints what the reactions changed: phase, response type, weighting, weighted amount,
// success state and the workflow tasks run. An unknown field or a value that does not fit its
// type is refused before anything is written.
int RunSet(const THostOptions& AOptions, int64_t AID, const std::vector<std::string>& AAssignments, bool AJson,
           std::ostream& AOut, std::ostream& AErr);
// Raises the stock notification for the position with global UID APositionUID (or with that id,
// which is given a global UID first when it has none) as the purchasing plug-in would (the dates ISO or empty for none,
// APrice the buy price excl. VAT in the document's currency when given), waits for the workflows it started and prints
// the position's supplier dates and buy price and the document's phase after it. An unknown position is reported (exit
// 1) and changes nothing.
int RunSupplierNotify(const THostOptions& AOptions, const std::string& APositionUID, const std::string& AOrdered,
                      const std::string& AConfirmed, const std::string& AShipped, const std::string& APrice, bool AJson,
                      std::ostream& AOut, std::ostream& AErr);
// RunSupplierNotify on a running host with the dates parsed (MinDateTime: none) and, with
// AHasPrice, the buy price APrice.
int NotifySupplierOnHost(THostContext& AHost, TSalesModuleAccess& AModule, const std::string& APositionUID,
                         TDateTime AOrdered, TDateTime AConfirmed, TDateTime AShipped, bool AHasPrice, double APrice,
                         bool AJson, std::ostream& AOut, std::ostream& AErr);
// Lists the workflow definitions with their actions and the tasks run with their log.
int RunWorkflows(const THostOptions& AOptions, bool AJson, std::ostream& AOut);
// Runs the action AAction (a sales function's identifier or caption) on document AID as the
// workflow engine would, with the document as the focused order, and prints the task's outcome
// and log; exit 1 when the task failed.
int RunWorkflowRun(const THostOptions& AOptions, const std::string& AAction, int64_t AID, bool AJson,
                   std::ostream& AOut, std::ostream& AErr);

// The demo's step of documents that react: an order with an article planned with a supplier, the
// supplier's news moving it to the ordered and then to the shipped phase, which starts that phase's
// workflow; the order is deleted at the end, its number going back.
int RunReactionsDemo(const THostOptions& AOptions, std::ostream& AOut);

}  // namespace qx::app
