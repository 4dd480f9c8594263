#include "platform/qt/qt_command_runner.h"

#include <QProcess>
#include <algorithm>

namespace norva {

QtCommandRunner::~QtCommandRunner() {
  for (QProcess* p : running_) {
    p->disconnect();
    delete p;  // kills it and reaps it
  }
}

bool QtCommandRunner::forget(QProcess* process) {
  const auto at = std::find(running_.begin(), running_.end(), process);
  if (at == running_.end()) return false;
  running_.erase(at);
  return true;
}

void QtCommandRunner::run(const std::vector<std::string>& argv,
                          std::function<void(const Result&)> done) {
  auto* p = new QProcess;
  running_.push_back(p);
  const auto finish = [this, p, done](int status) {
    // A process that failed after it ended reports twice; the first counts.
    if (!forget(p)) return;
    Result r;
    r.status = status;
    r.out = p->readAllStandardOutput().toStdString();
    r.err = p->readAllStandardError().toStdString();
    if (status < 0 && r.err.empty()) r.err = p->errorString().toStdString();
    p->deleteLater();
    if (done) done(r);
  };
  QObject::connect(p, &QProcess::finished, p, [finish](int code, QProcess::ExitStatus how) {
    finish(how == QProcess::NormalExit ? code : -1);
  });
  // Queued: a program that cannot start is said from the loop, not from start().
  QObject::connect(
      p, &QProcess::errorOccurred, p,
      [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) finish(-1);
      },
      Qt::QueuedConnection);
  QStringList args;
  for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  p->setStandardInputFile(QProcess::nullDevice());
  p->start(argv.empty() ? QString() : QString::fromStdString(argv[0]), args);
}

}  // namespace norva
