// Messages from the PBX's slots: how a slot's text is split, what reaches
// the mail gateway and when the slot is cleared.
#include "messaging/outgoing_messages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "messaging/mail_gateway.h"
#include "support/recording_mail_host.h"

namespace norva {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One recorded SendMessage call; the defaulted == lets a whole vector of calls be compared in one
// EXPECT.
struct Sent {
  std::string recipient;
  char type;
  std::string subject, text;
  std::uint8_t flag;
  bool operator==(const Sent&) const = default;
};

// Always reports itself usable, records every message and returns result, which a test sets
// nonzero to make the gateway refuse.
class RecordingGateway : public MailGateway {
 public:
  bool Usable() const override { return true; }
  int SendMessage(const std::string& recipient, char type, const std::string& subject,
                  const std::string& text, std::uint8_t flag) override {
    sent.push_back({recipient, type, subject, text, flag});
    return result;
  }
  std::vector<Sent> sent;
  int result = 0;
};

// Byte 0 is the status, byte 1 the item, byte 2 the slot and byte 3 the address type, followed by
// the text with no terminator.
Bytes slotAnswer(std::uint8_t slot, char type, const std::string& text, std::uint8_t status = 0) {
  // Sized once: growing a four-byte vector by an insert sends GCC 12 at -O2
  // down a reallocation path it wrongly reports as out of bounds.
  Bytes b(4 + text.size());
  b[0] = status;
  b[1] = 1;
  b[2] = slot;
  b[3] = static_cast<std::uint8_t>(type);
  std::copy(text.begin(), text.end(), b.begin() + 4);
  return b;
}

Bytes clearOf(std::uint8_t slot) {
  // Expected clear write: a leading 1, item 1, the slot number, then zeros up to 254 bytes.
  Bytes b(254, 0);
  b[0] = 1;
  b[1] = 1;
  b[2] = slot;
  return b;
}

struct Slot : ::testing::Test {
  // The parser receives only a pointer and a length, as it would from the link.
  void answer(const Bytes& b) { OnSlotAnswer(mail, host, b.data(), static_cast<int>(b.size())); }
  RecordingGateway mail;
  test::RecordingMailHost host;
};

TEST(SlotClear, IsAWriteOfItemOneWithTheSlotAnd251Zeros) {
  PayloadBuffer out;
  // Prefilling with 0xAA proves the zeros are written by BuildSlotClear rather than left over from
  // the buffer.
  out.fill(0xAA);
  ASSERT_EQ(BuildSlotClear(3, out), 254);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 254), clearOf(3));
}

TEST_F(Slot, AMessageIsSplitHandedOnWithFlag49AndItsSlotCleared) {
  host.switches.comIn = true;
  answer(slotAnswer(2, 'I', "jan@example.com\nHello\nCall me back"));
  // Messages from slots always go out with flag 49; the clear write is then passed to the host,
  // recorded in unfiled.
  EXPECT_EQ(mail.sent, (std::vector<Sent>{{"jan@example.com", 'I', "Hello", "Call me back", 49}}));
  EXPECT_EQ(host.lines, (std::vector<std::string>{"<COM TRAP: Internet to jan@example.com",
                                                  ">602 Mail: Hello to jan@example.com",
                                                  ">COM <111>"}));
  EXPECT_EQ(host.unfiled, (std::vector<Bytes>{clearOf(2)}));
}

TEST_F(Slot, TextRulesLoseNothing) {
  const std::string body150(150, 'b');
  const std::string r39(39, 'r'), r40(40, 'r');
  struct Case {
    const char* what;
    std::string text;
    std::string recipient, subject, body;
  } cases[] = {
      {"no line feed within 40 bytes: all is body", r40 + "\nsubject\nbody", "", "",
       r40 + "\nsubject\nbody"},
      {"a 39-character recipient", r39 + "\ns\nb", r39, "s", "b"},
      {"a long body is kept whole", "a@b\ns\n" + body150, "a@b", "s", body150},
      {"no second line feed", "a@b\nsubject only", "a@b", "subject only", ""},
      {"a subject longer than a slot's goes on in the body", "a@b\n" + r39 + "xyz\nbody", "a@b",
       r39, "xyz\nbody"},
      {"the same without a body", "a@b\n" + r40 + "r", "a@b", r39, "rr"},
      {"the text ends at a zero byte", std::string("a@b\ns\nbo\0dy", 11), "a@b", "s", "bo"},
      {"empty body", "a@b\ns\n", "a@b", "s", ""},
  };
  for (const Case& c : cases) {
    // Both records are cleared so each case is checked alone.
    mail.sent.clear();
    host.unfiled.clear();
    answer(slotAnswer(1, 'Q', c.text));
    ASSERT_EQ(mail.sent.size(), 1u) << c.what;
    EXPECT_EQ(mail.sent[0], (Sent{c.recipient, 'Q', c.subject, c.body, 49})) << c.what;
    EXPECT_EQ(host.unfiled, (std::vector<Bytes>{clearOf(1)})) << c.what;
  }
}

TEST_F(Slot, TheLogShowsEachAddressTypesName) {
  host.switches.comIn = true;
  // With comIn on, the first log line names the address type; L and V show their language-file
  // texts 129 and 130.
  const std::pair<char, const char*> names[] = {{'F', "FAX"}, {'I', "Internet"}, {'L', "<129>"},
                                                {'Q', "SMS"}, {'V', "<130>"}, {'Z', "ZModem"}};
  for (const auto& [type, name] : names) {
    host.lines.clear();
    answer(slotAnswer(0, type, "x\ny\nz"));
    ASSERT_FALSE(host.lines.empty());
    EXPECT_EQ(host.lines[0], std::string("<COM TRAP: ") + name + " to x");
  }
  EXPECT_EQ(mail.sent.size(), 6u);
  // Known whatever the language file holds.
  host.texts = {{129, ""}, {130, ""}};
  // With those texts empty, the type letter itself is logged, and the type still reaches the
  // gateway unchanged.
  for (const char type : {'L', 'V'}) {
    host.lines.clear();
    answer(slotAnswer(0, type, "x\ny\nz"));
    EXPECT_EQ(host.lines[0], std::string("<COM TRAP: ") + type + " to x");
    EXPECT_EQ(mail.sent.back().type, type);
  }
}

TEST_F(Slot, AnUnknownTypeIsSaidAndSentAsEmail) {
  answer(slotAnswer(3, 'X', "a@b\ns\nb"));
  // An unknown printable letter is logged as it is and an unprintable byte in hex; both are sent
  // with type 'I', and their slots are cleared.
  answer(slotAnswer(2, '\x05', "c@d\nt\nb"));
  EXPECT_EQ(mail.sent, (std::vector<Sent>{{"a@b", 'I', "s", "b", 49}, {"c@d", 'I', "t", "b", 49}}));
  EXPECT_EQ(host.lines,
            (std::vector<std::string>{"<COM TRAP: unknown address type X to a@b, sent as e-mail",
                                      ">602 Mail: s to a@b", ">COM <111>",
                                      "<COM TRAP: unknown address type 0x05 to c@d, sent as e-mail",
                                      ">602 Mail: t to c@d", ">COM <111>"}));
  EXPECT_EQ(host.unfiled, (std::vector<Bytes>{clearOf(3), clearOf(2)}));
}

TEST_F(Slot, AnEmptySlotOrAnErrorStatusLeavesTheSlotAlone) {
  host.switches.comPureIn = false;
  // A zero type with no text shows text 110 as status; it reaches the log only when comPureIn is
  // on.
  answer(slotAnswer(1, 0, ""));
  EXPECT_EQ(host.status, "<COM <110>");
  EXPECT_TRUE(host.lines.empty());
  host.switches.comPureIn = true;
  answer(slotAnswer(1, 0, ""));
  EXPECT_EQ(host.lines, (std::vector<std::string>{"<COM <110>"}));

  host.lines.clear();
  // A nonzero status byte is logged after text 112 and nothing is sent; the two-byte answer below
  // is ignored.
  answer(slotAnswer(1, 'I', "a@b\ns\nb", 4));
  EXPECT_EQ(host.lines, (std::vector<std::string>{"<COM <112>4"}));
  answer(Bytes{0, 1});  // too short to carry a type
  EXPECT_TRUE(mail.sent.empty());
  EXPECT_TRUE(host.unfiled.empty());
}

TEST_F(Slot, AMessageTheGatewayCannotTakeStaysInItsSlot) {
  // A nonzero gateway result means no clear is written, so the message stays in its slot, and the
  // error line gives subject, recipient and code.
  mail.result = 5;
  answer(slotAnswer(0, 'I', "a@b\nHi\nbody"));
  EXPECT_EQ(mail.sent.size(), 1u);
  EXPECT_TRUE(host.unfiled.empty());
  ASSERT_FALSE(host.lines.empty());
  EXPECT_EQ(host.lines.back(), "!Err Mail: Hi to a@b <138>5");
}

}  // namespace
}  // namespace norva
