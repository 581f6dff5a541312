#pragma once

#include <cstdint>

#include "host/datetime.h"
#include "host/interface.h"
#include "host/string_data.h"

namespace qx {

class IRessource;
class IRessourceContainer;

// A listener the host registers with a resource container to hear about its changes. Implemented
// by the host's resource views; called by the container's implementer (the persistent objects of
// the modules). Arguments are borrowed for the length of the call.
class IRessourceNotify : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{14E09CD0-B27C-4D4F-B76E-3724AE97BFB3}");
  // The container goes away (or no longer counts on its listeners); AReleased is True.
  virtual void Do_ContainerReleased(IRessourceContainer* AContainer, bool AReleased) = 0;
  // ARessource left the container it was a child of.
  virtual void Do_ChildRemoved(IRessource* ARessource) = 0;
  // Something in AContainer changed; ARessource is the changed element, or null when the container
  // itself changed.
  virtual void Do_Changed(IRessourceContainer* AContainer, IRessource* ARessource) = 0;
};

// A generic element the host shows in its resource views: caption, icon, children. Implemented by
// the modules' persistent objects; called by the host. Operation names are unique across the
// host's record and resource interfaces, so one object can answer all of them.
class IRessource : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{2E3CA8AA-51AD-4169-9801-FE08CC739545}");
  virtual TStringData Get_Caption() = 0;
  // The icon handle at the element's image index in the host's global image list; AImageListValue
  // receives the integer the image list supplies with it. Both 0 when the element has no image.
  virtual int64_t Get_IconHandle(int32_t& AImageListValue) = 0;
  virtual int32_t Get_RessourceType() = 0;
  virtual int32_t Get_ChildCount() = 0;
  // Empty for an index out of range.
  virtual IntfPtr<IRessource> Get_ChildRessource(int32_t AIndex) = 0;
  virtual bool Get_AllowChilds() = 0;
  virtual int32_t Get_StateIndex() = 0;
  virtual TStringData Get_Hint() = 0;
  virtual IntfPtr<IRessourceContainer> Get_Container() = 0;
  virtual TDateTime Get_CreationDate() = 0;
  virtual int64_t Get_Size() = 0;
  virtual bool Get_ReadOnly() = 0;
  virtual bool Get_Enabled() = 0;
  virtual void Do_Open() = 0;
  virtual IntfPtr<IInterface> Get_DataObject() = 0;
  virtual int64_t Get_RessourceID() = 0;
  virtual void Do_Refresh() = 0;
  virtual int32_t Get_OverlayIndex() = 0;
  virtual bool Get_Shared() = 0;
  virtual int32_t Get_Tag() = 0;
  virtual void Do_Release() = 0;
};

// The children of a resource as a container the host can watch. Implemented by the modules'
// persistent objects; called by the host.
class IRessourceContainer : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{872FEF8F-1F47-427D-A41E-4617D15AF5F3}");
  virtual int32_t Get_ChildCount() = 0;
  // Empty for an index out of range.
  virtual IntfPtr<IRessource> Get_ChildRessource(int32_t AIndex) = 0;
  virtual void Do_Refresh() = 0;
  // Adds a listener (the container keeps a reference until it is unregistered or released).
  virtual void Do_RegisterNotify(IRessourceNotify* ANotify) = 0;
  // Removes a listener; nothing when it is not registered.
  virtual void Do_UnregisterNotify(IRessourceNotify* ANotify) = 0;
  virtual TStringData Get_ContainerCaption() = 0;
  virtual int32_t Get_ContainerType() = 0;
  virtual int32_t Get_ImageIndex() = 0;
  virtual int32_t Get_Tag() = 0;
  virtual bool Get_ReadOnly() = 0;
  virtual bool Get_Enabled() = 0;
  virtual IntfPtr<IRessourceContainer> Get_ParentContainer() = 0;
  virtual void Do_BeginUpdate() = 0;
  virtual void Do_EndUpdate() = 0;
  virtual void Do_Sort() = 0;
  virtual void Do_Expand() = 0;
  // Drops what the container knows of its children so the next read builds them afresh; True.
  virtual bool Do_Invalidate() = 0;
  virtual void Do_Close() = 0;
};

}  // namespace qx
