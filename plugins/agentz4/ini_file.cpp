/*
 * Reads an INI-style file into a two-level map keyed by lower-cased section and key names, so
 * get() and getInt() give only their fallbacks until load() has run. load() walks the file line by
 * line, keeping the current section, and passes each value to valueOf(), which honours double
 * quotes before it strips comments. getInt() builds on get() and accepts only a whole decimal
 * number that fits an int.
 */
#include "ini_file.h"

#include <charconv>
#include <fstream>

namespace agentz4 {

std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

namespace {

// A ";" or "#" at the start of a value or after white space begins a comment.
std::string withoutComment(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] == ';' || text[i] == '#') &&
        (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
      // Example: "5 ;x" gives "5", but "a;b" is kept whole because its ';' follows no blank.
      return trim(text.substr(0, i));
    }
  }
  return trim(text);
}

// A value in double quotes is taken as it stands, comment characters and
// all; anything after the closing quote is a comment.
std::string valueOf(const std::string& text) {
  const std::string v = trim(text);
  if (!v.empty() && v.front() == '"') {
    const auto close = v.find('"', 1);
    // A quote that is never closed falls through, so the quote character stays in the value.
    if (close != std::string::npos) return v.substr(1, close - 1);
  }
  return withoutComment(v);
}

}  // namespace

bool IniFile::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  values_.clear();
  order_.clear();
  std::string line, section;
  while (std::getline(in, line)) {
    line = trim(line);
    // Lines are trimmed first, so indented comments are skipped too.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      if (close == std::string::npos) continue;
      const std::string name = trim(line.substr(1, close - 1));
      section = lowerAscii(name);
      // A repeated header reopens the same map: its keys merge with the earlier ones, and
      // sections() lists only the first spelling.
      if (values_.emplace(section, std::map<std::string, std::string>{}).second) {
        order_.push_back(name);
      }
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Lines before any header go to a section that sections() never lists; emplace leaves an
    // earlier duplicate key in place, so the first value wins.
    values_[section].emplace(lowerAscii(trim(line.substr(0, eq))), valueOf(line.substr(eq + 1)));
  }
  return true;
}

std::string IniFile::get(const std::string& section, const std::string& key,
                         const std::string& fallback) const {
  const auto s = values_.find(lowerAscii(section));
  if (s == values_.end()) return fallback;
  const auto k = s->second.find(lowerAscii(key));
  return k == s->second.end() ? fallback : k->second;
}

int IniFile::getInt(const std::string& section, const std::string& key, int fallback) const {
  const std::string text = get(section, key);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Example: "42" gives 42, while "42x", an empty value or a number beyond int's range gives the
  // fallback.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? value : fallback;
}

}  // namespace agentz4
