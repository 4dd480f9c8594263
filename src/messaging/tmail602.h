#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "messaging/agentz4_records.h"
#include "messaging/mail_gateway.h"

namespace norva {

class LoadedLibrary;

// The agent's one object over the mail-gateway library: it resolves the
// library's ten calls, keeps the settings of sections M602 and Trapy, and
// makes every call into the library. Nothing reaches the library while
// `Usable` is clear. A library that also offers its reports has them
// collected into the agent's log every second.
class TMail602 : public MailGateway {
 public:
  static constexpr std::size_t kTextMax = 100;
  static constexpr std::size_t kPasswordMax = 20;

  // Why a folder must not hold the library's files (empty when it may).
  using FolderCheck = std::function<std::string(const std::string& folder)>;

  // `library` may be null (not found). `dataDir` is the agent's data
  // directory: the default work directory, and where relative paths of the
  // settings point. `checkFolder` vets the work directory before the
  // library gets it; none vets nothing.
  TMail602(std::unique_ptr<LoadedLibrary> library, std::string dataDir,
           FolderCheck checkFolder = {});
  ~TMail602() override;

  void Attach(MailHost& host) override { host_ = &host; }
  bool Usable() const override { return Usable_; }
  void ReadSettings(const ProfileFile& file) override;
  bool WriteMailSettings(ProfileFile& file) const;
  bool WriteTrapSettings(ProfileFile& file) const;
  void Initialize() override;
  std::string failureReason() const override { return failureReason_; }
  void StopAction() override;
  void Deinitialize() override;
  bool ScanMailboxes(TData& data) override;
  void CountAfresh() override { FullReadPending = true; }
  int SendMessage(const std::string& recipient, char addressType, const std::string& subject,
                  const std::string& text, std::uint8_t flag) override;
  void SendTrap(int kind) override;
  // Writes every report the library has for the log: failures as error
  // lines, their end as "-OK-" lines, notes as "Mail" lines.
  void TakeReports();
  static constexpr int kReportPeriodMs = 1000;

  // Settings, edited directly by the settings dialogs.
  std::string ConfigPath;
  std::string UserName;
  std::string Password;
  std::string WorkDir;
  std::string TrapRecipient;
  char TrapAddressType = 0;  // 0: none
  std::string TrapSubject;
  std::string TrapTextOn;
  std::string TrapTextOff;
  std::int32_t DebugLevel = 0;

  bool FullReadPending = false;
  // Every counted message's id with its type letter.
  const std::unordered_map<std::int32_t, char>& messageTypes() const { return MessageTypes; }

 private:
  void log(const std::string& tag, const std::string& text);
  bool extent() const;
  void countMailbox(TData& data, agentz4::Mailbox* m, agentz4::Request& block, int mode,
                    const std::string& text300, const std::string& text301);

  std::unique_ptr<LoadedLibrary> LibraryHandle;
  agentz4::RychlyTestZmenVeSchrankachFn RychlyTestZmenVeSchrankach = nullptr;
  agentz4::NactiZmenyVeSchranceFn NactiZmenyVeSchrance = nullptr;
  agentz4::PotvrdPreneseniZmenVeSchranceFn PotvrdPreneseniZmenVeSchrance = nullptr;
  agentz4::NactiZmenyVeSchrankachFn NactiZmenyVeSchrankach = nullptr;
  agentz4::PotvrdPreneseniZmenVeSchrankachFn PotvrdPreneseniZmenVeSchrankach = nullptr;
  agentz4::PosliStavovouZpravuFn PosliStavovouZpravu = nullptr;
  agentz4::InicializaceZ4KomunikaceFn InicializaceZ4Komunikace = nullptr;
  agentz4::DeInicializaceZ4KomunikaceFn DeInicializaceZ4Komunikace = nullptr;
  agentz4::SetDebugLevelFn SetDebugLevel = nullptr;
  agentz4::ZastavAkciFn ZastavAkci = nullptr;
  agentz4::PrevezmiHlaseniFn PrevezmiHlaseni = nullptr;  // optional
  std::unique_ptr<Timer> ReportTimer;

  std::unordered_map<std::int32_t, char> MessageTypes;
  bool Usable_ = false;
  std::string dataDir_;
  FolderCheck checkFolder_;
  std::string failureReason_;
  MailHost* host_ = nullptr;
};

// A hexadecimal number ("10" is 16); anything else gives 0.
std::int32_t parseDebugLevel(const std::string& text);

}  // namespace norva
