#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/named_variant_list.h"
#include "host/order_exchange.h"
#include "host/plugin_client.h"
#include "host/string_data.h"

namespace qx {

// What an article source calls back on the position that asked it for articles. Implemented by
// the order module's sales positions; called by article sources during their selection.
class IQXArticleSourceCallBack : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{0B6E2D71-8A4C-4F35-B9D2-6E13C5A08F47}");
  // The sales phase of the document (0 without one).
  virtual int64_t Get_SalesPhaseID() = 0;
  // The sales process of the document (0 without one).
  virtual int64_t Get_SalesProcessID() = 0;
  // Hands the selected articles over as order parts; ACancel True hands over nothing.
  virtual void Do_AddPositions(IOrderPartList* AOrderParts, bool ACancel) = 0;
  // The table the positions are stored in.
  virtual TStringData Get_StorageName() = 0;
  // The position field an article source column 0 to 11 goes to.
  virtual TStringData Get_FieldName(int32_t AFieldIndex) = 0;

 protected:
  ~IQXArticleSourceCallBack() = default;
};

// The stock state a document or an article position is booked with ("stockstateid"): nothing booked
// (booked back), no part in stock handling, reserved, booked out of stock.
enum TArticleStockState : int32_t { astUnBooked, astStockIrrelevant, astReserved, astBooked };

// What an article source keeps in stock for one document: the quantities its positions have booked
// and reserved. Made by the source (IQXArticleSource::Get_StockStorage) and handed back to it with
// every booking of the document's positions.
class IArticleStockStorage : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{6F1D3B2A-94C7-4E58-A0B3-7C2E5D91F846}");
  // The global record UID of the document.
  virtual TStringData Get_DocumentUID() = 0;
  // The identifier of the stock notifier the document's module listens on.
  virtual TStringData Get_NotifierIdent() = 0;

 protected:
  ~IArticleStockStorage() = default;
};

// A source of articles a document can pick positions from, and the stock of those articles.
// Implemented by host plug-ins; called by the order module's positions.
class IQXArticleSource : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{93C4F0A8-2E57-4D16-8B7A-D4F1E62C0B39}");
  virtual TStringData Get_Ident() = 0;
  virtual TStringData Get_Caption() = 0;
  // Lets the user pick articles for a document in ACurrencyID (AUseFixedVATRate: the document has
  // one VAT rate for all positions, AVATRate; AIsVATFreeSale: no VAT) and hands them to ACallBack.
  // False when nothing was handed over.
  virtual bool Do_SelectArticles(int64_t ACurrencyID, bool AUseFixedVATRate, bool AIsVATFreeSale, double AVATRate,
                                 int64_t AMandateID, IQXArticleSourceCallBack* ACallBack, IInterface* ASenderView) = 0;
  // The stock storage of the document whose global record UID is ADocumentUID, for the module that
  // listens on the stock notifier ANotifierIdent; empty when the source keeps no stock.
  virtual IntfPtr<IArticleStockStorage> Get_StockStorage(const TStringData& ADocumentUID,
                                                         const TStringData& ANotifierIdent) = 0;
  // Books one position of AStockStorage's document: from now on the position (global record UID
  // APositionUID) holds AAmount of the article AArticleUID at the stock place AStockPlaceID in the
  // state AState (astUnBooked: it holds nothing); what it held before is given back.
  // APositionValues are the position's values, with its DBID as "salespositionid" and its last
  // booking as "stockstateid" and "stockamount". False when the booking was declined (nothing
  // changed); a failure raises.
  virtual bool Do_BookStock(IArticleStockStorage* AStockStorage, const TStringData& APositionUID, int64_t AStockPlaceID,
                            INamedVariantListData* APositionValues, TArticleStockState AState, double AAmount,
                            const TStringData& AArticleUID) = 0;

 protected:
  ~IQXArticleSource() = default;
};

// The article-source plug-in's ext-function interface: the host-wide registry of article sources.
class IExtFuncPluginArticleSources : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{C58E1B3F-7D20-4A69-95E4-2F8B0D7C6A13}");
  // Empty when no source has that identifier.
  virtual IntfPtr<IQXArticleSource> Get_SourceByIdent(const TStringData& AIdent) = 0;
  // Adds a source (a source with the same identifier is replaced).
  virtual void Do_RegisterSource(IQXArticleSource* ASource) = 0;
  // Fills APart with the article of that number (title, prices, VAT rate, unit; amount AAmount);
  // false when no source knows the number.
  virtual bool Do_SearchArticleByNumber(const TStringData& ANumber, int64_t ACurrencyID, double AAmount,
                                        IOrderPart* APart) = 0;

 protected:
  ~IExtFuncPluginArticleSources() = default;
};

// One article source a module offers to the host's article selection: caption, identifier
// ("ZOKSales.optArticel"), the order part type it adds and its icon in the global image list.
struct TQXArticleSourceItem {
  std::string Caption;
  std::string Identifier;
  int32_t OrderPartType = 0;
  int32_t GlobalImageIndex = -1;
};

// The article source client on a data module: the sources the module offers. The module fills
// them at every language switch; the list is read by the host's article selection.
class QXHOST_API TQXArticleSourceClient : public TPluginClientBase {
 public:
  TQXArticleSourceClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXArticleSourceClient() override;

  void ClearSources();
  // Appends a source and answers its index.
  int AddSource(const std::string& ACaption, const std::string& AIdentifier, int32_t AOrderPartType,
                int32_t AGlobalImageIndex);
  int SourceCount() const;
  // A copy of the sources, in the order added.
  std::vector<TQXArticleSourceItem> Sources() const;

  // The article source with that identifier; empty when there is none or the plug-in is not
  // available.
  IntfPtr<IQXArticleSource> ByIdent(const std::string& AIdent);
  // Fills APart with the article of that number; false when none is known or the plug-in is not
  // available.
  bool SearchArticleByNumber(const std::string& ANumber, int64_t ACurrencyID, double AAmount, IOrderPart* APart);
  // Tells the article sources that the position with that "globalrecuid" is deleted, so that what
  // it held in stock goes with it. Recorded as the call "NotifyLinkedStockItemDeleted" with the
  // argument "PositionUID"; the host's stock follows the positions' stored values.
  void NotifyLinkedStockItemDeleted(const std::string& APositionUID);

 private:
  mutable std::mutex FSourcesLock;
  std::vector<TQXArticleSourceItem> FSources;
};

}  // namespace qx
