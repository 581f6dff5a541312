/*
 * Keeps the text of the host's exceptions in one string of the base class, read through what(),
 * and turns a captured exception back into text.
 */
#include "host/exceptions.h"

#include <utility>

namespace qx {

Exception::Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
Exception::~Exception() = default;
const char* Exception::what() const noexcept { return FMessage.c_str(); }

EQXUserMessageException::EQXUserMessageException(std::string AMessage, std::string AMessageID,
                                                 std::vector<std::string> AArguments)
    : Exception(std::move(AMessage)), FMessageID(std::move(AMessageID)), FArguments(std::move(AArguments)) {}
EQXUserMessageException::~EQXUserMessageException() = default;

// The base is built before FUnit, so the text is put together while AUnit still holds its value;
// "bad" and "list" give "bad (list)".
EAssertionFailed::EAssertionFailed(std::string AText, std::string AUnit)
    : Exception(AText + " (" + AUnit + ")"), FUnit(std::move(AUnit)) {}
EAssertionFailed::~EAssertionFailed() = default;

EConvertError::~EConvertError() = default;
EListError::~EListError() = default;
EDatabaseError::~EDatabaseError() = default;

void QXAssertFailed(std::string_view AText, std::string_view AUnit) {
  throw EAssertionFailed(std::string(AText), std::string(AUnit));
}

std::string ExceptionMessage(std::exception_ptr AError, const std::string& AUnknown) {
  try {
    // An exception_ptr gives access to its object only by rethrowing it; AError must not be null.
    std::rethrow_exception(AError);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return AUnknown;
  }
}

}  // namespace qx
