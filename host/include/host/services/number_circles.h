#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/data_record.h"
#include "host/export.h"
#include "host/plugin_client.h"
#include "host/string_data.h"

namespace qx {

// A number circle a module declares: the running numbers of one field of one table. The caption
// names the circle.
struct TQXNumberCircle {
  std::string Caption;
  std::string TableName;
  std::string FieldName;
};

// The number circles plug-in's ext-function interface: hands out running numbers per circle and
// takes numbers back. Callable from any thread and from several processes on one database; every
// draw and every give-back is one unit of work.
class IExtFuncPluginNumberCircles : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{5E0C7A92-3B1D-4F68-A2C4-9D71E0B83F25}");
  // Draws a number of the circle ACaption for a record of ATableName.AFieldName (ARecord, may be
  // empty; AOptions is kept for callers that pass it): a number given back earlier (the lowest)
  // when there is one, else the circle's next value. ANumber receives the number as text,
  // ACounterValue the counter value it came from. False when no number can be drawn (ANumber and
  // ACounterValue are then unchanged).
  virtual bool Do_GetNextNumber(const TStringData& ACaption, const TStringData& ATableName,
                                const TStringData& AFieldName, IQXDataRecord* ARecord, int32_t AOptions,
                                TStringData& ANumber, int32_t& ACounterValue) = 0;
  // Takes the counter value ACounterValue of circle ACaption back, so that a later draw hands it
  // out again. False (and nothing changes) when the value was never drawn or is given back
  // already.
  virtual bool Do_ResetNumber(const TStringData& ACaption, int32_t ACounterValue) = 0;

 protected:
  ~IExtFuncPluginNumberCircles() = default;
};

// The number circle client on a data module: the circles the module declares.
class QXHOST_API TQXNumberCircleClient : public TPluginClientBase {
 public:
  TQXNumberCircleClient(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TQXNumberCircleClient() override;

  int AddNumberCircle(const TQXNumberCircle& ACircle);
  const std::vector<TQXNumberCircle>& NumberCircles() const { return FCircles; }

 private:
  std::vector<TQXNumberCircle> FCircles;
};

// The number circles plug-in client on a data module. Without an available plug-in no number is
// drawn and none taken back.
class QXHOST_API TNumberCirclesPlugin : public TPluginClientBase {
 public:
  TNumberCirclesPlugin(TComponent* AOwner, TPluginBaseDataModule* AModule);
  ~TNumberCirclesPlugin() override;

  // The plug-in's interface; empty when it is not available.
  IntfPtr<IExtFuncPluginNumberCircles> GetNumberCircles();
  // Draws the next number of ACircle (see IExtFuncPluginNumberCircles::Do_GetNextNumber); false
  // without the plug-in.
  bool GetNextNumber(const TQXNumberCircle& ACircle, IQXDataRecord* ARecord, int32_t AOptions, std::string& ANumber,
                     int32_t& ACounterValue);
  // Gives ACounterValue of ACircle back; false without the plug-in or when the circle refuses it.
  bool ResetNumber(const TQXNumberCircle& ACircle, int32_t ACounterValue);
};

}  // namespace qx
