#pragma once

#include <string>

#include "components/custom_persistent_object.h"
#include "components/multi_cast_events.h"
#include "host/save_stage.h"

namespace qx {

class TSalesItem;
class TSalesPositionItem;

// A header field changed (Sender: the storage or the header that reports it).
using TSalesFieldChangedEvent =
    TMethod<void* /*Sender*/, TSalesItem* /*ASalesItem*/, const std::string& /*AFieldName*/, TSaveStage /*ASaveStage*/>;
// A position moved among its siblings, left its owner or came to a new one.
using TPositionMovedEvent = TMethod<void* /*Sender*/, TSalesItem* /*ASalesItem*/, TSalesPositionItem* /*AChild*/,
                                    TMovingDirection /*ADirection*/>;
// A position was added to a document.
using TSalesPositionEvent = TMethod<void* /*Sender*/, TSalesItem* /*ASalesItem*/, TSalesPositionItem* /*APosition*/>;

// The position-moved listeners of a document, called in registration order.
class TPositionMovedMultiCastEvent : public TCustomMultiCastEvent<TPositionMovedEvent> {
 public:
  void Invoke(void* Sender, TSalesItem* ASalesItem, TSalesPositionItem* AChild, TMovingDirection ADirection) {
    DoInvoke(Sender, ASalesItem, AChild, ADirection);
  }
};

// The position-added listeners of a document, called in registration order.
class TPositionAddedMultiCastEvent : public TCustomMultiCastEvent<TSalesPositionEvent> {
 public:
  void Invoke(void* Sender, TSalesItem* ASalesItem, TSalesPositionItem* APosition) {
    DoInvoke(Sender, ASalesItem, APosition);
  }
};

}  // namespace qx
