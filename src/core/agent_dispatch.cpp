// Answers from the PBX: matched to their request by sequence number and
// handed to the handler of the request's kind.
#include "core/agent.h"
#include "i18n/text_ids.h"
#include "platform/timer.h"
#include "xapi/xapi_bridge.h"

namespace norva {

// The first byte is the sequence number the request was sent under and the rest is the answer; a
// number with no filed request is dropped after the link-restore check.
void Agent::CommPax1RxPacket(int count, const std::uint8_t* data) {
  if (count < 1) return;  // no sequence byte: nothing to match
  // Any packet, even one that matches no request, shows the link is back, so the restore trap is
  // sent here once.
  if (LinkRestorePending) {
    writeLog("-OK-", text(txt::kLinkBack));
    SendTrap(2);
    LinkRestorePending = false;
  }
  const std::unique_ptr<TPendingRequest> r = TakeRequest(data[0]);
  if (!r) return;
  if (Xapi) Xapi->LinkState(true);  // the PBX answers
  const std::uint8_t* answer = data + 1;
  const int length = count - 1;
  // offer decides whether the answer may go to the cache; the key, line-state, queue, accounting,
  // SW and CLIP answers are kept out.
  bool offer = true;
  switch (r->kind) {
    case '#':
      decodeKeyAnswer(data[0], answer, length);
      offer = false;
      break;
    case 'A':
      onLineStateAnswer(answer, length);
      offer = false;
      break;
    case 'C':
      OnConfigAnswer(answer, length);
      break;
    case 'F':
      onQueueAnswer(answer, length);
      writeLog("<COM", "Fronta");
      offer = false;
      break;
    case 'I':
      OnInfoAnswer(answer, length);
      break;
    case 'M':
      OnCounterAnswer(answer, length);
      break;
    case 'S':
      OnSlotAnswer(answer, length);
      break;
    case 'T':
      routeClientAnswer(*r, answer, length);
      break;
    case 'U':
      OnUctAnswer(answer, length);
      offer = false;
      break;
    case 'V':
      OnLineListAnswer(answer, length);
      // With the bridge active, line-state polling starts once the line list has answered,
      // whatever its status.
      if (xapiActive()) TimerAN->setEnabled(true);
      break;
    case 'X':
      onSwAnswer(answer, length);
      writeLog("<COM", text(txt::kSwData));
      offer = false;
      break;
    case 'Y':
      onClipAnswer(answer, length);
      writeLog("<COM", "CLIP-UDATA");
      offer = false;
      break;
    default:
      break;
  }
  // Returns the cycle to idle, so the next tick sends the next queued request.
  PollState = 0;
  if (config_.maxCache != 0 && offer) offerToCache(*r, answer, length);
}

}  // namespace norva
