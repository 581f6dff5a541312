/*
 * Checks what callers can read from a host exception after catching it through a base class: the
 * message, the unit or user details of the derived type, and the fallback text for thrown values
 * outside std::exception.
 */
#include "host/exceptions.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(Exceptions, AssertionNamesTheUnit) {
  EXPECT_NO_THROW(QXAssert(true, "never", "unit"));
  try {
    QXAssert(false, "Set_Name not supported!", "persistent_object");
    // Reached only if QXAssert returned; without it a silent pass would go unnoticed.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Set_Name not supported! (persistent_object)");
    const auto* assertion = dynamic_cast<const EAssertionFailed*>(&e);
    // Stops the test here, since the next line dereferences the pointer.
    ASSERT_NE(assertion, nullptr);
    EXPECT_EQ(assertion->Unit(), "persistent_object");
  }
}

TEST(Exceptions, MessageOfACaughtErrorWhateverWasThrown) {
  const struct {
    const char* Name;
    std::exception_ptr Error;
    std::string Expected;
  } cases[] = {
      {"host error", std::make_exception_ptr(EDatabaseError("sales_sales: disk I/O error")),
       "sales_sales: disk I/O error"},
      {"standard error", std::make_exception_ptr(std::runtime_error("stoll")), "stoll"},
      {"not an exception", std::make_exception_ptr(42), "an unknown error"},
  };
  // The int 42 has no what(), so it must come back as the fallback text passed in.
  for (const auto& c : cases) EXPECT_EQ(ExceptionMessage(c.Error, "an unknown error"), c.Expected) << c.Name;
}

TEST(Exceptions, UserMessageKeepsItsIdentifierAndArguments) {
  try {
    throw EQXUserMessageException("Order 17 is locked", "MSG_LOCKED", {"17"});
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Order 17 is locked");
    // A cast of a reference throws std::bad_cast on a wrong type, which fails the test.
    const auto& user = dynamic_cast<const EQXUserMessageException&>(e);
    EXPECT_EQ(user.MessageID(), "MSG_LOCKED");
    EXPECT_EQ(user.Arguments(), std::vector<std::string>{"17"});
  }
}

}  // namespace
}  // namespace qx
