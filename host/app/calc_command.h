#pragma once

#include <string>

#include "calc_input.h"
#include "sales_documents.h"

namespace qx {
class THostContext;
}

namespace qx::app {

// Computes AInput on AHost (its modules running) as calc does and answers calc's output; nothing is
// stored. Each position is added as a new child of its kind (its "articletype" and
// "partsettingsid", set in one update bracket of the new position, which calculates it), then its
// other fields are set in the order given, as an edit would set them, the tree depth first. With
// AFull every position (and the root) stays calculation-locked from its addition on, so no field
// write calculates anything, and the document is then recalculated once, in full.
TOrderedJson ComputeCalcDocument(THostContext& AHost, const std::string& AModulesDir, const TCalcDocument& AInput,
                                 bool AFull);

}  // namespace qx::app
