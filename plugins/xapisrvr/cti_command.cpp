/*
 * Turns one JSON line from a CTI client into the command record the agent carries out, or into a
 * refusal with a reason. parseCtiCommand checks the object, then the command name against a fixed
 * table of names and codes, then a station byte, and last the arguments that only dial and
 * takeFromQueue take. The request's id is copied before any of these checks, so every refusal can
 * still be matched to its request.
 */
#include "cti_command.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "data/codecs.h"
#include "data/encodings.h"

namespace xapisrvr {

using nlohmann::json;

namespace {

struct CommandName {
  const char* name;
  int code;
};
// The code is what goes into the record; dial (4) and takeFromQueue (5) are the only commands that
// take arguments.
constexpr CommandName kCommands[] = {{"speaker", 0},   {"microphone", 1}, {"volumeUp", 2},
                                     {"volumeDown", 3}, {"dial", 4},       {"takeFromQueue", 5}};

// What the agent's command record dials.
constexpr std::size_t kMaxNumber = norva::kCommandTextMax;

// A byte-sized number from a field of the message; nullopt when it is not one.
std::optional<int> byteField(const json& msg, const char* key) {
  const auto it = msg.find(key);
  // Only a non-negative JSON integer passes: -1, 3.5 and "3" are all refused, and so is 256.
  if (it == msg.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto v = it->get<std::uint64_t>();
  if (v > 255) return std::nullopt;
  return static_cast<int>(v);
}

// The character of a UTF-8 text that begins at `at`, as an error names it:
// a printable ASCII character in quotes, anything else by its code point.
std::string characterName(const std::string& text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b >= 0x20 && b < 0x7F) return std::string("\"") + static_cast<char>(b) + "\"";
  // E.g. "x" gives "\"x\"", while the bytes C3 A9 start as 0x03 and become (0x03 << 6) | 0x29 =
  // 0xE9, named "U+00E9".
  std::uint32_t code = b;
  int more = 0;
  if (b >= 0xF0) {
    code = b & 0x07u;
    more = 3;
  } else if (b >= 0xE0) {
    code = b & 0x0Fu;
    more = 2;
  } else if (b >= 0xC0) {
    code = b & 0x1Fu;
    more = 1;
  }
  // The JSON parser let only whole UTF-8 sequences through.
  for (int i = 1; i <= more && at + static_cast<std::size_t>(i) < text.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]) & 0x3Fu);
  }
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
  return name;
}

CtiCommand refused(CtiCommand c, std::string why) {
  c.ok = false;
  c.error = std::move(why);
  return c;
}

}  // namespace

CtiCommand parseCtiCommand(const std::string& line) {
  CtiCommand c;
  // Parsing runs without exceptions: malformed text yields a discarded value instead of throwing.
  const json msg = json::parse(line, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return refused(std::move(c), "not a JSON object");
  // The id is taken as it is, of any JSON type, and is echoed in the reply.
  if (const auto id = msg.find("id"); id != msg.end()) c.id = *id;
  const auto command = msg.find("command");
  if (command == msg.end() || !command->is_string()) return refused(std::move(c), "no command");
  c.name = command->get<std::string>();
  const CommandName* known = nullptr;
  for (const CommandName& k : kCommands) {
    if (c.name == k.name) known = &k;
  }
  if (known == nullptr) return refused(std::move(c), "unknown command");
  const std::optional<int> station = byteField(msg, "station");
  if (!station) return refused(std::move(c), "station must be a number from 0 to 255");
  c.record.code = known->code;
  c.record.station = *station;
  if (known->code == 4) {
    const auto number = msg.find("number");
    if (number == msg.end() || !number->is_string()) {
      return refused(std::move(c), "dial needs a number");
    }
    const std::string text = number->get<std::string>();
    if (text.empty()) return refused(std::move(c), "the number is empty");
    // Every dial character is ASCII: the text needs no conversion.
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Characters are checked before the length, so the reply names the first one that cannot be
      // dialled.
      if (!norva::IsDialCharacter(text[i])) {
        return refused(std::move(c), "the number holds " + characterName(text, i) +
                                         ", which cannot be dialled");
      }
    }
    if (text.size() > kMaxNumber) {
      return refused(std::move(c), "the number is longer than 30 characters");
    }
    // The text is copied without a terminator; its length is already bounded by kMaxNumber.
    std::memcpy(c.record.text, text.data(), text.size());
  } else if (known->code == 5) {
    const std::optional<int> queue = byteField(msg, "queue");
    if (!queue) return refused(std::move(c), "takeFromQueue needs a queue from 0 to 255");
    // The queue number travels as the first byte of the record's text.
    c.record.text[0] = static_cast<char>(*queue);
  }
  c.ok = true;
  return c;
}

}  // namespace xapisrvr
