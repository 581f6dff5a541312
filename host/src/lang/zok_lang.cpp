/*
 * Keeps a catalogue of texts by identifier, with one column per language, and answers them in the
 * active language. LoadCatalogue parses tab-separated text into a separate map and adds it to the
 * entries once the whole text is accepted. An instance owned by a data module takes over that
 * module's language and listens for changes, while SetLanguage and SetActiveLanguage switch it
 * directly. Lookups fall back to German, then to the identifier itself.
 */
#include "host/zok_lang.h"

#include <cctype>

#include "host/exceptions.h"
#include "host/text.h"

namespace qx {

namespace {

// Same order as LanguageNames and the text columns; the position is the language index, so the
// lists must change together.
constexpr const char* kLanguageCodes[] = {"de", "en", "fr", "it"};

// Resolves the escapes of a catalogue text; an unknown escape stays as written.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[i + 1]) {
      case 'n':
        out += '\n';
        ++i;
        break;
      case 't':
        out += '\t';
        ++i;
        break;
      case '\\':
        out += '\\';
        ++i;
        break;
      // Just the backslash is added and i stays put, so the next round copies the following
      // character: "\x" remains "\x".
      default: out += '\\'; break;
    }
  }
  return out;
}

// Answers at least one column, and empty ones count: "a\t\tb" gives three. The views point into
// the line, so they last no longer than its text.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> cols;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      cols.push_back(line.substr(start));
      return cols;
    }
    cols.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

const std::vector<std::string>& TZOKLang::LanguageNames() {
  static const std::vector<std::string> kNames = {"German", "English", "French", "Italian"};
  return kNames;
}

int TZOKLang::LanguageIndexOf(std::string_view ALanguage) {
  const auto& names = LanguageNames();
  for (int i = 0; i < kLanguageCount; ++i)
    if (SameText(ALanguage, names[i]) || SameText(ALanguage, kLanguageCodes[i])) return i;
  return -1;
}

TZOKLang::TZOKLang(TComponent* AOwner) : TComponent(AOwner) {
  // With no owner, or one that is not a data module, the catalogue follows nobody and its language
  // changes by the setters alone.
  FDataModule = dynamic_cast<TPluginBaseDataModule*>(AOwner);
  if (!FDataModule) return;
  LanguageChanged(FDataModule->Get_Language());
  FDataModule->AddLanguageListener(this);
}

TZOKLang::~TZOKLang() {
  // While the data module itself is being freed its listener list is gone already.
  if (FDataModule && Owner() == FDataModule && !FDataModule->Destroying()) FDataModule->RemoveLanguageListener(this);
}

void TZOKLang::LanguageChanged(const std::string& ALanguage) {
  int index = LanguageIndexOf(ALanguage);
  // An unknown name keeps the present language instead of raising as SetLanguage does, since the
  // data module may use languages the catalogue lacks.
  if (index >= 0) FActiveLanguage = index;
}

bool TZOKLang::TranslateText(const std::string& AIdent, std::string& AText) {
  // An unknown identifier leaves AText untouched, whereas GetText would answer the identifier as
  // if it were a text.
  if (!HasText(AIdent)) return false;
  AText = GetText(AIdent, -1);
  return true;
}

void TZOKLang::LoadCatalogue(std::string_view ATSVText, const std::string& ASourceName) {
  std::unordered_map<std::string, Entry> loaded;
  int line_no = 0;
  size_t pos = 0;
  // The test includes the end position, so text ending in a line break yields one last empty line,
  // which is skipped; pos then passes the size and the loop ends.
  while (pos <= ATSVText.size()) {
    size_t end = ATSVText.find('\n', pos);
    if (end == std::string_view::npos) end = ATSVText.size();
    std::string_view line = ATSVText.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto fail = [&](const std::string& what) {
      throw Exception(ASourceName + ", line " + std::to_string(line_no) + ": " + what);
    };
    auto cols = split_tabs(line);
    if (cols.size() > kLanguageCount + 1) fail("more than " + std::to_string(kLanguageCount + 1) + " columns");
    std::string id(cols[0]);
    if (id.empty() || id.find_first_of(" \\") != std::string::npos) fail("missing or malformed identifier");
    // Checks earlier loads as well as this one, so a later catalogue cannot override an entry.
    if (FEntries.count(id) || loaded.count(id)) fail("identifier \"" + id + "\" given twice");
    Entry entry;
    // Column 0 is the identifier, hence c - 1. Missing columns leave their texts empty, which
    // GetText treats like untranslated ones.
    for (size_t c = 1; c < cols.size(); ++c) entry.Texts[c - 1] = unescape(cols[c]);
    loaded.emplace(std::move(id), std::move(entry));
  }
  // Reached after the last line has passed, so a failing line leaves the earlier entries as they
  // were.
  FEntries.merge(loaded);
}

std::string TZOKLang::GetText(const std::string& AID, int ALanguage) const {
  auto it = FEntries.find(AID);
  if (it == FEntries.end()) return AID;
  // An index outside the range, such as -1, means the active language.
  int lang = ALanguage < 0 || ALanguage >= kLanguageCount ? FActiveLanguage.load() : ALanguage;
  const std::string& text = it->second.Texts[lang];
  // If the German text is empty too, the answer is empty, not the identifier.
  return text.empty() ? it->second.Texts[0] : text;
}

bool TZOKLang::HasText(const std::string& AID) const { return FEntries.count(AID) != 0; }

void TZOKLang::SetLanguage(std::string_view ALanguage) {
  int index = LanguageIndexOf(ALanguage);
  if (index < 0) throw Exception("unknown language \"" + std::string(ALanguage) + "\"");
  FActiveLanguage = index;
}

void TZOKLang::SetActiveLanguage(int AIndex) {
  if (AIndex < 0 || AIndex >= kLanguageCount)
    throw Exception("language index " + std::to_string(AIndex) + " out of range");
  FActiveLanguage = AIndex;
}

std::string TZOKLang::GetLanguage() const { return LanguageNames()[FActiveLanguage.load()]; }

}  // namespace qx
