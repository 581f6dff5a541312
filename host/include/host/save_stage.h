#pragma once

#include <cstdint>

namespace qx {

// The stage at which a document reports a changed field to its listeners and to the change
// handlers of other plug-ins.
enum TSaveStage : int32_t {
  ssBeforeSave = 0,  // the document is about to be written
  ssAfterSave = 1,   // the save has ended
  ssEditing = 2,     // a field changed while the document is edited
};

}  // namespace qx
