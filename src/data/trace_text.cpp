/*
 * Turns a PBX request or answer payload into one line of trace text: a command name, the item and
 * index bytes it addresses, an answer's error code and, when dumping, the remaining bytes in
 * decimal. request and answer write the head and return how many leading bytes it covered, so
 * TraceText dumps only the rest. Names come from a lookup by number, with commands at 1000 plus
 * the code and items at 2000 plus the item byte; the TNLS overload wraps GetText as that lookup.
 */
#include "data/trace_text.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "i18n/tnls.h"

namespace norva {

namespace {

constexpr int kCommandNames = 1000;
constexpr int kItemNames = 2000;
constexpr int kFirstStringItem = 49;  // items from here on are shown by number

// These commands carry no further bytes, so a request that has more is traced as an error.
bool withoutArguments(int c) {
  constexpr int kCommands[] = {2, 3, 4, 5, 6, 13, 14, 16, 17, 23};
  return std::find(std::begin(kCommands), std::end(kCommands), c) != std::end(kCommands);
}

// Appended in place: a trace is built for every request and answer.
void appendNumber(std::string& out, int value) {
  // Twelve characters hold any int, sign included.
  char digits[12];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

void appendIndex(std::string& out, int index) {
  out += '[';
  appendNumber(out, index);
  out += ']';
}

// Appends the request's explanation; returns how many bytes it explains.
int request(std::string& out, const std::uint8_t* p, int length, const TraceNames& names) {
  const int c = p[0];
  if (withoutArguments(c) && length > 1) {
    out += "Cmd: ERROR";
    return 1;
  }
  // Commands 2 to 31 are named alone, and any further bytes are left to the dump.
  if (c < 32 && c != 0 && c != 1) {
    out += names(kCommandNames + c);
    return 1;
  }
  if (c >= 32) {
    out += "Cmd: ";
    appendNumber(out, c);
  } else {
    out += names(kCommandNames + c);
  }
  out += ' ';
  if (length == 1) return 1;
  const int item = p[1];
  // For request {0, 5, 2, 9} the text is names(1000), a blank, names(2005) and "[2]"; 3 is
  // returned, so a dump adds " 9".
  const int index = length > 2 ? p[2] : 0;
  if (item >= kFirstStringItem) {
    out += "Str:";
    appendNumber(out, item);
    appendIndex(out, index);
  } else {
    out += names(kItemNames + item);
    if (index != 0) appendIndex(out, index);
  }
  // Also 3 for a two-byte request, where the dump loop then prints nothing.
  return 3;
}

int answer(std::string& out, const std::uint8_t* p, int length, int c, const TraceNames& names) {
  int shown = 1;
  if (c == 4 || c == 5) {
    out += names(kCommandNames + c);
    out += ' ';
  } else if (c == 2 || c == 3 || (c >= 6 && c <= 14)) {
    out += names(kCommandNames + c);
  } else if (length >= 2) {
    if (p[1] >= kFirstStringItem) {
      out += "Str:";
      appendNumber(out, p[1]);
    } else {
      out += names(kItemNames + p[1]);
    }
    if (length > 2) {
      if (p[2] != 0) appendIndex(out, p[2]);
      shown = 3;
    } else {
      shown = 2;
    }
  }
  // A nonzero first byte is the PBX's error code, written after the name.
  if (p[0] != 0) {
    out += "Error ";
    appendNumber(out, p[0]);
    out += ": ";
  }
  return shown;
}

}  // namespace

std::string TraceText(TraceForm form, const std::uint8_t* payload, int length,
                      std::uint8_t requestCommand, bool dump, const TraceNames& names) {
  std::string out;
  if (length <= 0) return out;
  const int shown = form == TraceForm::Request
                        ? request(out, payload, length, names)
                        : answer(out, payload, length, requestCommand, names);
  if (dump) {
    for (int i = shown; i < length; ++i) {
      out += ' ';
      appendNumber(out, payload[i]);
    }
  }
  return out;
}

std::string TraceText(TraceForm form, const std::uint8_t* payload, int length,
                      std::uint8_t requestCommand, bool dump, const TNLS& nls) {
  return TraceText(form, payload, length, requestCommand, dump,
                   [&nls](int number) { return nls.GetText(number); });
}

}  // namespace norva
