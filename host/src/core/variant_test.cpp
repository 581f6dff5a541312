/*
 * Pins down how a Variant holds, converts and compares its values, mostly through tables of cases
 * walked by one loop. Three families of conversion are covered: the As methods raise EConvertError
 * on a bad value, the Def functions return the caller's default, and the Try functions report
 * false. Equality comes in two forms, operator== within one type and VarSameTypeIndependedValue
 * across types.
 */
#include "host/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/exceptions.h"

namespace qx {
namespace {

// Equal data pointers prove that copying shares one text buffer instead of duplicating it. The
// inner block then destroys two of the three holders, and the last must still read all 100
// characters.
TEST(Variant, CopiesShareTheTextAndOutliveTheOriginal) {
  Variant copy;
  {
    Variant original(std::string(100, 'x'));
    copy = original;
    Variant second(original);
    EXPECT_EQ(copy.AsStringRaw().data(), original.AsStringRaw().data());
    EXPECT_EQ(second.AsStringRaw().data(), original.AsStringRaw().data());
  }
  EXPECT_EQ(copy.AsString(), std::string(100, 'x'));
  Variant moved(std::move(copy));
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(moved.AsStringRaw().size(), 100u);
  // This is the only holder left, so an assignment that released the old text before taking the
  // new one would lose it here.
  moved = moved;
  EXPECT_EQ(moved.AsStringRaw().size(), 100u);
  moved = Variant(5);
  EXPECT_EQ(moved.AsInt64(), 5);
}

// A whole double prints without a fraction, and a date without a time part prints the day alone:
// 45292.0 is 2024-01-01, and the extra .5 adds T12:00:00. 9007199254740993 is 2^53 + 1, which no
// double holds, so its last digit would change if integers were printed by way of double.
TEST(Variant, TextForm) {
  struct Case {
    Variant value;
    const char* text;
  } cases[] = {
      {Variant(), ""},
      {Variant::Null(), ""},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant(-42), "-42"},
      {Variant(int64_t{9007199254740993}), "9007199254740993"},
      {Variant(0.1), "0.1"},
      {Variant(1.0 / 3.0), "0.3333333333333333"},
      {Variant(2.5), "2.5"},
      {Variant(100.0), "100"},
      {Variant(TDateTime(45292.0)), "2024-01-01"},
      {Variant(TDateTime(45292.5)), "2024-01-01T12:00:00"},
      {Variant("abc"), "abc"},
      {Variant(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsString(), c.text) << c.text;
}

TEST(Variant, DoubleTextRoundTrips) {
  // The comparison is exact, so the text must carry enough digits: 0.30000000000000004 needs all
  // 17, while 15 would read back as 0.3.
  for (double d : {0.1, 1e-300, 123456.789, -2.2250738585072014e-308, 1e21, 0.30000000000000004}) {
    Variant text(Variant(d).AsString());
    EXPECT_EQ(text.AsDouble(), d) << text.AsString();
  }
}

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and the text -0.5 gives 0. Text may
// have blanks around it, a plus sign or an exponent, and Empty counts as zero.
TEST(Variant, RaisingNumberConversions) {
  struct Case {
    Variant value;
    int64_t as_int;
    double as_double;
  } cases[] = {
      {Variant(), 0, 0.0},
      {Variant(true), 1, 1.0},
      {Variant(7), 7, 7.0},
      {Variant(2.5), 2, 2.5},
      {Variant(3.5), 4, 3.5},
      {Variant(-2.7), -3, -2.7},
      {Variant(" 12 "), 12, 12.0},
      {Variant("-0.5"), 0, -0.5},
      {Variant("+3"), 3, 3.0},
      {Variant("1e3"), 1000, 1000.0},
      {Variant(TDateTime(2.25)), 2, 2.25},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.AsInt64(), c.as_int) << c.value.AsString();
    EXPECT_EQ(c.value.AsDouble(), c.as_double) << c.value.AsString();
  }
}

// The texts inf and 0x10 are here because strtod would accept both, yet they must raise. Null
// raises too, unlike Empty.
TEST(Variant, BadValuesRaiseNamingTheValue) {
  struct Case {
    Variant value;
    const char* message;
  } cases[] = {
      {Variant("abc"), "'abc' is not a valid number"},
      {Variant("1,5"), "'1,5' is not a valid number"},
      {Variant(""), "'' is not a valid number"},
      {Variant("12abc"), "'12abc' is not a valid number"},
      {Variant("inf"), "'inf' is not a valid number"},
      {Variant("0x10"), "'0x10' is not a valid number"},
      {Variant::Null(), "Null cannot be converted to Double"},
  };
  for (const auto& c : cases) {
    try {
      c.value.AsDouble();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_THROW(c.value.AsInt64(), EConvertError) << c.message;
  }
  // A valid number, but far beyond the int64_t limit of about 9.2e18, so it must raise instead of
  // overflowing.
  EXPECT_THROW(Variant(1e300).AsInt64(), EConvertError);
  EXPECT_THROW(Variant::Null().AsBoolean(), EConvertError);
  EXPECT_THROW(Variant::Null().AsDateTime(), EConvertError);
  EXPECT_EQ(Variant::Null().AsString(), "");
}

// Numbers are true when not zero, but text is narrower: true and false in any letter case, or 1
// and 0. So the number 2 is true while the text 2 raises.
TEST(Variant, BooleanConversion) {
  struct Case {
    Variant value;
    bool expected;
  } cases[] = {
      {Variant("TRUE"), true}, {Variant("false"), false}, {Variant(" 1"), true}, {Variant("0"), false},
      {Variant(2), true},      {Variant(0.0), false},     {Variant(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsBoolean(), c.expected) << c.value.AsString();
  for (const char* bad : {"yes", "2", ""}) {
    try {
      Variant(bad).AsBoolean();
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid Boolean");
    }
  }
}

// Text may be a date or a day number, so both spellings of 45292.5 agree. A Boolean raises here
// although it converts to a number.
TEST(Variant, DateConversion) {
  EXPECT_EQ(Variant("2024-01-01T12:00:00").AsDateTime(), TDateTime(45292.5));
  EXPECT_EQ(Variant("45292.5").AsDateTime(), TDateTime(45292.5));
  EXPECT_EQ(Variant(45292).AsDateTime(), TDateTime(45292.0));
  EXPECT_THROW(Variant("2024-02-30").AsDateTime(), EConvertError);
  EXPECT_THROW(Variant(true).AsDateTime(), EConvertError);
}

TEST(Variant, DefaultingConversions) {
  EXPECT_EQ(VarToIntDef(Variant::Null(), -1), -1);
  // Empty takes the default here, where AsInt64 would return 0 for it.
  EXPECT_EQ(VarToIntDef(Variant(), -1), -1);
  EXPECT_EQ(VarToIntDef(Variant("x"), -1), -1);
  EXPECT_EQ(VarToIntDef(Variant("17"), -1), 17);
  EXPECT_EQ(VarToFloatDef(Variant("abc"), 1.5), 1.5);
  EXPECT_EQ(VarToFloatDef(Variant("2.25"), 1.5), 2.25);
  EXPECT_EQ(VarToDateTimeDef(Variant::Null(), MinDateTime), MinDateTime);
  EXPECT_EQ(VarToDateTimeDef(Variant("2024-01-01"), MinDateTime), TDateTime(45292.0));
  EXPECT_TRUE(VarToBoolDef(Variant("maybe"), true));
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  int64_t i = 99;
  EXPECT_FALSE(TryVarToInt(Variant("abc"), i));
  EXPECT_FALSE(TryVarToInt(Variant(), i));
  // A failed Try call must leave its output argument as it was.
  EXPECT_EQ(i, 99);
  double d = 99;
  EXPECT_FALSE(TryVarToFloat(Variant::Null(), d));
  EXPECT_EQ(d, 99);
  EXPECT_TRUE(TryVarToFloat(Variant(3), d));
  EXPECT_EQ(d, 3.0);
}

TEST(Variant, StrictEquality) {
  EXPECT_EQ(Variant("a"), Variant(std::string("a")));
  EXPECT_EQ(Variant(""), Variant(""));
  EXPECT_EQ(Variant::Null(), Variant::Null());
  EXPECT_FALSE(Variant(1) == Variant(1.0));
  EXPECT_FALSE(Variant() == Variant::Null());
  EXPECT_FALSE(Variant(1.0) == Variant(TDateTime(1.0)));
}

// Integers meet doubles without rounding: 9007199254740993 turned into a double becomes
// 9007199254740992 and would match by mistake. Text is read as a number only against another type,
// so 5 equals the text 5.0, yet the texts 1 and 1.0 differ. Each pair is checked in both orders,
// since the result must not depend on which side comes first.
TEST(Variant, TypeIndependentEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Variant a, b;
    bool equal;
  } cases[] = {
      {Variant(), Variant::Null(), true},
      {Variant::Null(), Variant::Null(), true},
      {Variant(), Variant(0), false},
      {Variant::Null(), Variant(""), false},
      {Variant(1), Variant(1.0), true},
      {Variant(1), Variant(true), true},
      {Variant(0), Variant(false), true},
      {Variant(2), Variant(true), false},
      {Variant(0.1 + 0.2), Variant(0.3), false},
      {Variant(0.5), Variant(0.5), true},
      {Variant(int64_t{9007199254740993}), Variant(9007199254740992.0), false},
      {Variant(int64_t{9007199254740992}), Variant(9007199254740992.0), true},
      {Variant(int64_t{9007199254740993}), Variant("9007199254740993"), true},
      {Variant(int64_t{9007199254740993}), Variant("9007199254740992"), false},
      {Variant(5), Variant(" 5 "), true},
      {Variant(5), Variant("5.0"), true},
      {Variant(5.5), Variant("5.5"), true},
      {Variant(0.3), Variant("0.30000000000000004"), false},
      {Variant(1e-12), Variant(0), false},
      {Variant(5), Variant("five"), false},
      {Variant(true), Variant("True"), true},
      {Variant(false), Variant("0"), true},
      {Variant(true), Variant("false"), false},
      {Variant(TDateTime(45292.5)), Variant(45292.5), true},
      {Variant(TDateTime(45292.5)), Variant("2024-01-01 12:00"), true},
      {Variant(TDateTime(45292.0)), Variant("2024-01-02"), false},
      {Variant("abc"), Variant("abc"), true},
      {Variant("abc"), Variant("ABC"), false},
      {Variant("1"), Variant("1.0"), false},
      {Variant(nan), Variant(nan), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VarSameTypeIndependedValue(c.a, c.b), c.equal) << c.a.AsString() << " vs " << c.b.AsString();
    EXPECT_EQ(VarSameTypeIndependedValue(c.b, c.a), c.equal) << c.b.AsString() << " vs " << c.a.AsString();
  }
}

}  // namespace
}  // namespace qx
