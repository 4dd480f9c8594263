/*
 * Holds one language's numbered message texts and translates the captions of forms, controls and
 * menus from language files. At most one ProfileFile is open at a time, in current_: SetLanguage
 * and OpenLanguageFile open "NAgent.<code>", which LoadTexts, TranslateForm and TranslateMenu
 * read, while GetFileText swaps in "Language.<code>" for a group of numbers. Texts stay in texts_
 * across language changes until a later file replaces or clears them.
 */
#include "i18n/tnls.h"

#include <optional>
#include <set>

#include "core/cp1250.h"
#include "core/profile_file.h"
#include "i18n/nls_control.h"

namespace norva {

namespace {

// A key as GetText asks for it: decimal digits without a leading zero.
// Other keys in the file can never be asked for.
std::optional<int> textNumber(const std::string& key) {
  // More than nine digits is refused so that n cannot overflow int; "0" passes but "007" does not.
  if (key.empty() || key.size() > 9 || (key[0] == '0' && key.size() > 1)) return std::nullopt;
  int n = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool isTranslatedClass(std::string_view name) {
  return name == "TLabel" || name == "TButton" || name == "TBitBtn" || name == "TGroupBox" ||
         name == "TCheckBox";
}
}  // namespace

TNLS::TNLS(std::string directory) : directory_(std::move(directory)) {}
TNLS::~TNLS() = default;

void TNLS::SetLanguage(const std::string& code) {
  code_ = code;
  OpenLanguageFile();
}

void TNLS::OpenLanguageFile() {
  current_ = std::make_unique<ProfileFile>(directory_ + "/" + fileSystemPath("NAgent." + code_));
}

void TNLS::CloseLanguageFile() { current_.reset(); }

void TNLS::LoadTexts() {
  if (!current_) return;
  // Merged into what is there: a number the new file lacks keeps its old text.
  std::set<int> seen;
  for (const auto& [key, value] : current_->sectionValues("Texty")) {
    const std::optional<int> number = textNumber(key);
    if (!number) continue;
    // seen holds numbers from this file only, so a repeated key is skipped while an older file's
    // text is still replaced.
    if (!seen.insert(*number).second) continue;  // the first of duplicate keys wins
    // An empty value drops the previous language's text instead of keeping it.
    if (value.empty()) {
      texts_.erase(*number);
    } else {
      texts_[*number] = value;
    }
  }
}

std::string TNLS::GetText(int number) const {
  const auto it = texts_.find(number);
  return it == texts_.end() ? std::string() : it->second;
}

std::string TNLS::GetFileText(int number) {
  // Number 300 opens "Language.<code>" in place of any open file and 399 closes it; a number read
  // without its x00 first reads whatever file is open.
  if (number % 100 == 0) {
    current_ =
        std::make_unique<ProfileFile>(directory_ + "/" + fileSystemPath("Language." + code_));
  }
  std::string text = current_ ? current_->readString("Text", std::to_string(number), "") : "";
  if (number % 100 == 99) CloseLanguageFile();
  return text;
}

std::string TNLS::commonText(int key, const std::string& fallback) const {
  return current_ ? current_->readString("Common", std::to_string(key), fallback) : fallback;
}

void TNLS::TranslateForm(NlsControl& form, bool open) {
  if (open) OpenLanguageFile();
  form.setCaption(commonText(form.tag(), form.caption()));
  for (NlsControl* control : form.children()) {
    const std::string_view cls = control->className();
    if (cls == "TPanel") {
      for (NlsControl* c : control->children()) TranslateControl(*c);
    } else if (cls == "TGroupBox") {
      TranslateControl(*control);
      for (NlsControl* c : control->children()) TranslateControl(*c);
    } else if (cls == "TPageControl") {
      // Page captions use the page control's Tag plus the page index, so Tag 0 gives keys 0 and 1
      // for two pages; the page control's own caption is left alone.
      int index = 0;
      for (NlsControl* page : control->children()) {
        page->setCaption(commonText(control->tag() + index, page->caption()));
        for (NlsControl* c : page->children()) TranslateControl(*c);
        ++index;
      }
    } else {
      TranslateControl(*control);
    }
  }
  if (open) CloseLanguageFile();
}

void TNLS::TranslateControl(NlsControl& control) {
  if (control.tag() == 0 || !isTranslatedClass(control.className())) return;
  control.setCaption(commonText(control.tag(), control.caption()));
}

void TNLS::TranslateMenu(NlsControl& menu) {
  for (NlsControl* item : menu.children()) {
    if (item->tag() != 0 && current_) {
      item->setCaption(current_->readString("Menu", std::to_string(item->tag()), item->caption()));
    }
    if (!item->children().empty()) TranslateMenu(*item);
  }
}

}  // namespace norva
