/*
 * Pins down the GUID text format and the reference counting that interface pointers rely on. The
 * GUID tests hold the compile-time parser against the run-time one and check the fixed digits of
 * created identifiers. The pointer tests use a small counted object that reports its own
 * destruction through a flag, so that each step can be checked by count and the end of life by the
 * flag.
 */
#include "host/interface.h"

#include <gtest/gtest.h>

#include <set>

#include "host/string_data.h"

namespace qx {
namespace {

TEST(GUID, TextRoundTrip) {
  constexpr TGUID kId = TGUID::FromString("{D5B25A83-235F-4C20-B539-7D75784B3BEA}");
  EXPECT_EQ(GUIDToString(kId), "{D5B25A83-235F-4C20-B539-7D75784B3BEA}");
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"{D5B25A83-235F-4C20-B539-7D75784B3BEA}", true},  {"d5b25a83-235f-4c20-b539-7d75784b3bea", true},
      {"{d5b25a83-235F-4c20-B539-7d75784b3bea}", true},  {"{D5B25A83-235F-4C20-B539-7D75784B3BE}", false},
      {"D5B25A83-235F-4C20-B539-7D75784B3BEA}", false},  {"{D5B25A83-235F-4C20-B539-7D75784B3BEG}", false},
      {"{D5B25A83+235F-4C20-B539-7D75784B3BEA}", false}, {"", false},
  };
  for (const auto& c : cases) {
    // A fresh value for each case: after a refused text it must still be null, which shows that a
    // failed parse writes nothing.
    TGUID g;
    EXPECT_EQ(TryStringToGUID(c.text, g), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(g, kId) << c.text;
    } else {
      EXPECT_TRUE(g.IsNull()) << c.text;
    }
  }
}

TEST(GUID, CompileTimeParseMatchesRuntimeParse) {
  const char* texts[] = {"{00000000-0000-0000-C000-000000000046}", "{6F3D0C52-6C6B-4B2B-9B5E-1D0B7C4E2A10}",
                         "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"};
  // Evaluated by the compiler, so a parser that is no longer constexpr breaks the build here.
  static_assert(TGUID::FromString("{6F3D0C52-6C6B-4B2B-9B5E-1D0B7C4E2A10}").D4[7] == 0x10);
  for (const char* text : texts) {
    TGUID g;
    ASSERT_TRUE(TryStringToGUID(text, g));
    EXPECT_EQ(g, TGUID::FromString(text)) << text;
  }
  EXPECT_EQ(IStringData::IID, TGUID::FromString("{6F3D0C52-6C6B-4B2B-9B5E-1D0B7C4E2A10}"));
}

TEST(GUID, CreateGivesDistinctVersion4Identifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    TGUID g = CreateGUID();
    std::string text = GUIDToString(g);
    // Position 15 is the first digit of the third group, counting the opening brace as 0; position
    // 20 is the first digit of the fourth.
    EXPECT_EQ(text[15], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;
    TGUID back;
    ASSERT_TRUE(TryStringToGUID(text, back));
    EXPECT_EQ(back, g);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

class IProbe : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{0B6B9E0A-3C1D-4E55-9F20-7A6E2C1D4B01}");
  virtual int Answer() = 0;
};

class Probe final : public TInterfacedObject<IProbe> {
 public:
  // The flag must outlive the object, because the destructor writes to it.
  explicit Probe(bool* deleted) : FDeleted(deleted) {}
  ~Probe() override { *FDeleted = true; }
  int Answer() override { return 42; }

 private:
  bool* FDeleted;
};

// A factory in the style of a plug-in entry point: hands out one counted reference.
IProbe* make_counted(bool* deleted) {
  IProbe* p = new Probe(deleted);
  // The count is raised here, so the receiver owns one reference and must not add another for it.
  p->_AddRef();
  return p;
}

TEST(IntfPtr, AdoptingConstructorAddsAndTakeTakesOver) {
  bool deleted = false;
  {
    IntfPtr<IProbe> a(new Probe(&deleted));
    // The count is read through the concrete class, since IProbe does not declare it.
    EXPECT_EQ(static_cast<Probe*>(a.get())->RefCount(), 1);
    IntfPtr<IProbe> b = a;
    EXPECT_EQ(static_cast<Probe*>(a.get())->RefCount(), 2);
    b = nullptr;
    EXPECT_EQ(static_cast<Probe*>(a.get())->RefCount(), 1);
    IntfPtr<IProbe> c(std::move(a));
    // The move hands over the reference, so the count stays 1 and the source is left empty.
    EXPECT_FALSE(a);
    EXPECT_EQ(static_cast<Probe*>(c.get())->RefCount(), 1);
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);

  deleted = false;
  {
    // Take accepts the reference the factory already counted; adding one here would make it 2 and
    // the object would never be freed.
    auto taken = IntfPtr<IProbe>::Take(make_counted(&deleted));
    EXPECT_EQ(static_cast<Probe*>(taken.get())->RefCount(), 1);
    // Detach gives the reference up without releasing it, so the test has to call _Release itself.
    IProbe* raw = taken.Detach();
    EXPECT_FALSE(taken);
    EXPECT_FALSE(deleted);
    raw->_Release();
  }
  EXPECT_TRUE(deleted);
}

TEST(IntfPtr, SupportsAnswersListedInterfacesOnly) {
  bool deleted = false;
  {
    IntfPtr<IProbe> p(new Probe(&deleted));
    IntfPtr<IInterface> root = Supports<IInterface>(p);
    ASSERT_TRUE(root);
    // One reference for p and one for root, both on the same object.
    EXPECT_EQ(static_cast<Probe*>(p.get())->RefCount(), 2);
    IntfPtr<IProbe> again = Supports<IProbe>(root);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Answer(), 42);
    EXPECT_EQ(again, p);
    EXPECT_FALSE(Supports<IStringData>(p));
    EXPECT_FALSE(Supports<IProbe>(static_cast<IInterface*>(nullptr)));
    // Starts non-null, so the check below proves that a refused query clears it.
    void* out = &deleted;
    EXPECT_EQ(p->QueryInterface(IStringData::IID, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // p, root and again hold one each; the refused queries left none behind.
    EXPECT_EQ(static_cast<Probe*>(p.get())->RefCount(), 3);
  }
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace qx
