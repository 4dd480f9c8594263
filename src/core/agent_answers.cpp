// What the agent does with the PBX's answers to its own requests: the
// store's decoders, the log lines of each kind and the timers they start.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/agent.h"
#include "core/data_paths.h"
#include "data/accounting.h"
#include "data/call_accounting.h"
#include "data/codecs.h"
#include "data/tdata.h"
#include "data/trace_text.h"
#include "i18n/text_ids.h"
#include "i18n/tnls.h"
#include "messaging/mail_gateway.h"
#include "messaging/outgoing_messages.h"
#include "xapi/xapi_bridge.h"
#include "platform/timer.h"
#include "platform/ui_sink.h"

namespace norva {

// Renders an outgoing request's payload as log text in the current language; sendCounterRequest
// sets dump from the Extent log switch.
std::string Agent::traceRequest(const std::uint8_t* payload, int length, bool dump) const {
  return TraceText(TraceForm::Request, payload, length, 0, dump, *nls_);
}

// The sequence byte goes to the bridge together with the decoded status, so the bridge can pair
// the answer with the request it was told about through RequestSent; without a bridge the answer
// is only decoded.
void Agent::decodeKeyAnswer(std::uint8_t sequence, const std::uint8_t* answer, int length) {
  const int status = KeyMsgDecode(answer, length);
  if (Xapi) Xapi->KeyAnswer(sequence, status);
}

void Agent::onLineStateAnswer(const std::uint8_t* answer, int length) {
  if (xapiActive()) {
    // The hook may change the answer before the store keeps it.
    std::vector<std::uint8_t> copy(answer, answer + std::max(length, 0));
    // The hook runs before decoding, so the snapshot it is given is still the one left by the
    // previous answer.
    Xapi->LineStateHook(copy.data(), length, Data->LineStateSnapshot.data(), Data->LineStateLength);
    LineStateMsgDecode(*Data, copy.data(), length, clock());
  } else {
    LineStateMsgDecode(*Data, answer, length, clock());
  }
  if (config_.log.comIn) writeLog("<COM", text(txt::kLineStateData));
  // Waiters are answered only after decoding, so they receive the snapshot this answer has just
  // produced.
  answerSnapshotWaiters('A', Data->LineStateSnapshot.data(), Data->LineStateLength);
}

void Agent::onQueueAnswer(const std::uint8_t* answer, int length) {
  QueueMsgDecode(*Data, answer, length, hooks_);
}

void Agent::onSwAnswer(const std::uint8_t* answer, int length) {
  SwMsgDecode(*Data, answer, length, clock());
  answerSnapshotWaiters('X', Data->SwSnapshot.data(), Data->SwLength);
}

void Agent::onClipAnswer(const std::uint8_t* answer, int length) {
  ClipMsgDecode(*Data, answer, length, hooks_);
}

// An accepted configuration is logged only while Com_In is on; any other result is always logged
// with its code, for example the error word followed by 5.
void Agent::OnConfigAnswer(const std::uint8_t* answer, int length) {
  const int result = ConfigMsgDecode(*Data, answer, length, hooks_);
  if (result == kResultAccepted) {
    if (config_.log.comIn) writeLog("<COM", text(txt::kConfigData));
  } else {
    writeLog("<COM", text(txt::kConfigData) + " " + text(txt::kErrorWord) + std::to_string(result));
  }
}

// Builds the version message from text 139, the agent's version, text 140, then the first two
// PbxInfo bytes as hex with a two-digit minor part (bytes 0x1A and 0x05 give "1A.05"), and finally
// the given closing text on a new line.
std::string Agent::compatibilityText(int closingText) const {
  char version[16];
  std::snprintf(version, sizeof version, "%X.%02X", Data->PbxInfo[0], Data->PbxInfo[1]);
  return text(139) + versionText() + "    " + text(140) + version + "\n" + text(closingText);
}

void Agent::OnInfoAnswer(const std::uint8_t* answer, int length) {
  // The configuration's answer was lost and it is asked for again: the
  // information is judged once it has come, not against none.
  if (RequestQueue_ && RequestQueue_->contains("C")) {
    QueueRequest('I', 0);
    return;
  }
  const int result = InfoMsgDecode(*Data, answer, length, hooks_);
  std::string t;
  switch (result) {
    case kResultAccepted:
      t = " " + text(txt::kInfoAccepted);
      break;
    case kResultNotAccepted: {
      // Disabling the tick timer halts the poll cycle, so no further request reaches the PBX from
      // here.
      TimerTick->setEnabled(false);
      const std::string message = compatibilityText(141);
      if (ServiceMode) {
        // Nobody can press OK here: the journal says why polling stopped.
        writeLog("!Err", message);
        logEvent(true, message);
      } else {
        env_.ui->showMessage(MessageIcon::Stop, MessageButtons::Ok, text(txt::kErrorCaption),
                             message, nullptr);
      }
      t = text(142);
      break;
    }
    case kResultWithReservation: {
      // Polling pauses while the question is open; in the dialog case only a Yes turns it back on,
      // so No leaves polling stopped.
      TimerTick->setEnabled(false);
      const std::string message = compatibilityText(143);
      if (ServiceMode) {
        // Accepted with reservation and nobody to ask: go on polling.
        writeLog("!Err", message);
        TimerTick->setEnabled(true);
      } else {
        env_.ui->showMessage(MessageIcon::Question, MessageButtons::YesNo,
                             text(txt::kConfigMissingCaption), message,
                             [this](MessageResult answer) {
                               // destroyed_ keeps a late answer from re-enabling the tick once the
                               // agent is being torn down.
                               if (answer == MessageResult::Yes && !destroyed_) {
                                 TimerTick->setEnabled(true);
                               }
                             });
      }
      t = text(144);
      break;
    }
    default:
      t = " " + text(txt::kErrorWord) + std::to_string(result);
      break;
  }
  // Only an accepted verdict with Com_In off goes unlogged; the other verdicts always log their
  // text 142, text 144 or error code.
  if (config_.log.comIn || result != kResultAccepted) writeLog("<COM", text(txt::kInfoData) + t);
}

// A list is accepted only when the first byte is 0 and the length is not 3, so a three-byte answer
// with status 0 is refused and logged with status 0. Acceptance starts the mail timers and, when
// accounting is read, the accounting timer.
void Agent::OnLineListAnswer(const std::uint8_t* answer, int length) {
  // An empty answer reads as status 0 but fails the length test, so it is refused.
  const int status = length > 0 ? answer[0] : 0;
  if (length > 0 && status == 0 && length != 3) {
    LineListMsgDecode(*Data, answer, length, hooks_);
    if (config_.log.comIn) writeLog("<COM", text(txt::kLineListReceived));
    if (mail().Usable()) {
      TimerMSG->setEnabled(true);
      TimerSMS->setEnabled(true);
      // A PBX that was restarted or replaced knows no counters.
      mail().CountAfresh();
    }
    if (config_.readUct) TimerUR->setEnabled(true);
  } else if (config_.log.comIn) {
    writeLog("<COM", text(txt::kLineListRefused) + std::to_string(status));
  }
}

// A nonzero status byte is always logged, while acceptance is logged only with Com_PureIn; an
// empty answer counts as status 0 and so as accepted.
void Agent::OnCounterAnswer(const std::uint8_t* answer, int length) {
  const int status = length > 0 ? answer[0] : 0;
  if (status != 0) {
    writeLog("<COM", text(txt::kMailboxRefused) + std::to_string(status));
  } else if (config_.log.comPureIn) {
    writeLog("<COM", text(txt::kMailboxAccepted));
  }
}

// The accounting object classifies the answer and the timer's period follows the verdict: the
// no-data period when no record came, the normal period for every other kind.
void Agent::OnUctAnswer(const std::uint8_t* answer, int length) {
  const UctAnswer a = CallAccounting_->take(*Data, answer, length);
  switch (a.kind) {
    case UctAnswer::Kind::None:
      if (config_.log.comPureIn) writeLog("<COM", text(txt::kNoAccountingRecord));
      TimerUR->setInterval(config_.urIntervalBezDat);
      break;
    case UctAnswer::Kind::Repeat:
      TimerUR->setInterval(config_.timers.urInterval);
      break;
    case UctAnswer::Kind::StoreAgain:
      // The repeat of a record whose store failed: it reaches the file now,
      // and was counted and handed on when it first came.
      TimerUR->setInterval(config_.timers.urInterval);
      storeUct(a.text);
      break;
    // A new record is logged, handed to the bridge, stored in the file and appended to the
    // accounting list, whereas StoreAgain only stores.
    case UctAnswer::Kind::New:
      TimerUR->setInterval(config_.timers.urInterval);
      if (config_.log.comIn) writeLog("<COM", a.text);
      if (xapiActive()) Xapi->PutAccLine(a.text);
      storeUct(a.text);
      Accounting->append(a.text);
      break;
  }
}

std::string Agent::accountingFilePath() const {
  return resolveDataPath(env_.dataDirectory, config_.uctFile);
}

void Agent::storeUct(const std::string& record) {
  // Said once when storing begins to fail and once when it works again; the
  // record meanwhile is asked for again until it is stored.
  const std::string file = accountingFilePath();
  switch (CallAccounting_->store(*Data, file, record)) {
    case CallAccounting::Storing::Failing: {
      const std::string message = text(txt::kAccountingFileError) + " (" + file + ")";
      writeLog("!Err", message);
      logEvent(true, message);
      break;
    }
    case CallAccounting::Storing::Working:
      writeLog("-OK-", text(txt::kAccountingFileWritten) + file);
      break;
    case CallAccounting::Storing::Unchanged:
      break;
  }
}

// Applies a client's request to the agent's own store. Command 1 empties the cache, and commands 2
// and 13 decode as information and configuration answers without OnInfoAnswer's verdict handling;
// other commands change nothing.
void Agent::OnClientAnswer(std::uint8_t command, const std::uint8_t* answer, int length) {
  switch (command) {
    case 1:
      hooks_.emptyCache();
      break;
    case 2:
      InfoMsgDecode(*Data, answer, length, hooks_);
      break;
    case 13:
      ConfigMsgDecode(*Data, answer, length, hooks_);
      break;
    default:
      break;
  }
}

// Slot answers reach the gateway only after createMailGateway has made the host.
void Agent::OnSlotAnswer(const std::uint8_t* answer, int length) {
  if (mailHost_) ::norva::OnSlotAnswer(mail(), *mailHost_, answer, length);
}

// ScanMailboxes reports whether the counters changed, and sendCounterRequest sends nothing when
// they did not.
bool Agent::ScanMailboxes() { return mail().ScanMailboxes(*Data); }

void Agent::SendTrap(int kind) { mail().SendTrap(kind); }

}  // namespace norva
