#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/component.h"
#include "host/export.h"
#include "host/plugin.h"

namespace qx {

// The translation component of a data module: the module's message catalogue (an identifier and
// one text per language) and the current language. A module hands its embedded catalogue text to
// LoadCatalogue once at creation; afterwards the catalogue is read-only, so GetText may be called
// from any thread while the main thread switches the language. Placed on a data module, it starts
// in the data module's language, follows its SetLanguage and answers its GetTranslatedText.
class QXHOST_API TZOKLang : public TComponent, public IModuleLanguageListener {
 public:
  // The languages in column order of a catalogue; index 0, German, is the fallback.
  static const std::vector<std::string>& LanguageNames();
  // The index of a language given by name ("English", case-insensitive) or by its two-letter code
  // ("en"); -1 when unknown.
  static int LanguageIndexOf(std::string_view ALanguage);

  explicit TZOKLang(TComponent* AOwner);
  ~TZOKLang() override;

  // Adds the entries of a catalogue text: one entry per line, TAB-separated columns identifier,
  // German, English, French, Italian (missing trailing columns are empty); "\n", "\t" and "\\" in
  // a text stand for a line break, a tab and a backslash. Blank lines and lines starting with '#'
  // are skipped. Raises Exception naming ASourceName and the line for a line without identifier
  // or with more than five columns, and for an identifier given twice; the catalogue is then left
  // as it was before the call.
  void LoadCatalogue(std::string_view ATSVText, const std::string& ASourceName = "catalogue");

  // The text of AID in language ALanguage (an index of LanguageNames), or in the current language
  // when ALanguage is -1; the German text when that one is empty; AID itself for an identifier the
  // catalogue lacks.
  std::string GetText(const std::string& AID, int ALanguage = -1) const;
  // Same as GetText in the current language.
  std::string GetTranslatedText(const std::string& AID) const { return GetText(AID, -1); }
  bool HasText(const std::string& AID) const;
  int Count() const { return static_cast<int>(FEntries.size()); }

  // Switches the current language; raises Exception for an unknown name, leaving it unchanged.
  void SetLanguage(std::string_view ALanguage);
  void SetActiveLanguage(int AIndex);
  // The name of the current language ("German" at start).
  std::string GetLanguage() const;
  int ActiveLanguage() const { return FActiveLanguage.load(); }

  // IModuleLanguageListener: an unknown language name keeps the current one.
  void LanguageChanged(const std::string& ALanguage) override;
  bool TranslateText(const std::string& AIdent, std::string& AText) override;

 private:
  static constexpr int kLanguageCount = 4;
  struct Entry {
    std::string Texts[kLanguageCount];
  };
  std::unordered_map<std::string, Entry> FEntries;
  std::atomic<int> FActiveLanguage{0};
  TPluginBaseDataModule* FDataModule = nullptr;
};

}  // namespace qx
