/*
 * Parses textual IPv4 and IPv6 addresses and networks, and tests whether an address lies in a
 * network. parseIpAddress sends text with a colon to parseIpv6, which splits it at the first "::",
 * reads the groups on each side and zero-fills between them, turning an IPv4-mapped result into
 * the IPv4 address. parseIpNetwork reads an optional prefix length and clears the base's bits
 * beyond it, which lets contains compare masked bytes straight against the base. listEntries
 * splits the comma-separated settings these come from.
 */
#include "gateway/ip_network.h"

#include <algorithm>

#include "core/text_util.h"

namespace norva {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of one to `maxDigits` digits without a leading zero.
std::optional<int> parseDecimal(std::string_view text, std::size_t maxDigits) {
  // "0" passes but "01" does not; the caller checks the range.
  if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  int value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool parseDottedQuad(std::string_view text, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = text.find('.');
    // A dot must follow each of the first three parts and none the fourth, so "1.2.3" and
    // "1.2.3.4.5" both fail.
    if ((dot == kNone) != (i == 3)) return false;
    const std::optional<int> part = parseDecimal(text.substr(0, dot), 3);
    if (!part || *part > 255) return false;
    out[i] = static_cast<std::uint8_t>(*part);
    if (dot != kNone) text.remove_prefix(dot + 1);
  }
  return true;
}

// Colon-separated groups of one to four hex digits; the last may be a
// dotted quad when `dottedTail`. Empty text is no groups.
bool parseGroups(std::string_view text, bool dottedTail, std::vector<std::uint8_t>& out) {
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    // Only the last group may be a dotted quad, and it stands for two groups.
    if (colon == kNone && dottedTail && group.find('.') != kNone) {
      std::uint8_t quad[4];
      if (!parseDottedQuad(group, quad)) return false;
      out.insert(out.end(), quad, quad + 4);
      return true;
    }
    if (group.empty() || group.size() > 4) return false;
    int value = 0;
    for (char c : group) {
      const int digit = hexValue(c);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    // Each group gives two bytes, high byte first.
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    if (colon == kNone) return true;
    text.remove_prefix(colon + 1);
    if (text.empty()) return false;  // a trailing single colon
  }
  return true;
}

std::optional<IpAddress> parseIpv6(std::string_view text) {
  std::vector<std::uint8_t> head, tail;
  // A second "::" leaves an empty group in the tail, which fails.
  const std::size_t gap = text.find("::");
  if (gap == kNone) {
    if (!parseGroups(text, true, head) || head.size() != 16) return std::nullopt;
  } else {
    // At most 14 bytes, so "::" stands for at least one zero group.
    if (!parseGroups(text.substr(0, gap), false, head) ||
        !parseGroups(text.substr(gap + 2), true, tail) || head.size() + tail.size() > 14) {
      return std::nullopt;
    }
  }
  IpAddress a;
  a.v4 = false;
  std::copy(head.begin(), head.end(), a.bytes.begin());
  // The tail goes flush to the end: "fe80::1" gives fe 80 in bytes 0-1 and 00 01 in bytes 14-15,
  // with zeros between.
  std::copy(tail.begin(), tail.end(), a.bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
  const bool mapped =
      std::all_of(a.bytes.begin(), a.bytes.begin() + 10, [](auto b) { return b == 0; }) &&
      a.bytes[10] == 0xFF && a.bytes[11] == 0xFF;
  if (mapped) {
    IpAddress v4;
    std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.bytes.begin());
    return v4;
  }
  return a;
}

}  // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  if (text.find(':') != kNone) return parseIpv6(text);
  IpAddress a;
  if (!parseDottedQuad(text, a.bytes.data())) return std::nullopt;
  return a;
}

bool IpNetwork::contains(const IpAddress& address) const {
  if (address.v4 != base.v4) return false;
  // Whole bytes first, then the leading bits of the next: prefix 20 compares bytes 0-1, then byte
  // 2 under mask 0xF0.
  const int whole = prefixLength / 8;
  for (int i = 0; i < whole; ++i) {
    if (address.bytes[static_cast<std::size_t>(i)] != base.bytes[static_cast<std::size_t>(i)]) {
      return false;
    }
  }
  const int rest = prefixLength % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  const auto i = static_cast<std::size_t>(whole);
  return (address.bytes[i] & mask) == base.bytes[i];
}

std::optional<IpNetwork> parseIpNetwork(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::optional<IpAddress> base = parseIpAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  IpNetwork n{*base, base->bits()};
  if (slash != kNone) {
    // Counted on the address as written: an IPv4-mapped one in IPv6 bits.
    const bool writtenV6 = text.substr(0, slash).find(':') != kNone;
    const int offset = writtenV6 && base->v4 ? 96 : 0;
    const std::optional<int> length = parseDecimal(text.substr(slash + 1), 3);
    if (!length || *length < offset || *length - offset > base->bits()) return std::nullopt;
    n.prefixLength = *length - offset;
  }
  for (int bit = n.prefixLength; bit < n.base.bits(); ++bit) {
    n.base.bytes[static_cast<std::size_t>(bit / 8)] &=
        static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
  }
  return n;
}

std::vector<std::string> listEntries(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t comma = text.find(',');
    // "a, ,b" gives "a" and "b".
    const std::string_view entry = trim(text.substr(0, comma));
    if (!entry.empty()) out.emplace_back(entry);
    if (comma == kNone) return out;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace norva
