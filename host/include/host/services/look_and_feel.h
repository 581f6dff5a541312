#pragma once

#include <vector>

#include "host/export.h"
#include "host/interface.h"

namespace qx {

// Listens to the root look-and-feel of the user interface (its skin). Implemented by data modules
// that keep display styles; called by TRootLookAndFeel.
class IcxLookAndFeelNotificationListener : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{205538BF-F19E-4285-B11F-B182D9635881}");
  // The object behind the listener.
  virtual void* GetObject() = 0;
  // The root look-and-feel changed: styles follow the new skin.
  virtual void RootLookAndFeelChanged() = 0;
  // The root look-and-feel goes away.
  virtual void RootLookAndFeelDestroying() = 0;

 protected:
  ~IcxLookAndFeelNotificationListener() = default;
};

// The process-wide root look-and-feel. A server draws nothing: there is no skin, so listeners keep
// no colours; they are told of changes all the same. Listeners are not reference counted: a
// listener removes itself before it goes away.
class QXHOST_API TRootLookAndFeel {
 public:
  static void AddChangeListener(IcxLookAndFeelNotificationListener* AListener);
  static void RemoveChangeListener(IcxLookAndFeelNotificationListener* AListener);
  static bool IsChangeListener(IcxLookAndFeelNotificationListener* AListener);
  // False: no skin painter on a server.
  static bool HasSkinPainter() { return false; }
  // Tells every listener that the look-and-feel changed.
  static void NotifyChanged();
};

}  // namespace qx
