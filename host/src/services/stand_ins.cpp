#include "services/stand_ins.h"

#include <algorithm>

namespace qx {

TStandIns RegisterStandIns(THostContext& AHost, const std::vector<std::string>& ALeaveOut) {
  // Names must match exactly, including case and spaces; a name that fits no service is ignored
  // without an error.
  auto wanted = [&](const char* AName) {
    return std::find(ALeaveOut.begin(), ALeaveOut.end(), AName) == ALeaveOut.end();
  };
  // The member of a service left out keeps the value it has here.
  TStandIns stand_ins;
  if (wanted("number circles")) stand_ins.NumberCircles = RegisterNumberCirclesService(AHost);
  if (wanted("currencies")) stand_ins.Currencies = RegisterCurrenciesService(AHost);
  if (wanted("accounting")) stand_ins.Fibu = RegisterFibuService(AHost);
  if (wanted("article sources")) stand_ins.Articles = RegisterArticleSourceService(AHost);
  if (wanted("workload")) stand_ins.WorkLoad = RegisterWorkLoadService(AHost);
  if (wanted("liquidity forecast")) stand_ins.Liquidity = RegisterLiquidityForecastService(AHost);
  if (wanted("translations")) stand_ins.Translations = RegisterTranslationsService(AHost);
  if (wanted("bill administration")) stand_ins.BillAdmin = RegisterBillAdminService(AHost);
  if (wanted("workflow")) stand_ins.WorkFlow = RegisterWorkFlowEngineService(AHost);
  return stand_ins;
}

}  // namespace qx
