#pragma once

#include <string>
#include <vector>

#include "host/export.h"
#include "host/interface.h"
#include "services/article_source_stand_in.h"
#include "services/bill_admin_stand_in.h"
#include "services/currencies_stand_in.h"
#include "services/fibu_stand_in.h"
#include "services/liquidity_forecast_stand_in.h"
#include "services/number_circles_stand_in.h"
#include "services/translations_stand_in.h"
#include "services/workflow_engine_stand_in.h"
#include "services/workload_stand_in.h"

namespace qx {

class THostContext;

// The stand-ins registered on a host, for callers that read what they recorded or steer their
// answers. A stand-in left out is null.
struct TStandIns {
  IntfPtr<TNumberCirclesService> NumberCircles;
  IntfPtr<TCurrenciesService> Currencies;
  IntfPtr<TFibuService> Fibu;
  IntfPtr<TQXArticleTableSource> Articles;
  IntfPtr<TWorkLoadService> WorkLoad;
  IntfPtr<TLiquidityForecastService> Liquidity;
  IntfPtr<TTranslationsService> Translations;
  IntfPtr<TBillAdminService> BillAdmin;
  IntfPtr<TWorkFlowEngineService> WorkFlow;
};

// The one list of the stand-ins the modules may call, as qxhost and the test host register them on
// AHost's plug-in host before any module is loaded. A service whose registered name is in
// ALeaveOut (e.g. "number circles") is not registered, so a module meets a host without that
// plug-in.
QXHOST_API TStandIns RegisterStandIns(THostContext& AHost, const std::vector<std::string>& ALeaveOut = {});

}  // namespace qx
