#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/export.h"

namespace qx {

// Root of every error the host and the modules raise. Exported from libqxhost so that a catch on
// either side of a library boundary matches what the other side threw.
class QXHOST_API Exception : public std::exception {
 public:
  explicit Exception(std::string AMessage);
  ~Exception() override;
  const char* what() const noexcept override;
  const std::string& Message() const { return FMessage; }

 private:
  std::string FMessage;
};

// A text meant for the user, shown unchanged. Carries the catalogue identifier it came from (empty
// when the text was composed elsewhere) and the arguments that were filled in.
class QXHOST_API EQXUserMessageException : public Exception {
 public:
  explicit EQXUserMessageException(std::string AMessage, std::string AMessageID = {},
                                   std::vector<std::string> AArguments = {});
  ~EQXUserMessageException() override;
  const std::string& MessageID() const { return FMessageID; }
  const std::vector<std::string>& Arguments() const { return FArguments; }

 private:
  std::string FMessageID;
  std::vector<std::string> FArguments;
};

// A broken invariant. The message reads "<text> (<unit>)" so the failing unit is named.
class QXHOST_API EAssertionFailed : public Exception {
 public:
  EAssertionFailed(std::string AText, std::string AUnit);
  ~EAssertionFailed() override;
  const std::string& Unit() const { return FUnit; }

 private:
  std::string FUnit;
};

// A value that cannot be converted to the asked type (a raising conversion).
class QXHOST_API EConvertError : public Exception {
 public:
  using Exception::Exception;
  ~EConvertError() override;
};

// An index out of range or a duplicate in a list that forbids them.
class QXHOST_API EListError : public Exception {
 public:
  using Exception::Exception;
  ~EListError() override;
};

// A database error: the message carries the database's own text and the statement's table.
class QXHOST_API EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  ~EDatabaseError() override;
};

// Raises EAssertionFailed(AText, AUnit). Out of line, so that a check that holds costs a test.
[[noreturn]] QXHOST_API void QXAssertFailed(std::string_view AText, std::string_view AUnit);
// Raises EAssertionFailed(AText, AUnit) unless ACondition holds. Checks on hot paths pass literals:
// a text built for the message is built only once the check failed.
inline void QXAssert(bool ACondition, std::string_view AText, std::string_view AUnit) {
  if (!ACondition) QXAssertFailed(AText, AUnit);
}

// The message of the error AError holds: what() of a standard exception (every Exception is one),
// AUnknown for anything else thrown. AError must not be null.
QXHOST_API std::string ExceptionMessage(std::exception_ptr AError, const std::string& AUnknown);

}  // namespace qx
