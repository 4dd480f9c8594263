// Composition root: reads the command line, picks desktop or service mode,
// builds the platform adapters and hands them to the agent.
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_ui.h"
#include "app/stderr_log_mirror.h"
#include "core/agent.h"
#include "core/cp1250.h"
#include "core/data_paths.h"
#include "core/version.h"
#include "link/port_settings.h"
#include "messaging/tmail602.h"
#include "platform/device_server_port.h"
#include "platform/posix/dl_library_loader.h"
#include "platform/posix/posix_accounting_file.h"
#include "platform/posix/syslog_system_log.h"
#include "platform/linux/data_directory.h"
#include "platform/linux/epoll_event_dispatcher.h"
#include "platform/linux/journal_stream.h"
#include "platform/linux/notify_socket_channel.h"
#include "platform/linux/systemctl_service_manager.h"
#include "platform/qt/qt_clock.h"
#include "platform/qt/qt_command_runner.h"
#include "platform/qt/qt_loop_poster.h"
#include "platform/qt/qt_serial_port.h"
#include "platform/qt/qt_stream_socket.h"
#include "platform/qt/qt_tcp_server.h"
#include "platform/qt/qt_timer.h"
#include "platform/qt/stop_signal_notifier.h"
#include "platform/routing_serial_port.h"
#include "service/service_entry.h"
#include "service/service_health.h"
#include "service/services.h"
#include "i18n/tnls.h"

#ifdef NORVA_GUI
#include <QApplication>

#include "ui/main_window.h"
#include "ui/service_dialog_binding.h"
#endif

namespace {

// How long a traffic log line may wait in service mode to share its write
// to the journal with later ones: a glance at `journalctl -f` cannot tell.
constexpr int kLogHoldMs = 50;

// A gateway for a thousand clients needs more descriptors than the usual
// soft limit of 1024; take what the hard limit allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  constexpr rlim_t kWanted = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kWanted) {
    limit.rlim_cur = std::min(kWanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool hasParameter(const std::vector<std::string>& args, std::initializer_list<const char*> names) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (const char* name : names) {
      if (args[i] == name) return true;
    }
  }
  return false;
}

void printHelp(const std::string& programPath, const std::string& dataDir) {
  std::printf(
      "Usage: %s [/hide | /service]\n"
      "       %s --help | --version\n\n"
      "Norva Agent runs beside a private telephone exchange (PBX) on a serial line.\n\n"
#ifdef NORVA_GUI
      "  (nothing)   start with the window\n"
      "  /hide       start hidden, with the tray icon only\n"
#else
      "  This build has no window: it runs only as a service.\n"
#endif
      "  /service    run as a systemd service (Type=notify): no window, the log on\n"
      "              standard error\n"
      "  --help      show this text\n"
      "  --version   show the version\n\n"
      "Configuration:  %s\n"
      "Data directory: %s\n",
      programPath.c_str(), programPath.c_str(), norva::configurationPathFor(programPath).c_str(),
      dataDir.c_str());
}

#ifdef NORVA_GUI
// A window needs a display; without one Qt would abort in its platform
// plug-in loader.
bool displayAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string programPath = norva::programFilePath();
  if (programPath.empty()) programPath = args.empty() ? "NAgent" : args[0];
  const auto dataFacts = norva::DataDirectory::ofThisProcess(programPath);
  const std::string dataDir = norva::DataDirectory::locate(dataFacts);

  // Answered before anything of Qt exists, so on any machine, display or not.
  if (hasParameter(args, {"--help", "-h"})) {
    printHelp(programPath, dataDir);
    return 0;
  }
  if (hasParameter(args, {"--version"})) {
    std::printf("Norva Agent %s (%s)\n", norva::Agent::versionText().c_str(),
                norva::projectVersion().c_str());
    return 0;
  }

  const bool serviceMode = norva::isServiceCommandLine(args);
#ifdef NORVA_GUI
  if (!serviceMode && !displayAvailable()) {
    std::fprintf(stderr,
                 "Norva Agent: no display to show the window on (DISPLAY and WAYLAND_DISPLAY "
                 "are not set).\nWithout a display it runs as a service: /service, started by "
                 "systemd (see --help).\n");
    return 1;
  }
#else
  if (!serviceMode) {
    std::fprintf(stderr,
                 "Norva Agent: this build has no window; it runs only as a service: /service, "
                 "started by systemd (see --help).\n");
    return 1;
  }
#endif
  if (serviceMode) {
    // Standard error carries the traffic log to the journal: what the loop
    // writes there goes out in one write when a turn ends with lines older
    // than kLogHoldMs (the mirror below flushes it), in the order written.
    std::setvbuf(stderr, nullptr, _IOFBF, 64 * 1024);
  }
  raiseDescriptorLimit();
  // The user's own data directory may not exist yet; a missing one shows
  // later as files that cannot be written.
  norva::DataDirectory::make(dataDir);
  const std::string dataDirText = norva::utf8ToCp1250(dataDir);

  std::unique_ptr<QCoreApplication> app;
#ifdef NORVA_GUI
  if (!serviceMode) {
    auto gui = std::make_unique<QApplication>(argc, argv);
    gui->setQuitOnLastWindowClosed(false);  // the tray keeps a hidden agent alive
    app = std::move(gui);
  }
#endif
  if (!app) {
    // The service has no window, so its loop can be the agent's own: a
    // readable descriptor reaches its handler sooner than on GLib's loop,
    // and idle clients cost nothing per turn (Qt's and GLib's loops go
    // through every descriptor on every turn).
    if (serviceMode) QCoreApplication::setEventDispatcher(new norva::EpollEventDispatcher);
    app = std::make_unique<QCoreApplication>(argc, argv);
  }

  norva::QtClock clock;
  norva::QtTimerFactory timers;
  norva::SyslogSystemLog systemLog;
  norva::QtSerialPort localPort;
  norva::QtStreamSocket deviceServerSocket;
  norva::DeviceServerPort deviceServerPort(deviceServerSocket, timers);
  // Under systemd the failure lines themselves reach the journal at priority
  // err; the agent's system-log copies of them then go at a lower one.
  const bool journal = serviceMode && norva::stderrIsJournal();
  norva::JournalCopySystemLog journalCopies;
  norva::PosixAccountingFile accountingFile;
  norva::QtTcpServer tcpServer;

  std::unique_ptr<norva::UiSink> ui;
  norva::HeadlessUi* headless = nullptr;
#ifdef NORVA_GUI
  norva::MainWindow* window = nullptr;
  if (!serviceMode) {
    auto w = std::make_unique<norva::MainWindow>();
    window = w.get();
    ui = std::move(w);
  }
#endif
  if (!ui) {
    auto h = std::make_unique<norva::HeadlessUi>([] { QCoreApplication::quit(); });
    headless = h.get();
    ui = std::move(h);
  }

  // Service control and the autostart entry, for the services dialog and the
  // start-up check.
  norva::Agent* agentPtr = nullptr;
  norva::QtCommandRunner commandRunner;
  norva::SystemctlServiceManager serviceManager(commandRunner);
  norva::XdgAutostart autostart(norva::XdgAutostart::defaultFolder());
  norva::Services::Env servicesEnv;
  servicesEnv.manager = &serviceManager;
  servicesEnv.autostart = &autostart;
  servicesEnv.programPath = programPath;
  servicesEnv.text = [&agentPtr](int number) {
    return agentPtr != nullptr && agentPtr->nls() != nullptr ? agentPtr->nls()->GetText(number)
                                                             : std::string();
  };
  servicesEnv.showInfo = [&ui](const std::string& caption, const std::string& text) {
    ui->showMessage(norva::MessageIcon::Information, norva::MessageButtons::Ok, caption, text,
                    nullptr);
  };
  norva::Services services(servicesEnv);
  norva::ServicesQuery serviceQuery(services);

  norva::AgentEnvironment env;
  env.programPath = programPath;
  env.args = args;
  env.dataDirectory = dataDirText;
  env.clock = &clock;
  env.timers = &timers;
  env.ui = ui.get();
  env.systemLog = journal ? static_cast<norva::SystemLog*>(&journalCopies) : &systemLog;
  env.serviceQuery = &serviceQuery;
  // The device name is looked up at each open, in the agent's configuration.
  norva::RoutingSerialPort serialPort(
      localPort, deviceServerPort, [&agentPtr, &dataDirText](const std::string& name) {
        return norva::resolveDevicePath(
            dataDirText, norva::port_settings::devicePathFor(name, agentPtr->config().devices));
      });
  env.serialPort = &serialPort;
  env.accountingFile = &accountingFile;
  env.tcpServer = &tcpServer;
  norva::DlLibraryLoader libraries(norva::directoryOf(programPath));
  env.createMailGateway = [&libraries, dataDirText] {
    return std::make_unique<norva::TMail602>(
        libraries.load("libagentz4.so"), dataDirText, [](const std::string& folder) {
          return norva::utf8ToCp1250(
              norva::DataDirectory::privateFolderProblem(norva::cp1250ToUtf8(folder)));
        });
  };
  norva::QtLoopPoster loop;
  env.libraries = &libraries;
  env.loop = &loop;

  norva::Agent agent(env);
  agentPtr = &agent;
  agent.ServiceMode = serviceMode;
  agent.ServiceElsewhere = !serviceMode && serviceQuery.serviceIsRunning();

  norva::StderrLogMirror mirror(stderr, journal);
  QObject mirrorContext;
  if (serviceMode) {
    mirror.holdLines(clock, timers, kLogHoldMs);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &mirrorContext, [&mirror] { mirror.turnEnded(); });
  }
  if (headless != nullptr) agent.log().addObserver(&mirror);
#ifdef NORVA_GUI
  if (window != nullptr) {
    window->attach(&agent);
    window->setServiceDialogActions(norva::bindServiceDialog(services));
  }
#endif

  if (serviceMode) {
    norva::NotifySocketChannel channel;
    norva::ServiceHealth health(
        channel, timers,
        [&] {
          return norva::ServiceHealth::Link{serialPort.isOpen(), agent.portRetrying(),
                                            agent.linkLost(), agent.portSettings()};
        },
        channel.watchdogUsec());
    std::unique_ptr<norva::StopSignalNotifier> stop;
    norva::ServiceRunner* runnerPtr = nullptr;
    norva::ServiceRunner::Hooks hooks;
    hooks.registerCtrlHandler = [&] {
      stop = std::make_unique<norva::StopSignalNotifier>(
          [&] { runnerPtr->ServiceCtrlHandler(norva::ServiceRunner::Stop); });
      return stop->ok();
    };
    hooks.createAgent = [&] { agent.FormCreate(); };
    hooks.runLoop = [&] {
      health.start();
      app->exec();
      health.stop();
    };
    // Nothing more about the link or the watchdog once the stop is reported.
    hooks.quitLoop = [&] {
      health.stop();
      QCoreApplication::quit();
    };
    hooks.tearDown = [&] { agent.FormDestroy(); };
    hooks.lastError = [] { return errno; };
    hooks.tellUser = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    norva::ServiceRunner runner(channel, systemLog, std::move(hooks));
    runnerPtr = &runner;
    const int rc = runner.RunAsService();
    agent.log().removeObserver(&mirror);
    return rc;
  }

  // A stop request only ends the loop; the tear-down runs on this thread after it.
  norva::StopSignalNotifier stop([] { QCoreApplication::quit(); });

  agent.FormCreate();
  const int rc = app->exec();
  agent.FormDestroy();
  agent.log().removeObserver(&mirror);
  return rc;
}
