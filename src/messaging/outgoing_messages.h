#pragma once

#include <cstdint>
#include <string>

#include "data/codecs.h"

namespace norva {

class MailGateway;
class MailHost;

// The clearing write of one outgoing-message slot: 254 bytes, item 1, the
// slot, the rest zero. Returns the length.
int BuildSlotClear(std::uint8_t slot, PayloadBuffer& out);

// The name an address type shows in the log; empty for a letter outside the
// table. 'L' and 'V' are named by the language file, or by their letter.
std::string addressTypeName(char type, MailHost& host);

// The parts of a slot's message text: the recipient line, a subject of at
// most 39 characters, and the body with whatever did not fit the subject.
struct SlotMessage {
  std::string recipient;
  std::string subject;
  std::string body;
};
SlotMessage splitSlotText(const std::uint8_t* text, int length);

// The answer to a slot read (status byte first): hands the message to the
// mail gateway and clears the slot in the PBX. A message the gateway does
// not take stays in its slot and is offered again at the next read; one of
// an address type outside the table is said so and sent as e-mail.
void OnSlotAnswer(MailGateway& mail, MailHost& host, const std::uint8_t* payload, int length);

}  // namespace norva
