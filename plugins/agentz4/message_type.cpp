/*
 * Decides a message's type character by scanning its MIME headers in one streaming pass. feed()
 * splits bytes into lines. line() gathers folded header lines in a head and, in a body, watches
 * for known multipart boundaries. header() picks out the Content-Type and the top-level explicit
 * type header, and endOfHead() classifies the part through TypeRules and pushes any new boundary.
 * finish() flushes what is left and ranks the result: an explicit type, then voice 'H', then fax
 * 'F', else 'E'.
 */
#include "message_type.h"

#include <cstring>
#include <fstream>

#include "ini_file.h"

namespace agentz4 {

namespace {

constexpr std::size_t kMaxHeaderLine = 8 * 1024;  // a longer header is cut
constexpr std::size_t kMaxHeadBytes = 64 * 1024;  // headers past this in one head are skipped
constexpr std::size_t kMaxBodyLine = 256;         // a longer body line is no boundary line
constexpr std::size_t kMaxDepth = 16;             // multiparts nested deeper are not looked into
constexpr std::size_t kMaxBoundary = 200;
constexpr std::size_t kMaxScanBytes = 32 * 1024 * 1024;

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// The media type of a Content-Type value, lower case, without parameters.
std::string mediaType(const std::string& value) {
  // Example: " Multipart/Mixed; boundary=x" gives "multipart/mixed".
  return lowerAscii(trim(value.substr(0, value.find(';'))));
}

std::string boundaryOf(const std::string& contentType) {
  const std::string lower = lowerAscii(contentType);
  for (std::size_t at = lower.find(';'); at != std::string::npos; at = lower.find(';', at + 1)) {
    std::size_t p = lower.find_first_not_of(" \t", at + 1);
    // Parameter names are matched in the lowered copy, but the value is taken from the original
    // text so its case is kept.
    if (p == std::string::npos || lower.compare(p, 8, "boundary") != 0) continue;
    p = lower.find_first_not_of(" \t", p + 8);
    if (p == std::string::npos || lower[p] != '=') continue;
    p = lower.find_first_not_of(" \t", p + 1);
    if (p == std::string::npos) return {};
    std::string b;
    if (contentType[p] == '"') {
      const std::size_t close = contentType.find('"', p + 1);
      // An unclosed quote takes the rest of the text as the boundary.
      b = contentType.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
    } else {
      b = contentType.substr(p, contentType.find_first_of("; \t", p) - p);
    }
    // A boundary longer than kMaxBoundary is dropped, so that multipart is not looked into.
    return b.size() <= kMaxBoundary ? b : std::string();
  }
  return {};
}

}  // namespace

char TypeRules::typeOf(const std::string& contentType) const {
  const std::string type = mediaType(contentType);
  if (type.empty()) return 0;
  const auto matches = [&](const std::vector<std::string>& patterns) {
    for (const std::string& p : patterns) {
      if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/*") == 0) {
        if (type.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0) return true;
      } else if (type == p) {
        return true;
      }
    }
    return false;
  };
  // Voice patterns are tried first, so a type in both lists counts as voice.
  if (matches(voice)) return 'H';
  if (matches(fax)) return 'F';
  return 0;
}

std::vector<std::string> typePatterns(const std::string& value) {
  std::vector<std::string> out;
  std::string current;
  for (const char c : value + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!current.empty()) out.push_back(lowerAscii(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return out;
}

bool MessageTypeScanner::feed(const char* data, std::size_t size) {
  std::size_t pos = 0;
  while (!settled_ && pos < size) {
    const auto* nl = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
    const std::size_t end = nl == nullptr ? size : static_cast<std::size_t>(nl - data);
    const std::size_t limit = inHead_ ? kMaxHeaderLine : kMaxBodyLine;
    const std::size_t room = line_.size() < limit ? limit - line_.size() : 0;
    // Bytes past the per-state cap are dropped, but the line is marked too long.
    if (end - pos > room) lineTooLong_ = true;
    line_.append(data + pos, std::min(end - pos, room));
    // A partial line stays in line_ and is completed by the next feed() call.
    if (nl == nullptr) break;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // A body line too long to be a boundary is skipped; a long header is cut.
    if (inHead_ || !lineTooLong_) line(line_);
    line_.clear();
    lineTooLong_ = false;
    pos = end + 1;
  }
  // False tells the caller that more input cannot change the result.
  return !settled_;
}

char MessageTypeScanner::finish() {
  if (!settled_ && !line_.empty()) line(line_);
  // A head that never ended is closed here, so its Content-Type is still classified.
  if (!settled_ && inHead_) line("");
  line_.clear();
  return explicit_ != 0 ? explicit_ : voice_ ? 'H' : fax_ ? 'F' : 'E';
}

void MessageTypeScanner::line(const std::string& text) {
  if (inHead_) {
    if (text.empty()) {
      if (!header_.empty()) header(header_);
      header_.clear();
      endOfHead();
      return;
    }
    headBytes_ += text.size();
    // Once a head passes kMaxHeadBytes, its remaining lines are dropped until the blank line.
    if (headBytes_ > kMaxHeadBytes) return;
    // A line starting with a blank continues the previous header; the continuation stops growing
    // at kMaxHeaderLine.
    if ((text[0] == ' ' || text[0] == '\t') && !header_.empty()) {
      if (header_.size() < kMaxHeaderLine) header_ += " " + trim(text);
    } else {
      if (!header_.empty()) header(header_);
      header_ = text;
    }
    return;
  }
  // In a body only lines beginning with "--" can be boundaries.
  if (text.size() < 3 || text[0] != '-' || text[1] != '-') return;
  const std::string t = trimRight(text);
  // The innermost multipart whose boundary this is; parts nested in it end here.
  for (std::size_t i = boundaries_.size(); i-- > 0;) {
    const std::string& b = boundaries_[i];
    if (t.size() < 2 + b.size() || t.compare(2, b.size(), b) != 0) continue;
    const std::string rest = t.substr(2 + b.size());
    // Example: with boundaries {"a", "b"}, "--a" drops "b" and opens a new part head under "a";
    // "--a--" drops both.
    if (rest.empty()) {
      boundaries_.resize(i + 1);
      inHead_ = true;
      headBytes_ = 0;
      contentType_.clear();
      return;
    }
    if (rest == "--") {
      boundaries_.resize(i);
      return;
    }
  }
}

void MessageTypeScanner::header(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return;
  const std::string name = lowerAscii(trim(text.substr(0, colon)));
  const std::string value = trim(text.substr(colon + 1));
  // Only the top-level head may set the explicit type, and only when its value starts with a
  // letter; that letter is upper-cased and settles the scan.
  if (topHead_ && name == "x-norva-message-type" && !value.empty()) {
    const char c = value[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      explicit_ = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
      settled_ = true;
    }
  } else if (name == "content-type" && contentType_.empty()) {
    contentType_ = value;
  }
}

void MessageTypeScanner::endOfHead() {
  inHead_ = false;
  // Every later head belongs to a nested part, so the explicit type header is no longer honoured.
  topHead_ = false;
  const char t = rules_.typeOf(contentType_);
  if (t == 'H') {
    // Nothing outranks a voice part.
    voice_ = true;
    settled_ = true;
  } else if (t == 'F') {
    fax_ = true;
  }
  // Past kMaxDepth nested multiparts no boundary is added, so deeper parts are not examined.
  if (mediaType(contentType_).rfind("multipart/", 0) == 0 && boundaries_.size() < kMaxDepth) {
    const std::string b = boundaryOf(contentType_);
    if (!b.empty()) boundaries_.push_back(b);
  }
}

char messageType(const std::string& path, const TypeRules& rules) {
  MessageTypeScanner scanner(rules);
  std::ifstream in(path, std::ios::binary);
  std::string buffer(64 * 1024, '\0');
  // Reading stops after about kMaxScanBytes, at end of file, or once feed() reports the type
  // settled.
  for (std::size_t total = 0; in && total < kMaxScanBytes;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0 || !scanner.feed(buffer.data(), n)) break;
    total += n;
  }
  return scanner.finish();
}

char messageTypeOf(const std::string& text, const TypeRules& rules) {
  MessageTypeScanner scanner(rules);
  scanner.feed(text.data(), text.size());
  return scanner.finish();
}

}  // namespace agentz4
