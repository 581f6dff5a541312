#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "calc_input.h"
#include "sales_documents.h"

namespace qx {
class THostContext;
}

namespace qx::app {

// The VAT rates and currencies of AHost's database, which a calc document's reference fields may
// name.
TCalcReferences LoadCalcReferences(THostContext& AHost);

// Writes AValue as dump(2) does (two spaces per level), walking it with a stack of its open
// containers instead of recursing into them.
void WriteJson(const TOrderedJson& AValue, std::ostream& AOut);
// The same with every line after the first indented by AIndent more (for a value inside another).
void WriteJsonAt(const TOrderedJson& AValue, std::ostream& AOut, size_t AIndent);

// Writes the document of AInstance as WriteJson writes DocumentToJson's answer, one position at a
// time (only the record being written is held as JSON), walking the tree with a stack of the open
// child lists instead of recursing.
void WriteDocumentJson(THostContext& AHost, IZOKSalesItem& AInstance, std::ostream& AOut);

// Computes AInput on AHost (its modules running) as calc does and answers calc's output; nothing is
// stored. Each position is added as a new child of its kind (its "articletype" and
// "partsettingsid", set in one update bracket of the new position, which calculates it), then its
// other fields are set in the order given, as an edit would set them, the tree depth first. With
// AFull every position (and the root) stays calculation-locked from its addition on, so no field
// write calculates anything, and the document is then recalculated once, in full. A calculation
// that overflows (a value of the header or of a position that is not a finite number) raises
// ECalcInputError naming the position.
// Builds AInput into the new document of AInstance as ComputeCalcDocument does (header fields,
// then the positions, with AFull under calculation locks and recalculated once) and checks that the
// calculation stayed finite; raises ECalcInputError naming the place otherwise.
void BuildCalcDocument(IZOKSalesItem& AInstance, const TCalcDocument& AInput, bool AFull);

// The text of a calc input: the file AFile, or AIn for "-"; ASource is set to the name messages use
// ("<stdin>" for "-"). Read no further than one byte beyond kMaxCalcInputBytes; raises when the file
// cannot be read.
std::string ReadCalcInput(const std::string& AFile, std::istream& AIn, std::string& ASource);

TOrderedJson ComputeCalcDocument(THostContext& AHost, const std::string& AModulesDir, const TCalcDocument& AInput,
                                 bool AFull);
// The same written to AOut as WriteJson writes the answer above, position by position while the
// document is read (the output is never held whole); nothing is written when the calculation fails.
void ComputeCalcDocument(THostContext& AHost, const std::string& AModulesDir, const TCalcDocument& AInput, bool AFull,
                         std::ostream& AOut);
// The same handing the calculated document (still in its transaction) to AEmit.
void ComputeCalcDocument(THostContext& AHost, const std::string& AModulesDir, const TCalcDocument& AInput, bool AFull,
                         const std::function<void(IZOKSalesItem&)>& AEmit);

}  // namespace qx::app
