#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norva {

// Runs a program without waiting for it: its end comes back later as an
// event on the agent's loop, never from inside run().
class CommandRunner {
 public:
  struct Result {
    int status = -1;  // the exit status; -1 when it could not run or was killed
    std::string out;
    std::string err;
  };

  virtual ~CommandRunner() = default;
  // argv[0] is the program, looked up on PATH unless it holds a '/'.
  virtual void run(const std::vector<std::string>& argv,
                   std::function<void(const Result&)> done) = 0;
};

}  // namespace norva
