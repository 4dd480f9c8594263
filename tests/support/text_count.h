#pragma once

#include <cstddef>
#include <string>

namespace norva::test {

// How often `what` stands in `text`, occurrences not overlapping: for
// counting the lines a program wrote.
inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

}  // namespace norva::test
