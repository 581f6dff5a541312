#pragma once

#include "host/ext_func.h"
#include "host/interface.h"
#include "host/string_data.h"

// The contract between the host's loader tests and the test plug-in libraries.
namespace qx::fixture {

inline constexpr TGUID kAlphaModuleGUID = TGUID::FromString("{CBB25AF5-9CDD-4963-95D2-01387F90B407}");
inline constexpr TGUID kBetaModuleGUID = TGUID::FromString("{C1AAD3CF-1EA8-4585-A562-5FEA20B7642A}");

// Offered by the test as a stand-in service; the fixture's data module tells it every life-cycle
// call it receives ("alpha: Init"), also its construction, destruction and the library's
// finalisation.
class IFixtureRecorder : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{52A27A6C-C651-47F7-ADF2-B5A569CDF744}");
  virtual void Record(const char* AModule, const char* AEvent) = 0;
};

// The fixture's ext-function interface, answered by its data module.
class IFixtureExtFunc : public IExtFuncPlugin {
 public:
  static constexpr TGUID IID = TGUID::FromString("{878FD963-993C-462A-BE87-CDB8510E635C}");
  virtual TStringData Get_Name() = 0;
  // Raises EQXUserMessageException with AText and the identifier "IDS_FIXTURE".
  virtual void Do_RaiseUserMessage(const char* AText) = 0;
};

}  // namespace qx::fixture
