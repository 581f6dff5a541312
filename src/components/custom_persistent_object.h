#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "components/multi_cast_events.h"
#include "host/component.h"
#include "host/datetime.h"
#include "host/interface.h"
#include "host/ressource.h"

namespace qx {

class TCustomPersistentObject;
class TCustomDBPersistentObject;
class TCustomDBPersistentObjectClass;

// The direction in which a child moved, as its owner's DoChildMoved hears it.
enum TMovingDirection : uint8_t { mvdUp, mvdDown, mvdRemoved, mvdAdded };
// Where MoveTo places an object.
enum TMoveToPosition : uint8_t { mtpFirst, mtpLast, mtpSameLevelAfter };

// Change codes that travel up a tree of persistent objects. Codes above 9 are free for subclasses;
// the tree hands them on to every ancestor.
inline constexpr int32_t pocChildAdded = 1;    // the owner that received a child
inline constexpr int32_t pocChildRemoved = 2;  // the owner that lost a child
inline constexpr int32_t pocSubChanged = 3;    // propagated form of 3 and 4; the object that changed
inline constexpr int32_t pocChanged = 4;       // the changed object
inline constexpr int32_t pocDestroying = 5;    // the object being destroyed
inline constexpr int32_t pocBeginUpdate = 6;   // the object whose outermost update bracket opened
inline constexpr int32_t pocEndUpdate = 7;     // the object whose outermost update bracket closed
inline constexpr int32_t pocChildMoved = 8;    // the owner whose children moved
inline constexpr int32_t pocChildDeleted = 9;  // the owner of an object the storage deleted

// The root of all storages that load and save trees of persistent objects.
class TCustomPersistentStorage : public TComponent {
 public:
  explicit TCustomPersistentStorage(TComponent* AOwner) : TComponent(AOwner) {}

  // This storage as a T, as dynamic_cast<T*> answers it (T derives from this class). Objects ask
  // for their typed storage in every field reaction, and a cast through the interface bases costs
  // hundreds of instructions; the answer depends only on the dynamic type (typeid, which follows
  // construction and destruction), so the last type found to be a T, and the last found not to be
  // one, are kept for each T. A type seen under another type_info object is simply cast again.
  template <class T>
  T* As() {
    static_assert(std::is_base_of_v<TCustomPersistentStorage, T>);
    static std::atomic<const std::type_info*> is_a{nullptr};
    static std::atomic<const std::type_info*> is_not{nullptr};
    const std::type_info* type = &typeid(*this);
    if (type == is_a.load(std::memory_order_relaxed)) return static_cast<T*>(this);
    if (type == is_not.load(std::memory_order_relaxed)) return nullptr;
    T* cast = dynamic_cast<T*>(this);
    (cast ? is_a : is_not).store(type, std::memory_order_relaxed);
    return cast;
  }
};

// The class of a persistent object, as a value: its name, its base class and a way to make an
// instance. Every persistent class has exactly one, `ClassInfo`, answered by its ClassType(); it is
// constant-initialised, so it can be used from any static initialiser.
class TCustomPersistentObjectClass {
 public:
  using TFactory = TCustomPersistentObject* (*)(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                                                int32_t AInsertPositionIndex);

  constexpr TCustomPersistentObjectClass(const char* AClassName, const TCustomPersistentObjectClass* AClassParent,
                                         TFactory AFactory, const std::type_info* AType)
      : FClassName(AClassName), FClassParent(AClassParent), FFactory(AFactory), FType(AType) {}

  // The factory that makes a T (T::Create).
  template <class T>
  static constexpr TFactory FactoryOf() {
    return [](TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
              int32_t AInsertPositionIndex) -> TCustomPersistentObject* {
      return T::Create(AOwner, AStorage, AInsertPositionIndex);
    };
  }
  // The class value of T, for `constinit const TCustomPersistentObjectClass T::ClassInfo =
  // TCustomPersistentObjectClass::Of<T>("T", &TBase::ClassInfo);`.
  template <class T>
  static constexpr TCustomPersistentObjectClass Of(const char* AClassName,
                                                   const TCustomPersistentObjectClass* AClassParent) {
    return TCustomPersistentObjectClass(AClassName, AClassParent, FactoryOf<T>(), &typeid(T));
  }

  const char* ClassName() const { return FClassName; }
  const TCustomPersistentObjectClass* ClassParent() const { return FClassParent; }
  // True for this class and every class derived from AClass.
  bool InheritsFrom(const TCustomPersistentObjectClass& AClass) const;
  // A new instance, created as its constructor does (see TCustomPersistentObject's constructor).
  TCustomPersistentObject* Create(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                                  int32_t AInsertPositionIndex) const;
  // The C++ type behind the class (to find a class that forgot to declare its own ClassInfo).
  const std::type_info& Type() const { return *FType; }
  // This class value as the class of a database-backed object, or null.
  virtual const TCustomDBPersistentObjectClass* AsDBClass() const { return nullptr; }

 private:
  const char* FClassName;
  const TCustomPersistentObjectClass* FClassParent;
  TFactory FFactory;
  const std::type_info* FType;
};

// Declares a persistent class's own class value and answers it from ClassType(). TMetaClass is
// the class-value type (TCustomPersistentObjectClass, TCustomDBPersistentObjectClass or a subclass).
// It also gives the class its `Create`, the one way to make an instance:
// `TSalesPositionItem::Create(owner, storage, -1)`. The class continues in its private section.
#define QX_PERSISTENT_CLASS(TClass, TMetaClass)                                                           \
 public:                                                                                                  \
  static const TMetaClass ClassInfo;                                                                      \
  const TMetaClass& ClassType() const override { return ClassInfo; }                                      \
  static TClass* Create(::qx::TCustomPersistentObject* AOwner, ::qx::TCustomPersistentStorage* AStorage,  \
                        int32_t AInsertPositionIndex) {                                                   \
    return ::qx::TCustomPersistentObject::CreateInstance<TClass>(AOwner, AStorage, AInsertPositionIndex); \
  }                                                                                                       \
                                                                                                          \
 private:

// Implemented by every persistent object: the object behind an interface.
class IPersistentObject : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{2049EF20-2071-4DB1-A093-E2366C316FFA}");
  virtual TCustomPersistentObject* GetPersistentObject() = 0;
};

// The ordered, owned children of a persistent object. Removing a child (not extracting it)
// detaches it from its owner and destroys it through DestroyByInterface, also when detaching
// raised.
class TCustomPersistentObjectList {
 public:
  TCustomPersistentObjectList() = default;
  TCustomPersistentObjectList(const TCustomPersistentObjectList&) = delete;
  TCustomPersistentObjectList& operator=(const TCustomPersistentObjectList&) = delete;
  ~TCustomPersistentObjectList() { Clear(); }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TCustomPersistentObject* Items(int32_t AIndex) const { return FItems[static_cast<size_t>(AIndex)]; }
  // -1 when absent.
  int32_t IndexOf(const TCustomPersistentObject* AItem) const;
  void Add(TCustomPersistentObject* AItem);
  // AIndex is clamped to 0..Count().
  void Insert(int32_t AIndex, TCustomPersistentObject* AItem);
  // Takes the item out without destroying it; false when absent.
  bool Extract(TCustomPersistentObject* AItem);
  // Removes and destroys the item at AIndex.
  void Delete(int32_t AIndex);
  // Removes and destroys every item, the last first.
  void Clear();
  // Who reorders or changes the items through Raw calls NoteStructureChanged.
  std::vector<TCustomPersistentObject*>& Raw() {
    Touched(nullptr, -1, false);
    return FItems;
  }
  const std::vector<TCustomPersistentObject*>& Raw() const { return FItems; }

  // Raised by every change of any child list in the process (items added, removed or moved), so a
  // tree walk whose result depends only on the shape of a tree can tell that it would find the
  // same shape again. Unchanged means no list changed; changed means some list, maybe another
  // tree's, did.
  static uint64_t StructureGeneration();
  static void NoteStructureChanged();
  // Raised by every change of this list (and by every writable Raw access), at once, also inside a
  // shape scope: unchanged means the list holds the same items in the same order as when it was
  // read last, so its owner may keep what it derived from its children.
  uint64_t ChangeCount() const { return FChangeCount; }
  // The object whose children the list holds: told of every change (ChildsListChanged).
  void SetOwnerObject(TCustomPersistentObject* AOwner) { FOwnerObject = AOwner; }

  // For the length of a scope on this thread, the changes of one list count as a single change
  // at the end of the scope, and as none when the list then holds the same items in the same
  // order, as when children are sorted into the order they already have. Anything else that
  // changes a list or reads the generation meanwhile ends the scope early (counting the changes
  // so far). A scope opened inside another ends the outer one.
  class TShapeScope {
   public:
    explicit TShapeScope(const TCustomPersistentObjectList& AList);
    ~TShapeScope();
    TShapeScope(const TShapeScope&) = delete;
    TShapeScope& operator=(const TShapeScope&) = delete;

   private:
    friend class TCustomPersistentObjectList;
    const TCustomPersistentObjectList& FList;
    std::vector<TCustomPersistentObject*> FBefore;
    bool FChanged = false;
  };

 private:
  // Counts the changes of the open scope, if any, and ends it.
  static void SettleShapeScope();
  // A change of this list: deferred by its open scope, counted otherwise.
  void Changed(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded);

  std::vector<TCustomPersistentObject*> FItems;
  // Counts a change and tells the owner object (AItem added at or removed from AIndex; null and -1
  // when the list was handed out for writing).
  void Touched(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded);

  uint64_t FChangeCount = 0;
  TCustomPersistentObject* FOwnerObject = nullptr;
  static inline std::atomic<uint64_t> FStructureGeneration{0};
};

// Orders two objects for sorting a list of children: negative, 0 or positive.
class TPersistentObjectComparer {
 public:
  virtual ~TPersistentObjectComparer() = default;
  virtual int Compare(TCustomPersistentObject* Left, TCustomPersistentObject* Right) const = 0;
};

class TPendingChangeList;

// A node of an in-memory tree: owns its ordered children, knows its owner and its storage, counts
// nested update, loading and save brackets and reports every structural change as a change code
// that travels up the tree (queued while an update bracket is open, dropped while loading). Offered
// to the host as a resource and a resource container.
//
// Lifetime: an object belongs to its owner (or, for a root, to whoever created it) and is released
// with DestroyByInterface, never deleted directly: while interface references are outstanding it
// stays alive and is freed when the last one goes. A tree is used by one thread at a time; only the
// reference count is atomic.
class TCustomPersistentObject : public IPersistentObject, public IRessource, public IRessourceContainer {
 public:
  static const TCustomPersistentObjectClass ClassInfo;
  // The object's class. Every persistent class overrides it (QX_PERSISTENT_CLASS).
  virtual const TCustomPersistentObjectClass& ClassType() const { return ClassInfo; }

  // Makes a T and, once it is fully constructed, appends it to AOwner's children when
  // AInsertPositionIndex is -1 or less, otherwise inserts it after the child at
  // AInsertPositionIndex (see InsertTo). AStorage is not owned. The owner's listeners therefore
  // never see a half-built child.
  template <class T>
  static T* CreateInstance(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                           int32_t AInsertPositionIndex) {
    T* object = new T(AOwner, AStorage, AInsertPositionIndex);
    static_cast<TCustomPersistentObject*>(object)->AfterConstruction();
    return object;
  }
  static TCustomPersistentObject* Create(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                                         int32_t AInsertPositionIndex) {
    return CreateInstance<TCustomPersistentObject>(AOwner, AStorage, AInsertPositionIndex);
  }

  // Only through Create: the constructor records owner, storage and position; the object joins its
  // owner after the most derived constructor has run.
  TCustomPersistentObject(TCustomPersistentObject* AOwner, TCustomPersistentStorage* AStorage,
                          int32_t AInsertPositionIndex);
  TCustomPersistentObject(const TCustomPersistentObject&) = delete;
  TCustomPersistentObject& operator=(const TCustomPersistentObject&) = delete;

  // Frees the object now when no interface reference is outstanding; otherwise tells the resource
  // listeners the object is released and frees it when the last reference goes.
  void DestroyByInterface();

  // Tree.
  TCustomPersistentObject* Owner() const { return FOwner; }
  // Moves the object to the end of AOwner's children (null only detaches).
  void SetOwner(TCustomPersistentObject* AOwner);
  // Moves the object under AParentPos after the child at AInsertPositionIndex (0 makes it the second
  // child); -1 or less appends. Raises EListError when AParentPos is the object or lies below it.
  void InsertTo(TCustomPersistentObject* AParentPos, int32_t AInsertPositionIndex);
  // A new child of GetChildClass, appended.
  TCustomPersistentObject* NewChild();
  // Both first give a descendant the chance to load its children (InvalidateChilds).
  int32_t ChildCount();
  int32_t GetChildIndex(const TCustomPersistentObject* AChild);
  // Reads the list as it is (no loading).
  TCustomPersistentObject* GetChild(int32_t AIndex) const { return FChilds.Items(AIndex); }
  // The children as they are, without loading.
  const TCustomPersistentObjectList& Childs() const { return FChilds; }
  // The index among the owner's children; 0 for a root.
  int32_t PositionIndex() const;
  // The own storage, else the owner's, else null.
  TCustomPersistentStorage* Storage() const;
  void SetStorage(TCustomPersistentStorage* AStorage) { FStorage = AStorage; }
  bool MoveUp();
  bool MoveDown();
  // Raises EListError for a destination that would make the object its own ancestor, and for
  // mtpSameLevelAfter with a destination that has no owner.
  void MoveTo(TCustomPersistentObject* ADestination, TMoveToPosition APosition);
  // Copies ASource into this object inside a loading bracket (AssignFrom).
  void Assign(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID);
  // Sorts the children with AComparer (stable).
  void SortChildsWith(const TPersistentObjectComparer& AComparer);

  // Brackets.
  void BeginUpdate();
  bool IsUpdating() const { return FUpdateCount > 0; }
  void BeginLoading();
  bool IsLoading() const { return FLoadingCount > 0; }
  bool IsSaveing() const { return FSaveUpdateCount > 0; }
  // Runs the code now, queues it while updating, drops it while loading unless ARequiredOnLoading.
  void NotifyChange(int32_t AChange, TCustomPersistentObject* AObject, bool ARequiredOnLoading = false);

  // Properties.
  bool IsDestroing() const { return FIsDestroing; }
  bool AllowChilds() { return GetAllowChilds(); }
  int32_t GlobalImageIndex() { return GetGlobalImageIndex(); }
  int32_t RefCount() const { return FRefCount.load(std::memory_order_relaxed); }
  bool DestroyByInterfaceEnabled() const { return FDestroyByInterfaceEnabled; }
  void SetDestroyByInterfaceEnabled(bool AValue) { FDestroyByInterfaceEnabled = AValue; }
  TNotifyMultiCastEvent& OnChildsChanged() { return FOnChildsChanged; }
  TNotifyMultiCastEvent& OnSubChildsChanged() { return FOnSubChildsChanged; }
  TNotifyMultiCastEvent& OnBeforeDestruction() { return FOnBeforeDestruction; }
  TExecuteChangeMultiCastEvent& OnExecuteChange() { return FOnExecuteChange; }

  // Virtual operations, in slot order.
  virtual void DoChildsChanged(TCustomPersistentObject* AObject, int32_t AChange);
  virtual const TCustomPersistentObjectClass& GetChildClass() const { return ClassType(); }
  virtual bool IsOwnClass(const TCustomPersistentObjectClass& AClass) const { return &AClass == &ClassType(); }
  virtual void DoChildMoved(TCustomPersistentObject* AChild, TMovingDirection ADirection);
  // The children list changed, at once, also inside an update bracket: AItem was added at AIndex
  // (AAdded) or removed from it (a move is both); AItem null (AIndex -1) when the list was handed
  // out for writing and anything may have changed.
  virtual void ChildsListChanged(TCustomPersistentObject* AItem, int32_t AIndex, bool AAdded) {}
  virtual void SortChilds() {}
  virtual bool GetAllowChilds() { return true; }
  virtual std::string GetCaption() { return {}; }
  virtual TDateTime GetCreationDate() { return MinDateTime; }
  virtual int32_t GetGlobalImageIndex() { return -1; }
  virtual int64_t GetRessourceID() { return 0; }
  virtual void AssignFrom(TCustomPersistentObject* ASource, bool AApplySourceGlobalRecUID);
  // A new sibling (appended to the same owner) of the same class and storage holding a copy.
  virtual TCustomPersistentObject* Clone();
  virtual bool IsStaticChild() { return false; }
  virtual void ExecuteChange(int32_t AChange, TCustomPersistentObject* AObject);
  virtual void EndLoading();
  virtual void BeginSave() { ++FSaveUpdateCount; }
  virtual void EndSave() { --FSaveUpdateCount; }
  virtual void EndUpdate();
  // Removes the children (static children are cleared instead), then raises pocChanged.
  virtual void Clear();
  virtual void InvalidateChilds() {}
  // This object as a holder of field values, or null.
  virtual TCustomDBPersistentObject* AsDBPersistentObject() { return nullptr; }

  // IInterface: the object's own reference count (see DestroyByInterface).
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;

  // IPersistentObject
  TCustomPersistentObject* GetPersistentObject() override { return this; }

  // IRessource
  TStringData Get_Caption() override;
  int64_t Get_IconHandle(int32_t& AImageListValue) override;
  int32_t Get_RessourceType() override { return 0; }
  int32_t Get_ChildCount() override { return ChildCount(); }
  IntfPtr<IRessource> Get_ChildRessource(int32_t AIndex) override;
  bool Get_AllowChilds() override { return AllowChilds(); }
  int32_t Get_StateIndex() override { return 0; }
  TStringData Get_Hint() override;
  IntfPtr<IRessourceContainer> Get_Container() override;
  TDateTime Get_CreationDate() override { return GetCreationDate(); }
  int64_t Get_Size() override { return 0; }
  bool Get_ReadOnly() override { return false; }
  bool Get_Enabled() override { return true; }
  void Do_Open() override {}
  IntfPtr<IInterface> Get_DataObject() override { return nullptr; }
  int64_t Get_RessourceID() override { return GetRessourceID(); }
  void Do_Refresh() override {}
  int32_t Get_OverlayIndex() override { return -1; }
  bool Get_Shared() override { return false; }
  int32_t Get_Tag() override { return 0; }
  void Do_Release() override {}

  // IRessourceContainer
  void Do_RegisterNotify(IRessourceNotify* ANotify) override;
  void Do_UnregisterNotify(IRessourceNotify* ANotify) override;
  TStringData Get_ContainerCaption() override;
  int32_t Get_ContainerType() override { return 0; }
  int32_t Get_ImageIndex() override { return 0; }
  IntfPtr<IRessourceContainer> Get_ParentContainer() override { return nullptr; }
  void Do_BeginUpdate() override { BeginUpdate(); }
  void Do_EndUpdate() override { EndUpdate(); }
  void Do_Sort() override {}
  void Do_Expand() override {}
  bool Do_Invalidate() override;
  void Do_Close() override {}

 protected:
  virtual ~TCustomPersistentObject();
  // Persistent objects live on the heap and are made through Create only.
  static void* operator new(size_t ASize) { return ::operator new(ASize); }
  static void operator delete(void* APointer) { ::operator delete(APointer); }
  // Runs before the object is freed: clears it inside an update bracket (raising pocChanged and
  // pocDestroying) and tells the resource listeners it is released.
  virtual void BeforeDestruction();
  // Sets *AObj (without adding a reference) and answers true for every interface the class
  // answers. Subclasses answer theirs and call the inherited one for the rest.
  virtual bool DoQueryInterface(const TGUID& AIID, void** AObj);

  // Resource listener notifications (nothing without listeners).
  void NotifyRessourceReleased() {
    if (FRessourceNotifyList) DoNotifyRessourceReleased();
  }
  void NotifyRessourceChildRemoved(TCustomPersistentObject* AObject) {
    if (FRessourceNotifyList) DoNotifyRessourceChildRemoved(AObject);
  }
  void NotifyRessourceChanged(TCustomPersistentObject* AContainer, TCustomPersistentObject* AObject) {
    if (FRessourceNotifyList) DoNotifyRessourceChanged(AContainer, AObject);
  }

  // Checks that a class declared its own ClassInfo (raises EAssertionFailed naming the class).
  void CheckClassType() const;

 private:
  friend class TCustomPersistentObjectList;
  friend class TPendingChangeList;

  void AfterConstruction();
  void DoNotifyRessourceReleased();
  void DoNotifyRessourceChildRemoved(TCustomPersistentObject* AObject);
  void DoNotifyRessourceChanged(TCustomPersistentObject* AContainer, TCustomPersistentObject* AObject);
  void Free();
  void Detach();
  // Detach for an object its owner's child list has already dropped: no search of that list.
  void DetachDropped();
  void ReplayPendingChanges();
  void DoSubChildsChanged(TCustomPersistentObject* AObject, int32_t AChange);
  void MoveInOwnerList(int32_t AToIndex);

  TCustomPersistentObjectList FChilds;
  TCustomPersistentStorage* FStorage;
  TCustomPersistentObject* FOwner = nullptr;
  // Where the object goes once constructed (AfterConstruction).
  TCustomPersistentObject* FCreateOwner;
  int32_t FCreateInsertPositionIndex;
  int32_t FUpdateCount = 0;
  int32_t FLoadingCount = 0;
  std::unique_ptr<TPendingChangeList> FPendingChanges;
  int32_t FSaveUpdateCount = 0;
  // Number of queued changes (anywhere) that name this object; see TPendingChangeList.
  int32_t FPendingRefs = 0;
  TNotifyMultiCastEvent FOnChildsChanged;
  TNotifyMultiCastEvent FOnSubChildsChanged;
  TNotifyMultiCastEvent FOnBeforeDestruction;
  TExecuteChangeMultiCastEvent FOnExecuteChange;
  std::unique_ptr<std::vector<IntfPtr<IRessourceNotify>>> FRessourceNotifyList;
  std::atomic<int32_t> FRefCount{0};
  bool FDestroyByInterfaceEnabled = false;
  bool FIsDestroing = false;
};

// Releases a persistent object through DestroyByInterface (for std::unique_ptr).
struct TPersistentObjectDeleter {
  void operator()(TCustomPersistentObject* AObject) const {
    if (AObject) AObject->DestroyByInterface();
  }
};
template <class T>
using TPersistentObjectPtr = std::unique_ptr<T, TPersistentObjectDeleter>;

// Brackets as scopes. Leaving the scope closes the bracket; an error raised while closing is passed
// on unless another one is already on its way (then the closing error is dropped).

// BeginUpdate / EndUpdate as a scope.
class UpdateBracket {
 public:
  explicit UpdateBracket(TCustomPersistentObject* AObject) : FObject(AObject) { FObject->BeginUpdate(); }
  ~UpdateBracket() noexcept(false);
  UpdateBracket(const UpdateBracket&) = delete;
  UpdateBracket& operator=(const UpdateBracket&) = delete;

 private:
  TCustomPersistentObject* FObject;
  int FExceptions = std::uncaught_exceptions();
};

// BeginLoading / EndLoading as a scope.
class LoadingBracket {
 public:
  explicit LoadingBracket(TCustomPersistentObject* AObject) : FObject(AObject) { FObject->BeginLoading(); }
  ~LoadingBracket() noexcept(false);
  LoadingBracket(const LoadingBracket&) = delete;
  LoadingBracket& operator=(const LoadingBracket&) = delete;

 private:
  TCustomPersistentObject* FObject;
  int FExceptions = std::uncaught_exceptions();
};

// BeginSave / EndSave as a scope.
class SaveBracket {
 public:
  explicit SaveBracket(TCustomPersistentObject* AObject) : FObject(AObject) { FObject->BeginSave(); }
  ~SaveBracket() noexcept(false);
  SaveBracket(const SaveBracket&) = delete;
  SaveBracket& operator=(const SaveBracket&) = delete;

 private:
  TCustomPersistentObject* FObject;
  int FExceptions = std::uncaught_exceptions();
};

}  // namespace qx
