#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/export.h"

namespace qx {

// One detail of a table in the host's REST interface: the rows of another table that belong to a
// record, found by a link field that holds the record's id and ordered by an order field.
struct TZOKRestAPITableDetail {
  std::string DetailName;
  // "@table:" followed by the detail table's (or schema's) name.
  std::string TableReference;
  std::string LinkFieldName;
  std::string OrderFieldName;
  // Handlers of the detail's rows; none of this host's details has any.
  const void* Handlers = nullptr;
  std::string LastText;
};

// The details a table shows below each of its records in the REST interface. A module derives from
// it for one of its tables and declares the details in InitDetails; the host makes one handler per
// answer through the factory the module registered.
class QXHOST_API TZOKRestAPIDatabaseCustomTableDetailHandler {
 public:
  explicit TZOKRestAPIDatabaseCustomTableDetailHandler(std::string ATableName);
  virtual ~TZOKRestAPIDatabaseCustomTableDetailHandler();

  const std::string& TableName() const { return FTableName; }
  // The details, declared on first use.
  const std::vector<TZOKRestAPITableDetail>& Details();

 protected:
  // Declares the details; the base declares none. Overrides call it first.
  virtual void InitDetails();
  void AddDetail(const std::string& ADetailName, const std::string& ATableReference, const std::string& ALinkFieldName,
                 const std::string& AOrderFieldName, const void* AHandlers = nullptr,
                 const std::string& ALastText = "");

 private:
  std::string FTableName;
  bool FInitialized = false;
  std::vector<TZOKRestAPITableDetail> FDetails;
};

using TZOKRestAPITableDetailHandlerFactory =
    std::function<std::unique_ptr<TZOKRestAPIDatabaseCustomTableDetailHandler>(const std::string& ATableName)>;

// The host's REST table detail registry, one handler factory per table name (without case). A new
// registration for a table replaces the one before. Any thread.
QXHOST_API void RegisterDetailHandler(const std::string& ATableName, TZOKRestAPITableDetailHandlerFactory AFactory);
QXHOST_API void UnregisterDetailHandler(const std::string& ATableName);
// A new handler for the table; null when none is registered.
QXHOST_API std::unique_ptr<TZOKRestAPIDatabaseCustomTableDetailHandler> CreateDetailHandler(
    const std::string& ATableName);

}  // namespace qx
