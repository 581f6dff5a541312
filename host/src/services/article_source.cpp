#include "host/services/article_source.h"

#include "db/database.h"
#include "host/rounding.h"
#include "host/services/order_part.h"
#include "host_context.h"
#include "plugin/plugin_host.h"

namespace qx {

TQXArticleSourceClient::TQXArticleSourceClient(TComponent* AOwner, TPluginBaseDataModule* AModule)
    : TPluginClientBase(AOwner, AModule, IExtFuncPluginArticleSources::IID) {}
TQXArticleSourceClient::~TQXArticleSourceClient() = default;

void TQXArticleSourceClient::ClearSources() {
  {
    std::lock_guard lock(FSourcesLock);
    FSources.clear();
  }
  LogCall("ClearSources");
}

int TQXArticleSourceClient::AddSource(const std::string& ACaption, const std::string& AIdentifier,
                                      int32_t AOrderPartType, int32_t AGlobalImageIndex) {
  int index;
  {
    std::lock_guard lock(FSourcesLock);
    FSources.push_back({ACaption, AIdentifier, AOrderPartType, AGlobalImageIndex});
    index = static_cast<int>(FSources.size()) - 1;
  }
  TNamedVariantList args;
  args.Add(ACaption, "Caption");
  args.Add(AIdentifier, "Identifier");
  args.Add(AOrderPartType, "OrderPartType");
  args.Add(AGlobalImageIndex, "GlobalImageIndex");
  LogCall("AddSource", args);
  return index;
}

int TQXArticleSourceClient::SourceCount() const {
  std::lock_guard lock(FSourcesLock);
  return static_cast<int>(FSources.size());
}

std::vector<TQXArticleSourceItem> TQXArticleSourceClient::Sources() const {
  std::lock_guard lock(FSourcesLock);
  return FSources;
}

IntfPtr<IQXArticleSource> TQXArticleSourceClient::ByIdent(const std::string& AIdent) {
  IntfPtr<IExtFuncPluginArticleSources> sources = GetPluginAs<IExtFuncPluginArticleSources>();
  return sources ? sources->Get_SourceByIdent(StrToStringData(AIdent)) : IntfPtr<IQXArticleSource>();
}

bool TQXArticleSourceClient::SearchArticleByNumber(const std::string& ANumber, int64_t ACurrencyID, double AAmount,
                                                   IOrderPart* APart) {
  TNamedVariantList args;
  args.Add(ANumber, "Number");
  args.Add(static_cast<long long>(ACurrencyID), "CurrencyID");
  args.Add(AAmount, "Amount");
  LogCall("SearchArticleByNumber", args);
  IntfPtr<IExtFuncPluginArticleSources> sources = GetPluginAs<IExtFuncPluginArticleSources>();
  return sources && APart && sources->Do_SearchArticleByNumber(StrToStringData(ANumber), ACurrencyID, AAmount, APart);
}

TQXArticleTableSource::TQXArticleTableSource(THostContext& AContext) : FContext(AContext) {}
TQXArticleTableSource::~TQXArticleTableSource() = default;

void TQXArticleTableSource::SetSelection(std::vector<std::string> AArticleNumbers) {
  std::lock_guard lock(FLock);
  FSelection = std::move(AArticleNumbers);
}

int TQXArticleTableSource::SelectionCount() const {
  std::lock_guard lock(FLock);
  return FSelectionCount;
}

bool TQXArticleTableSource::FillOrderPart(const std::string& ANumber, double AAmount, IOrderPart* APart) {
  if (!APart) return false;
  db::Database& database = FContext.Database();
  std::lock_guard db_lock(database.Mutex());
  db::Statement& query = database.Prepare(
      "SELECT a.id, a.descr, a.price, a.pricebuy, a.vatrateid, v.rate, a.unitid, u.title, a.globalrecuid "
      "FROM articles a LEFT JOIN fibu_vatrates v ON v.id = a.vatrateid LEFT JOIN units u ON u.id = a.unitid "
      "WHERE a.articlenumber = ? ORDER BY a.id LIMIT 1");
  query.Reset();
  query.Bind(1, Variant(ANumber));
  if (!query.Step()) {
    query.Reset();
    return false;
  }
  const int64_t id = query.ColumnInt64(0);
  const std::string title = VarToStr(query.Column(1));
  const double price = VarToFloatDef(query.Column(2), 0.0);
  const double price_buy = VarToFloatDef(query.Column(3), 0.0);
  const int64_t vat_rate_id = VarToIntDef(query.Column(4), -1);
  const double vat_rate = VarToFloatDef(query.Column(5), 0.0);
  const int64_t unit_id = VarToIntDef(query.Column(6), 0);
  const std::string unit = VarToStr(query.Column(7));
  const std::string uid = VarToStr(query.Column(8));
  query.Reset();

  auto incl = [vat_rate](double AExcl) { return RoundHalfToEven(AExcl + AExcl / 100 * vat_rate, 2); };
  APart->Set_OrderPartType(optArticel);
  APart->Set_ArticleNumber(StrToStringData(ANumber));
  APart->Set_WebArticleNumber(StrToStringData(ANumber));
  APart->Set_Title(StrToStringData(title));
  APart->Set_ArticleDBID(id);
  APart->Set_ArticleUID(StrToStringData(uid));
  APart->Set_ArticelSourceIdent(StrToStringData(kIdent));
  APart->Set_Amount(AAmount);
  APart->Set_AmountOrdered(AAmount);
  APart->Set_AmountFactor(1);
  APart->Set_AmountFactorOrdered(1);
  APart->Set_PcsPriceExcl(price);
  APart->Set_PcsPrice(incl(price));
  APart->Set_PcsBuyPriceExcl(price_buy);
  APart->Set_PcsBuyPrice(incl(price_buy));
  APart->Set_VATRateID(vat_rate_id);
  APart->Set_VatRate(vat_rate);
  APart->Set_VatAmount(0);
  APart->Set_UnitID(unit_id);
  APart->Set_UnitCaption(StrToStringData(unit));
  return true;
}

bool TQXArticleTableSource::Do_SelectArticles(int64_t ACurrencyID, bool AUseFixedVATRate, bool AIsVATFreeSale,
                                              double AVATRate, int64_t AMandateID, IQXArticleSourceCallBack* ACallBack,
                                              IInterface* ASenderView) {
  std::vector<std::string> selection;
  {
    std::lock_guard lock(FLock);
    ++FSelectionCount;
    selection = FSelection;
  }
  if (!ACallBack) return false;
  IntfPtr<TQXOrderPartList> parts(new TQXOrderPartList);
  for (const std::string& number : selection) {
    IntfPtr<IOrderPart> part = parts->Do_Add();
    if (!FillOrderPart(number, 1, part.get())) {
      parts->Do_Clear();
      break;
    }
  }
  const bool cancel = parts->Get_Count() == 0;
  ACallBack->Do_AddPositions(parts.get(), cancel);
  return !cancel;
}

TQXArticleSourcesService::TQXArticleSourcesService() = default;
TQXArticleSourcesService::~TQXArticleSourcesService() = default;

bool TQXArticleSourcesService::DoQueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IExtFuncPlugin::IID) {
    *AObj = static_cast<IExtFuncPlugin*>(this);
    return true;
  }
  return TInterfacedObject<IExtFuncPluginArticleSources>::DoQueryInterface(AIID, AObj);
}

IntfPtr<IQXArticleSource> TQXArticleSourcesService::Get_SourceByIdent(const TStringData& AIdent) {
  std::lock_guard lock(FLock);
  for (const auto& source : FSources)
    if (StringDataCompare(source->Get_Ident(), AIdent) == 0) return source;
  return {};
}

void TQXArticleSourcesService::Do_RegisterSource(IQXArticleSource* ASource) {
  if (!ASource) return;
  std::lock_guard lock(FLock);
  const TStringData ident = ASource->Get_Ident();
  for (auto& source : FSources)
    if (StringDataCompare(source->Get_Ident(), ident) == 0) {
      source = IntfPtr<IQXArticleSource>(ASource);
      return;
    }
  FSources.emplace_back(ASource);
}

bool TQXArticleSourcesService::Do_SearchArticleByNumber(const TStringData& ANumber, int64_t ACurrencyID,
                                                        double AAmount, IOrderPart* APart) {
  std::vector<IntfPtr<IQXArticleSource>> sources;
  {
    std::lock_guard lock(FLock);
    sources = FSources;
  }
  const std::string number = StringDataToStr(ANumber);
  for (const auto& source : sources)
    if (auto* table = dynamic_cast<TQXArticleTableSource*>(source.get()))
      if (table->FillOrderPart(number, AAmount, APart)) return true;
  return false;
}

IntfPtr<TQXArticleTableSource> RegisterArticleSourceService(THostContext& AContext) {
  IntfPtr<TQXArticleSourcesService> service(new TQXArticleSourcesService);
  IntfPtr<TQXArticleTableSource> table(new TQXArticleTableSource(AContext));
  service->Do_RegisterSource(table.get());
  AContext.Plugins().RegisterService("article sources", IntfPtr<IExtFuncPlugin>(service));
  return table;
}

}  // namespace qx
