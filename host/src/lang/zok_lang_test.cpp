/*
 * Checks the catalogue's parsing, language fallback and switching, and its tie to a data module.
 * Most cases load a small built-in text into a catalogue without an owner; one attaches catalogues
 * to data modules to check notification and both orders of destruction. The last reads the
 * catalogue files of the source tree, so it needs QX_SOURCE_DIR to point at them.
 */
#include "host/zok_lang.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "host/exceptions.h"
#include "host/plugin.h"

namespace qx {
namespace {

// Six lines but four entries, as the comment and the blank line are skipped. IDS_ONLYDE has empty
// columns, IDS_SHORT lacks them altogether, and the last line ends in "\r\n" to show that the "\r"
// does not reach the text.
constexpr const char* kCatalogue =
    "# comment line\n"
    "IDS_A\tAuftrag\tOrder\tCommande\tOrdine\n"
    "IDS_ONLYDE\tNur deutsch\t\t\t\n"
    "IDS_SHORT\tKurz\n"
    "\n"
    "IDS_ESC\tZeile 1\\nZeile 2\\tTab\\\\Ende\\x\tLine 1\\nLine 2\r\n";

TEST(TZOKLang, TextsByLanguageWithGermanFallback) {
  TZOKLang lang(nullptr);
  lang.LoadCatalogue(kCatalogue);
  struct Row {
    const char* id;
    int language;
    const char* expected;
  } rows[] = {
      {"IDS_A", 0, "Auftrag"},
      {"IDS_A", 1, "Order"},
      {"IDS_A", 2, "Commande"},
      {"IDS_A", 3, "Ordine"},
      {"IDS_ONLYDE", 1, "Nur deutsch"},
      {"IDS_ONLYDE", 3, "Nur deutsch"},
      {"IDS_SHORT", 1, "Kurz"},
      {"IDS_MISSING", 1, "IDS_MISSING"},
      {"IDS_ESC", 0, "Zeile 1\nZeile 2\tTab\\Ende\\x"},
      {"IDS_ESC", 1, "Line 1\nLine 2"},
  };
  for (const auto& r : rows) EXPECT_EQ(lang.GetText(r.id, r.language), r.expected) << r.id << " " << r.language;
  EXPECT_EQ(lang.Count(), 4);
}

TEST(TZOKLang, SwitchingLanguageTwiceChangesCurrentText) {
  TZOKLang lang(nullptr);
  lang.LoadCatalogue(kCatalogue);
  EXPECT_EQ(lang.GetLanguage(), "German");
  EXPECT_EQ(lang.GetText("IDS_A", -1), "Auftrag");
  lang.SetLanguage("English");
  // -1 asks for the active language, so the same call gives another text after each switch.
  EXPECT_EQ(lang.GetText("IDS_A", -1), "Order");
  EXPECT_EQ(lang.GetText("IDS_ONLYDE", -1), "Nur deutsch");
  lang.SetLanguage("fr");
  EXPECT_EQ(lang.GetLanguage(), "French");
  EXPECT_EQ(lang.GetTranslatedText("IDS_A"), "Commande");
  lang.SetLanguage("German");
  EXPECT_EQ(lang.GetText("IDS_A", -1), "Auftrag");
}

TEST(TZOKLang, UnknownLanguageIsRejectedAndKeepsTheCurrentOne) {
  TZOKLang lang(nullptr);
  lang.SetLanguage("Italian");
  EXPECT_THROW(lang.SetLanguage("Klingon"), Exception);
  // Valid indexes are 0 to 3, so 4 is the first one past the end.
  EXPECT_THROW(lang.SetActiveLanguage(4), Exception);
  EXPECT_EQ(lang.GetLanguage(), "Italian");
  EXPECT_EQ(TZOKLang::LanguageIndexOf("ENGLISH"), 1);
  EXPECT_EQ(TZOKLang::LanguageIndexOf("it"), 3);
  EXPECT_EQ(TZOKLang::LanguageIndexOf(""), -1);
}

// The three texts fail for a missing identifier, a repeated one, and six columns where five are
// allowed.
TEST(TZOKLang, BadCatalogueLineNamesTheLineAndLoadsNothing) {
  struct Row {
    const char* text;
    const char* line;
  } rows[] = {
      {"IDS_X\tx\n\tohne Kennung\n", "line 2"},
      {"IDS_X\tx\nIDS_X\ty\n", "line 2"},
      {"IDS_X\ta\tb\tc\td\te\n", "line 1"},
  };
  for (const auto& r : rows) {
    TZOKLang lang(nullptr);
    // A loaded entry beforehand shows that a failed load neither removes it nor adds the valid
    // IDS_X line that precedes the bad one.
    lang.LoadCatalogue("IDS_KEEP\tbleibt\n", "base");
    try {
      lang.LoadCatalogue(r.text, "test.tsv");
      ADD_FAILURE() << "accepted: " << r.text;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("test.tsv, " + std::string(r.line)), std::string::npos) << e.what();
    }
    EXPECT_EQ(lang.Count(), 1) << r.text;
    EXPECT_FALSE(lang.HasText("IDS_X"));
    EXPECT_EQ(lang.GetText("IDS_KEEP"), "bleibt");
  }
}

TEST(TZOKLang, FollowsItsDataModule) {
  auto module = std::make_unique<TPluginBaseDataModule>(nullptr);
  module->SetLanguage("English");
  // The module owns the catalogue, so the test must not delete it; module.reset() does.
  auto* lang = new TZOKLang(module.get());
  lang->LoadCatalogue(kCatalogue);
  EXPECT_EQ(lang->GetLanguage(), "English");
  // The module has no texts of its own here: it gets "Order" from the catalogue registered as its
  // listener.
  EXPECT_EQ(module->GetTranslatedText("IDS_A"), "Order");
  module->SetLanguage("Italian");
  EXPECT_EQ(lang->GetText("IDS_A"), "Ordine");
  EXPECT_EQ(module->GetTranslatedText("IDS_UNKNOWN"), "IDS_UNKNOWN");
  module->SetLanguage("Klingon");  // ignored by the catalogue
  EXPECT_EQ(lang->GetLanguage(), "Italian");
  module.reset();  // frees the component with it

  // Freed before its data module, it leaves the module's listeners.
  TPluginBaseDataModule other(nullptr);
  delete new TZOKLang(&other);
  // Had the deleted catalogue stayed registered, this change would be sent to a freed object.
  other.SetLanguage("French");
  EXPECT_EQ(other.GetTranslatedText("IDS_A"), "IDS_A");
}

TEST(TZOKLang, ModuleCataloguesLoad) {
  for (const char* path :
       {QX_SOURCE_DIR "/plugins/src/module/messages.tsv", QX_SOURCE_DIR "/subscriptions/messages.tsv"}) {
    // Binary mode hands the line ends to the parser as they are stored, without conversion by the
    // platform.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    // A fresh catalogue for each file, because IDS_SalesPTC is expected in both and a second load
    // into one object would be refused as a duplicate.
    TZOKLang lang(nullptr);
    ASSERT_NO_THROW(lang.LoadCatalogue(text.str(), path)) << path;
    EXPECT_TRUE(lang.HasText("IDS_SalesPTC")) << path;
  }
}

}  // namespace
}  // namespace qx
