// The agent's side of the mail gateway: what the gateway may use of the
// agent, and the gateway's creation.
#include "core/agent.h"
#include "core/profile_file.h"
#include "i18n/tnls.h"
#include "messaging/mail_gateway.h"
#include "platform/timer.h"

namespace norva {

// Adapter through which the gateway reaches the agent's log, texts, request sending and timers. It
// holds a reference to the agent, so it must not outlive the agent.
class Agent::MailLink : public MailHost {
 public:
  explicit MailLink(Agent& agent) : a_(agent) {}
  void writeLog(const std::string& tag, const std::string& text) override {
    a_.writeLog(tag, text);
  }
  void showStatus(const std::string& tag, const std::string& text) override {
    a_.log_.showStatus(tag, text);
  }
  std::string text(int number) override { return a_.text(number); }
  std::string fileText(int number) override {
    // Without a language object, file texts come back empty.
    return a_.nls_ ? a_.nls_->GetFileText(number) : std::string();
  }
  const LogCategories& logSwitches() const override { return a_.config_.log; }
  void sendUnfiled(const std::string& tag, const std::string& text, const std::uint8_t* payload,
                   int length) override {
    // The frame is sent without being filed under its sequence number, so an answer to it finds no
    // request and is dropped.
    a_.SendRequest(tag, text, payload, length);
  }
  std::unique_ptr<Timer> createTimer() override { return a_.env_.timers->createTimer(); }

 private:
  Agent& a_;
};

// A missing factory leaves Mail602 unchanged. The host is made once and reused on later calls, and
// the gateway is attached to it before reading its settings.
void Agent::createMailGateway(const ProfileFile& ini) {
  if (env_.createMailGateway) Mail602 = env_.createMailGateway();
  if (!mailHost_) mailHost_ = std::make_shared<MailLink>(*this);
  mail().Attach(*mailHost_);
  mail().ReadSettings(ini);
}

}  // namespace norva
