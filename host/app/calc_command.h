#pragma once

#include <string>

#include "calc_input.h"
#include "sales_documents.h"

namespace qx {
class THostContext;
}

namespace qx::app {

// Computes AInput on AHost (its modules running) as calc does and answers calc's output; nothing is
// stored. Each position is added as a new child and its fields are set in the order given, as an
// edit would set them, the tree depth first. With AFull every position (and the root) is
// calculation-locked before its first field is set, so no field write calculates anything; the
// locks are released children first and the document is then recalculated in full.
TOrderedJson ComputeCalcDocument(THostContext& AHost, const std::string& AModulesDir, const TCalcDocument& AInput,
                                 bool AFull);

}  // namespace qx::app
