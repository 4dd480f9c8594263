#pragma once

#include <vector>

#include "platform/command_runner.h"

class QProcess;

namespace norva {

// Programs run through QProcess on the Qt loop, standard input empty.
class QtCommandRunner : public CommandRunner {
 public:
  QtCommandRunner() = default;
  // Ends what still runs, without calling back.
  ~QtCommandRunner() override;
  QtCommandRunner(const QtCommandRunner&) = delete;
  QtCommandRunner& operator=(const QtCommandRunner&) = delete;

  void run(const std::vector<std::string>& argv, std::function<void(const Result&)> done) override;

 private:
  bool forget(QProcess* process);

  std::vector<QProcess*> running_;
};

}  // namespace norva
