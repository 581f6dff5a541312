#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/export.h"
#include "host/services/article_source.h"

namespace qx {

class THostContext;

// One stock booking an article source was asked for, as it received it.
struct TQXStockBooking {
  std::string DocumentUID;
  std::string NotifierIdent;
  std::string PositionUID;
  // The position's "salespositionid" value during the call (0 when it had none).
  int64_t SalesPositionID = 0;
  int64_t StockPlaceID = 0;
  TArticleStockState State = astUnBooked;
  double Amount = 0;
  std::string ArticleUID;
  // The source's answer.
  bool Booked = false;
};

// The stock of one article at one stock place: the quantity on hand ("booked") and the quantity
// reserved ("reserved").
struct TQXArticleStock {
  double Booked = 0;
  double Reserved = 0;
};

// The host's article source over the table "articles" (with the VAT rates of "fibu_vatrates" and
// the unit captions of "units"), identifier "QXArticles". It has no user interface: a selection
// hands over the articles named by SetSelection (one part per number, amount 1, prices of the table
// in the local currency) and cancels when none are named.
//
// Its stock is the table "article_stock", one row per article and stock place ("booked": on hand,
// "reserved"). A position booked out of stock takes its quantity off "booked", a reserved one adds
// it to "reserved", a position booked back holds nothing; every booking first gives back what the
// position held by its values ("stockstateid", "stockamount") at the article and stock place it
// names. Each booking is one unit of work on the host database, so it is kept or undone with the
// save that made it. The article is the one whose "globalrecuid" is the article UID, else the
// position's "articleid"; a booking that would hold stock of no known article is declined. Tests
// switch the answers (SetKeepsStock, SetStockAnswer) and read what was asked (StockBookings).
class QXHOST_API TQXArticleTableSource : public TInterfacedObject<IQXArticleSource> {
 public:
  static constexpr const char* kIdent = "QXArticles";

  // How the source answers bookings: book them, decline them (answer false), or fail (raise).
  enum TStockAnswer : uint8_t { saBook, saDecline, saFail };

  explicit TQXArticleTableSource(THostContext& AContext);
  ~TQXArticleTableSource() override;

  // The article numbers the next selections pick.
  void SetSelection(std::vector<std::string> AArticleNumbers);
  // Number of selections asked for.
  int SelectionCount() const;
  // Fills APart from the article of that number; false when the table has none.
  bool FillOrderPart(const std::string& ANumber, double AAmount, IOrderPart* APart);

  // False: Get_StockStorage answers empty (the source keeps no stock). True after construction.
  void SetKeepsStock(bool AValue);
  void SetStockAnswer(TStockAnswer AValue);
  // Number of stock storages asked for.
  int StockStorageRequests() const;
  // The bookings asked for, in order: the most recent kBookingLogLimit, so that a long run of saves
  // does not grow with every position booked.
  static constexpr size_t kBookingLogLimit = 1024;
  std::vector<TQXStockBooking> StockBookings() const;
  // The stock row of the article at the stock place; zeros when there is none.
  TQXArticleStock StockOf(int64_t AArticleID, int64_t AStockPlaceID);

  TStringData Get_Ident() override { return StrToStringData(kIdent); }
  TStringData Get_Caption() override { return StrToStringData("Artikel"); }
  bool Do_SelectArticles(int64_t ACurrencyID, bool AUseFixedVATRate, bool AIsVATFreeSale, double AVATRate,
                         int64_t AMandateID, IQXArticleSourceCallBack* ACallBack, IInterface* ASenderView) override;
  IntfPtr<IArticleStockStorage> Get_StockStorage(const TStringData& ADocumentUID,
                                                 const TStringData& ANotifierIdent) override;
  // Raises Exception for a stock storage this source did not make, and when asked to fail.
  bool Do_BookStock(IArticleStockStorage* AStockStorage, const TStringData& APositionUID, int64_t AStockPlaceID,
                    INamedVariantListData* APositionValues, TArticleStockState AState, double AAmount,
                    const TStringData& AArticleUID) override;

 private:
  // The row id of the article of a booking (by UID, else by "articleid"); 0 when there is none.
  int64_t ResolveArticle(const std::string& AArticleUID, INamedVariantListData* APositionValues);

  THostContext& FContext;
  mutable std::mutex FLock;
  std::vector<std::string> FSelection;
  int FSelectionCount = 0;
  bool FKeepsStock = true;
  TStockAnswer FStockAnswer = saBook;
  int FStockStorageRequests = 0;
  std::deque<TQXStockBooking> FStockBookings;
};

// The host's article-source plug-in: a registry of sources, answering article searches from them
// in registration order.
class QXHOST_API TQXArticleSourcesService : public TInterfacedObject<IExtFuncPluginArticleSources> {
 public:
  TQXArticleSourcesService();
  ~TQXArticleSourcesService() override;

  IntfPtr<IQXArticleSource> Get_SourceByIdent(const TStringData& AIdent) override;
  void Do_RegisterSource(IQXArticleSource* ASource) override;
  bool Do_SearchArticleByNumber(const TStringData& ANumber, int64_t ACurrencyID, double AAmount,
                                IOrderPart* APart) override;

 protected:
  bool DoQueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  mutable std::mutex FLock;
  std::vector<IntfPtr<IQXArticleSource>> FSources;
};

// Offers a TQXArticleSourcesService holding a TQXArticleTableSource over AContext's database to the
// modules of AContext's host and answers the table source.
QXHOST_API IntfPtr<TQXArticleTableSource> RegisterArticleSourceService(THostContext& AContext);

}  // namespace qx
