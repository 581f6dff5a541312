/*
 * Sets up and tears down the order module's data module and publishes it as a script variable, an
 * ext-function object and the global dmZOKSalesMain. The constructor places the components, then
 * makes the lists and registrations. Once the host reports its plug-ins loaded, a background load
 * of three record sets ends in SalesRecordSetsLoaded, which builds the field categories and the
 * function catalogue. BeforeUnInit lets the storages release host resources, and the destructor
 * withdraws the registrations before it frees the members.
 */
#include "module/dm_zok_sales_main.h"

#include "host/exceptions.h"
#include "host/recordset.h"
#include "host/script_registry.h"
#include "host/services/crm.h"
#include "host/services/field_categories.h"
#include "host/services/look_and_feel.h"
#include "host/zok_lang.h"
#include "module/zok_multi_record_set_background_loader.h"

namespace qx {

TdmZOKSalesMain* dmZOKSalesMain = nullptr;

namespace {

constexpr const char* kScriptVariableName = "SalesModule";
constexpr const char* kScriptVariableType = "DIExtFuncPluginSales";

}  // namespace

// The constructing thread's id is kept as the main thread's, and BeforeUnInit later hands it to
// the template storages, so construction must happen on the host's main thread.
TdmZOKSalesMain::TdmZOKSalesMain(TComponent* AOwner)
    : TPluginBaseDataModule(AOwner), FMainThreadID(std::this_thread::get_id()) {
  CreateFormComponents();

  dmZOKSalesMain = this;
  SetSelfIsExtFunc(true);
  try {
    FAfterStartUpDone = false;
    FPersistentStorageTemplatesList = std::make_unique<TTemplateStorageList>();
    FSalesProcessReportList = std::make_unique<TSalesProcessFunctionList>(this, this);
    FSalesProcessFunctionsLastChangeDate = MinDateTime;

    RootLookAndFeelChanged();
    TRootLookAndFeel::AddChangeListener(this);

    if (ClientPlugin()) ClientPlugin()->SetModuleTitle("Auftragsverwaltung");

    FQuickFilterNameFields = std::make_unique<TNotifyStringList>();
    FQuickFilterNameFieldsUpdate = false;
    FQuickFilterNameFields->SetOnChange([this](TNotifyStringList& Sender) { QuickFilterNameFieldsChanged(Sender); });

    // Registration is the last step that can throw, so the handler below has no variable to
    // withdraw. The destructor repeats this exact cast because, with several base classes, the
    // interface's address can differ from that of the module.
    TScriptRegistry::Global().RegisterGlobalVariable(kScriptVariableName, kScriptVariableType,
                                                     static_cast<IExtFuncPluginSales*>(this));
    FScriptVariableRegistered = true;
  } catch (...) {
    // C++ runs no destructor for an object whose constructor throws, so the listener and the
    // global pointer are undone by hand; the unique_ptr members free themselves.
    TRootLookAndFeel::RemoveChangeListener(this);
    if (dmZOKSalesMain == this) dmZOKSalesMain = nullptr;
    throw;
  }
}

TdmZOKSalesMain::~TdmZOKSalesMain() {
  // Another data module may have taken the variable over since; then it stays.
  if (FScriptVariableRegistered)
    TScriptRegistry::Global().UnregisterGlobalVariable(kScriptVariableName, static_cast<IExtFuncPluginSales*>(this));
  TRootLookAndFeel::RemoveChangeListener(this);

  // Explicit resets fix the order of release; implicit destruction would go in reverse order of
  // declaration.
  FPersistentStorage.reset();
  FPersistentStorageTemplatesList.reset();
  FPersistentStoragePosFavourits.reset();
  FSalesPostitionFieldSettings.clear();
  FFormDesignerSalesHeaderRecordSet.reset();
  FFormDesignerSalesRecordDetailRecord.reset();
  FQuickFilterNameFields.reset();
  // Its plug-ins are components of this module: they go before the module frees its components.
  FSalesProcessReportList.reset();

  // A later instance overwrites the pointer in its constructor, so only the module it still names
  // may clear it.
  if (dmZOKSalesMain == this) dmZOKSalesMain = nullptr;
}

bool TdmZOKSalesMain::DoQueryInterface(const TGUID& AIID, void** AObj) {
  // Each cast must come before the conversion to void*, which would otherwise lose the base-class
  // offset the caller relies on.
  if (AIID == IExtFuncPluginSales::IID || AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPluginSales*>(this);
    return true;
  }
  if (AIID == IcxLookAndFeelNotificationListener::IID) {
    *AObj = static_cast<IcxLookAndFeelNotificationListener*>(this);
    return true;
  }
  return TPluginBaseDataModule::DoQueryInterface(AIID, AObj);
}

void TdmZOKSalesMain::DoOnGetExtFunc(IInterface* Sender, IntfPtr<IExtFuncPlugin>& AExtFunc) {
  AExtFunc = nullptr;
  TPluginBaseDataModule::DoOnGetExtFunc(Sender, AExtFunc);
  // Assigned after the inherited call, so the module replaces whatever that call put there.
  AExtFunc = IntfPtr<IExtFuncPlugin>(static_cast<IExtFuncPluginSales*>(this));
}

void TdmZOKSalesMain::AfterPluginsLoaded() {
  TPluginBaseDataModule::AfterPluginsLoaded();
  CRMPlugin->AnnounceSalesProcessType(2, 0, siLang->GetText("IDS_SalesPTC"));
  LoadStartupRecordSets();
}

void TdmZOKSalesMain::LoadStartupRecordSets() {
  // The loader keeps itself alive until it has reported; this reference goes at once.
  IntfPtr<IZOKMultiRecordSetBackgroundLoader> loader(new TZOKMultiRecordSetBackgroundLoader(
      [this](TZOKMultiRecordSetBackgroundLoader*) { SalesRecordSetsLoaded(); }, TZOKDBRefreshCheckModes{}, bjgStartup));
  loader->AddRecordSet(qxrsSalesProcess);
  loader->AddRecordSet(qxrsSalesPhases);
  loader->AddRecordSet(qxrsSalesProcessFunctions);
  loader->LoadRecordSets();
}

void TdmZOKSalesMain::SalesRecordSetsLoaded() {
  // Categories come first because the catalogue leaves out functions whose process has none. The
  // false arguments skip another refresh, as the loader has just brought the record sets up to
  // date.
  BuildSalesProcessFieldCategories(false);
  LoadSalesProcessFunctions(false, false);
}

void TdmZOKSalesMain::BeforeUnInit() {
  TPluginBaseDataModule::BeforeUnInit();
  // These two storages are made on first use and may still be null, whereas the constructor always
  // makes the templates list.
  if (FPersistentStorage) FPersistentStorage->BeforeUnInit();
  if (FPersistentStoragePosFavourits) FPersistentStoragePosFavourits->BeforeUnInit();
  FPersistentStorageTemplatesList->BeforeUnInit(FMainThreadID);
}

void TdmZOKSalesMain::RootLookAndFeelChanged() {
  // Display styles follow the skin of the user interface. A server has no skin painter
  // (TRootLookAndFeel::HasSkinPainter) and keeps no styles, so there is nothing to recolour.
}

void TdmZOKSalesMain::NotAvailable(const char* AOperation) {
  throw Exception(std::string("TdmZOKSalesMain.") + AOperation + ": not available in this build");
}

}  // namespace qx
