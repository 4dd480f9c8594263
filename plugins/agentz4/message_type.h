#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace agentz4 {

// Which content types make a message voice ('H') or fax ('F'): patterns of
// "type/subtype" or "type/*", matched without regard to case.
struct TypeRules {
  std::vector<std::string> voice{"audio/*"};
  std::vector<std::string> fax{"image/tiff", "image/tif", "application/x-fax"};
  // 'H', 'F' or 0 for a Content-Type value (parameters allowed).
  char typeOf(const std::string& contentType) const;
};

// Patterns from a configuration value: separated by commas or white space.
std::vector<std::string> typePatterns(const std::string& value);

// Finds a message's type letter from its MIME structure, fed the message's
// bytes in pieces of any size: our own header "X-Norva-Message-Type" in the
// message's head decides (its first letter); otherwise a part of a voice
// type anywhere in the message makes it 'H', else a part of a fax type 'F',
// else it is 'E'. Only headers are kept, each within a bound, and parts
// nest only so deep, so memory stays small whatever the message holds.
class MessageTypeScanner {
 public:
  explicit MessageTypeScanner(const TypeRules& rules) : rules_(rules) {}
  // False once the type is settled and no more bytes are needed.
  bool feed(const char* data, std::size_t size);
  // The type from what was fed, the input taken as ended.
  char finish();

 private:
  void line(const std::string& text);
  void header(const std::string& text);
  void endOfHead();

  const TypeRules& rules_;
  bool inHead_ = true;
  bool topHead_ = true;
  bool settled_ = false;
  bool lineTooLong_ = false;
  char explicit_ = 0;
  bool voice_ = false;
  bool fax_ = false;
  std::string line_;
  std::string header_;  // the header being read, folded lines joined
  std::size_t headBytes_ = 0;
  std::string contentType_;              // of the part whose head is being read
  std::vector<std::string> boundaries_;  // of the enclosing multiparts, innermost last
};

// The type of a message file, read to its end or to a bound.
char messageType(const std::string& path, const TypeRules& rules);
// The same, on a message's text.
char messageTypeOf(const std::string& text, const TypeRules& rules = TypeRules());

}  // namespace agentz4
