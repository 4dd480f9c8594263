/*
 * Reads the agent's settings from an INI-style profile into a Configuration and writes back the
 * few keys the operator can change. Every key falls back to the value of a default-constructed
 * Configuration. Numeric keys are also range-checked, and an out-of-range value yields the default
 * rather than being clamped to the nearest bound. The write helpers each open the file by its path
 * and report whether all of their keys were written.
 */
#include "core/configuration.h"

#include "core/profile_file.h"

namespace norva {

namespace {

// An integer key whose value must lie in [low, high]; anything else is its default.
int readRanged(const ProfileFile& file, const char* section, const char* key, int fallback,
               int low, int high) {
  // A missing key reads as the fallback, and a present value outside the range is also replaced by
  // it: Interval=0 against the range 1 to kMaxPeriodMs gives the default interval, not 1.
  const int value = file.readInteger(section, key, fallback);
  return (value < low || value > high) ? fallback : value;
}

// One day in milliseconds, the longest period any timer accepts.
constexpr int kMaxPeriodMs = 24 * 3600 * 1000;
constexpr int kMaxTicks = 1000000;
// One day in seconds, for the time-outs that are counted in seconds rather than milliseconds.
constexpr int kMaxSeconds = 24 * 3600;
constexpr int kMaxCacheEntries = 100000;
constexpr int kMaxClients = 1000000;

}  // namespace

std::string readLanguage(const ProfileFile& file) { return file.readString("Set", "Lang", "Eng"); }

void readConfiguration(const ProfileFile& file, Configuration& c) {
  // Every fallback comes from this default-constructed value, so a missing or rejected key keeps
  // the built-in setting.
  const Configuration d;
  c.port = file.readString("Set", "Port", d.port);
  c.ipPort = readRanged(file, "Set", "IPPort", d.ipPort, 1, 65535);
  c.ipListen = file.readString("Set", "IPListen", d.ipListen);
  c.allow = file.readString("Access", "Allow", d.allow);
  c.readOnly = file.readString("Access", "ReadOnly", d.readOnly);
  c.maxClients = readRanged(file, "Access", "MaxClients", d.maxClients, 0, kMaxClients);

  LogCategories& log = c.log;
  log.comIn = file.readBool("Log", "Com_In", d.log.comIn);
  log.comPureIn = file.readBool("Log", "Com_PureIn", d.log.comPureIn);
  log.comOut = file.readBool("Log", "Com_Out", d.log.comOut);
  log.comLocOut = file.readBool("Log", "Com_LocOut", d.log.comLocOut);
  log.tcpIpIn = file.readBool("Log", "TCP/IP_In", d.log.tcpIpIn);
  log.tcpIpOut = file.readBool("Log", "TCP/IP_Out", d.log.tcpIpOut);
  log.extent = file.readBool("Log", "Extent", d.log.extent);

  TimerPeriods& t = c.timers;
  t.interval = readRanged(file, "Timer", "Interval", d.timers.interval, 1, kMaxPeriodMs);
  t.anInterval = readRanged(file, "Timer", "ANInterval", d.timers.anInterval, 1, kMaxPeriodMs);
  // Time-outs may be 0 while periods must be at least 1; the checks that use them multiply the
  // seconds by 1000 in 64 bits.
  c.anTimeOut = readRanged(file, "Timer", "ANTimeOut", d.anTimeOut, 0, kMaxSeconds);
  t.trapInterval = readRanged(file, "Timer", "TrapInterval", d.timers.trapInterval, 1, kMaxPeriodMs);
  t.msgInterval = readRanged(file, "Timer", "MSGInterval", d.timers.msgInterval, 1, kMaxPeriodMs);
  t.urInterval = readRanged(file, "Timer", "URInterval", d.timers.urInterval, 1, kMaxPeriodMs);
  c.urIntervalBezDat =
      readRanged(file, "Timer", "URIntervalBezDat", d.urIntervalBezDat, 1, kMaxPeriodMs);
  t.swInterval = readRanged(file, "Timer", "SWInterval", d.timers.swInterval, 1, kMaxPeriodMs);
  c.swTimeOut = readRanged(file, "Timer", "SWTimeOut", d.swTimeOut, 0, kMaxSeconds);
  // The poll cycle counts ticks up to MaxTick and errors up to MaxError, so both start at 1.
  c.maxTick = readRanged(file, "Timer", "MaxTick", d.maxTick, 1, kMaxTicks);
  c.maxError = readRanged(file, "Timer", "MaxError", d.maxError, 1, kMaxTicks);
  // MaxErrorTick may be 0, and then the link-down pause ends on its first tick, since the first
  // increment already reaches it.
  c.maxErrorTick = readRanged(file, "Timer", "MaxErrorTick", d.maxErrorTick, 0, kMaxTicks);

  // With MaxCache 0, no answer is offered to the cache.
  c.maxCache = readRanged(file, "Set", "MaxCache", d.maxCache, 0, kMaxCacheEntries);
  c.readUct = file.readBool("Set", "ReadUct", d.readUct);
  c.sendUct = file.readBool("Set", "SendUct", d.sendUct);
  c.uctFile = file.readString("Set", "UctFile", d.uctFile);
  c.xapi = file.readBool("Set", "XAPI", d.xapi);
  // Prefix keeps the section's whole lines, while Devices keeps only the values.
  c.prefixes = file.sectionLines("Prefix");
  c.devices = file.sectionValues("Devices");
}

bool writePortSetting(const std::string& iniPath, const std::string& port) {
  return ProfileFile(iniPath).writeString("Set", "Port", port);
}

bool writeLanguageSetting(const std::string& iniPath, const std::string& lang) {
  return ProfileFile(iniPath).writeString("Set", "Lang", lang);
}

bool writeLogSettings(const std::string& iniPath, const LogCategories& log) {
  ProfileFile file(iniPath);
  // Extent is not among the dialog's switches and stays as the file has it.
  bool ok = file.writeBool("Log", "Com_In", log.comIn);
  // Each write runs even after an earlier one failed, and ok ends false if any of them failed.
  ok = file.writeBool("Log", "Com_PureIn", log.comPureIn) && ok;
  ok = file.writeBool("Log", "Com_Out", log.comOut) && ok;
  ok = file.writeBool("Log", "Com_LocOut", log.comLocOut) && ok;
  ok = file.writeBool("Log", "TCP/IP_In", log.tcpIpIn) && ok;
  ok = file.writeBool("Log", "TCP/IP_Out", log.tcpIpOut) && ok;
  return ok;
}

bool writeAccountingSettings(const std::string& iniPath, bool readUct, bool sendUct,
                             const std::string& uctFile) {
  ProfileFile file(iniPath);
  bool ok = file.writeBool("Set", "ReadUct", readUct);
  ok = file.writeBool("Set", "SendUct", sendUct) && ok;
  ok = file.writeString("Set", "UctFile", uctFile) && ok;
  return ok;
}

}  // namespace norva
