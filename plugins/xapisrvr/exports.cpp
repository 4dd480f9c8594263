// The library's entry points, as the agent looks them up. The agent calls
// them all from its one thread; the server does its work on its own.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

// First, so that the entry points' declarations are the exported ones.
#pragma GCC visibility push(default)
#include "xapi/xapi_records.h"
#pragma GCC visibility pop

#include "core/cp1250.h"
#include "cti_server.h"

namespace {

std::unique_ptr<xapisrvr::CtiServer> gServer;
// What went wrong at the start, for the agent's log (XAPI_TakeError).
std::deque<std::string> gComplaints;

void complain(const std::string& text) { gComplaints.push_back("XAPISrvr: " + text); }

// The settings file beside this library, wherever the program's folder lies.
std::string settingsPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&XAPI_Init), &info) == 0 || info.dli_fname == nullptr) {
    return "XAPISrvr.INI";
  }
  const std::string self = info.dli_fname;
  const std::size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "XAPISrvr.INI";
}

}  // namespace

void XAPI_Init(void* window, unsigned int message) {
  const auto* w = static_cast<const XapiWindow*>(window);
  if (w == nullptr || w->post == nullptr || gServer) return;
  std::vector<std::string> problems;
  const std::string path = settingsPath();
  xapisrvr::CtiSettings settings = xapisrvr::readCtiSettings(path, &problems);
  for (const std::string& key : problems) {
    complain(path + ": bad value of " + key + ", default used");
  }
  auto server = std::make_unique<xapisrvr::CtiServer>(settings);
  const XapiWindow door = *w;
  std::string error;
  if (!server->start([door, message](std::intptr_t lParam) { door.post(door.context, message, lParam); },
                     &error)) {
    complain(error);
    return;
  }
  std::fprintf(stderr, "XAPISrvr: CTI clients on %s\n",
               xapisrvr::hostPort(settings.listen, server->port()).c_str());
  gServer = std::move(server);
}

void XAPI_DeInit() { gServer.reset(); }

void XAPI_PutLines(int count, char* lines) {
  if (gServer && lines != nullptr) gServer->putLines(count, lines);
}

void XAPI_PutInfo(TInfo* info) {
  if (gServer && info != nullptr) gServer->putInfo(info->bytes);
}

void XAPI_PutStates(int count, TStavLinek* states) {
  if (gServer && states != nullptr) gServer->putStates(count, states->bytes);
}

void XAPI_PutCLIP(int line, char* number) {
  if (gServer && number != nullptr) gServer->putClip(line, number);
}

void XAPI_PutFront(int lineOffset, TFront* front) {
  if (!gServer || front == nullptr) return;
  const int length = front->length < 0 ? 0 : std::min<int>(front->length, sizeof front->data);
  gServer->putFront(lineOffset, front->data, length);
}

void XAPI_GetCommand(int lParam, TStates* command) {
  if (command == nullptr) return;
  if (gServer) {
    gServer->takeCommand(lParam, command);
  } else {
    *command = TStates{};
    command->code = 255;
  }
}

void XAPI_PutAccLine(char* text) {
  if (gServer && text != nullptr) gServer->putAccLine(text);
}

void XAPI_PutResult(int lParam, int outcome) {
  if (gServer) gServer->putResult(lParam, outcome);
}

void XAPI_PutLink(int up) {
  if (gServer) gServer->putLink(up != 0);
}

int XAPI_TakeError(char* text, int size) {
  if (gComplaints.empty() || text == nullptr || size <= 0) return 0;
  // The agent's texts are Windows-1250; a path may not be.
  const std::string complaint = norva::utf8ToCp1250(gComplaints.front());
  gComplaints.pop_front();
  const std::size_t n = std::min(complaint.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(text, complaint.data(), n);
  text[n] = '\0';
  return static_cast<int>(n);
}
