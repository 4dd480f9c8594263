/*
 * Recognizes and splits device-server URLs. schemeOf() matches a known prefix without regard to
 * case. deviceUrlLength() scans the host and an optional port to find where a URL ends inside
 * longer text. parseDeviceUrl() accepts a text only when that length covers all of it, then takes
 * the host (bracketed or bare) and the port.
 */
#include "platform/device_url.h"

#include <array>
#include <charconv>

namespace norva {
namespace {

struct Scheme {
  std::string_view prefix;
  DeviceUrl::Kind kind;
};
constexpr std::array<Scheme, 2> kSchemes = {{
    {"tcp://", DeviceUrl::Kind::Raw},
    {"rfc2217://", DeviceUrl::Kind::Rfc2217},
}};

// ASCII only and independent of the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const Scheme* schemeOf(std::string_view text) {
  for (const Scheme& s : kSchemes) {
    if (text.size() < s.prefix.size()) continue;
    bool same = true;
    // Only the text is lowered, because the prefixes are already written in lower case.
    for (std::size_t i = 0; i < s.prefix.size() && same; ++i) same = lower(text[i]) == s.prefix[i];
    if (same) return &s;
  }
  return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters that end an unbracketed host, or may not stand in one.
bool isHostStop(char c) {
  return c == ':' || c == '/' || c == '[' || c == ']' || c == ' ' || c == '\t' || c == ',';
}

}  // namespace

bool hasDeviceUrlScheme(std::string_view text) { return schemeOf(text) != nullptr; }

std::size_t deviceUrlLength(std::string_view text) {
  const Scheme* scheme = schemeOf(text);
  if (scheme == nullptr) return std::string_view::npos;
  std::size_t i = scheme->prefix.size();
  if (i < text.size() && text[i] == '[') {
    const std::size_t close = text.find(']', i);
    // An unclosed bracket runs to the end of the text; parseDeviceUrl() then rejects it.
    i = close == std::string_view::npos ? text.size() : close + 1;
  } else {
    while (i < text.size() && !isHostStop(text[i])) ++i;
  }
  if (i < text.size() && text[i] == ':') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
  }
  return i;
}

std::optional<DeviceUrl> parseDeviceUrl(std::string_view text) {
  const Scheme* scheme = schemeOf(text);
  if (scheme == nullptr || deviceUrlLength(text) != text.size()) return std::nullopt;
  std::string_view rest = text.substr(scheme->prefix.size());

  DeviceUrl url;
  url.kind = scheme->kind;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(rest.substr(1, close - 1));
    // Only an address with ':' needs the brackets; nothing else may be in them.
    if (url.host.find(':') == std::string::npos) return std::nullopt;
    for (char c : url.host) {
      if (c == '[' || c == '/' || c == ' ' || c == '\t') return std::nullopt;
    }
    rest.remove_prefix(close + 1);
  } else {
    std::size_t end = 0;
    while (end < rest.size() && !isHostStop(rest[end])) ++end;
    url.host = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // A size under 2 means ':' with no digits after it.
  if (url.host.empty() || rest.size() < 2 || rest.front() != ':') return std::nullopt;
  const std::string_view digits = rest.substr(1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), url.port);
  // The length check already allowed only digits, so a sign cannot get through. An over-long
  // number fails in from_chars.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // 0 and 70000 both parse but are refused here.
  if (url.port < 1 || url.port > 65535) return std::nullopt;
  return url;
}

}  // namespace norva
