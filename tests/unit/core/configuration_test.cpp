/*
 * Checks how the settings file becomes a Configuration and how the narrow writers change it. Each
 * reading test writes an INI text into a temporary folder, reads it back, and compares fields.
 * Three cases are covered: every default when the file is absent, every key overridden, and the
 * defaults again when a value fails to parse or falls out of range. The writing tests call
 * writeLogSettings, writePortSetting, writeLanguageSetting and writeAccountingSettings, then
 * compare the file's bytes or read it back through readPath.
 */
#include "core/configuration.h"

#include <gtest/gtest.h>

#include "core/profile_file.h"
#include "link/port_settings.h"
#include "support/temp_dir.h"

namespace norva {
namespace {

using test::TempDir;

// Both calls read the one ProfileFile f: lang is filled by readLanguage alone, and
// readConfiguration fills the remaining fields into c.
Configuration readPath(const std::string& path) {
  const ProfileFile f(path);
  Configuration c;
  c.lang = readLanguage(f);
  readConfiguration(f, c);
  return c;
}

// With create false nothing is written, so readPath gets a path with no file behind it, which
// NoFileGivesEveryDefault relies on.
Configuration readFrom(const std::string& content, bool create = true) {
  TempDir dir;
  if (create) dir.write("NAgent.INI", content);
  return readPath(dir.file("NAgent.INI"));
}

// These are the fallbacks used for every absent key, so a default changed in the reader has to be
// changed here as well.
TEST(Configuration, NoFileGivesEveryDefault) {
  const Configuration c = readFrom("", false);
  EXPECT_EQ(c.lang, "Eng");
  EXPECT_EQ(c.port, "COM2:19200,N,8,1");
  EXPECT_EQ(c.ipPort, 1234);
  EXPECT_EQ(c.timers.interval, 100);
  EXPECT_EQ(c.timers.anInterval, 600);
  EXPECT_EQ(c.timers.trapInterval, 5000);
  EXPECT_EQ(c.timers.msgInterval, 11000);
  EXPECT_EQ(c.timers.urInterval, 1000);
  EXPECT_EQ(c.timers.swInterval, 600);
  EXPECT_EQ(c.anTimeOut, 10);
  EXPECT_EQ(c.swTimeOut, 10);
  EXPECT_EQ(c.urIntervalBezDat, 3000);
  EXPECT_EQ(c.maxTick, 9);
  EXPECT_EQ(c.maxError, 6);
  EXPECT_EQ(c.maxErrorTick, 600);
  EXPECT_EQ(c.maxCache, 110);
  EXPECT_TRUE(c.readUct);
  EXPECT_FALSE(c.sendUct);
  EXPECT_EQ(c.uctFile, "DATA.NEW");
  EXPECT_FALSE(c.xapi);
  EXPECT_TRUE(c.log.comIn);
  EXPECT_TRUE(c.log.comPureIn);
  EXPECT_TRUE(c.log.tcpIpIn);
  EXPECT_FALSE(c.log.comOut || c.log.comLocOut || c.log.tcpIpOut || c.log.extent);
  EXPECT_TRUE(c.prefixes.empty());
  // Concatenating the three strings checks in one comparison that all of them are empty.
  EXPECT_EQ(c.ipListen + c.allow + c.readOnly, "");
  EXPECT_EQ(c.maxClients, 0);
}

// The stable names of USB adapters hold ':' of their own; through [Devices]
// they reach the port whole, as Port itself splits its device name at ':'.
TEST(Configuration, DevicePathsWithColonsArriveWhole) {
  const std::string byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
  const Configuration c =
      readFrom("[Set]\nPort=COM7:19200,N,8,1\n[Devices]\nCOM7=" + byPath + "\n");
  // deviceNameOf takes COM7 out of the port text, devicePathFor looks it up in the [Devices]
  // entries, and the whole by-path string, colons included, must come back.
  EXPECT_EQ(port_settings::devicePathFor(port_settings::deviceNameOf(c.port), c.devices), byPath);
}

TEST(Configuration, EveryKeyOverridden) {
  const Configuration c = readFrom(
      "[Set]\nLang=De\nPort=COM1:57600,E,7,2\nIPPort=4321\nMaxCache=0\nReadUct=0\nSendUct=1\n"
      "UctFile=/var/lib/norva/calls.txt\nXAPI=1\nIPListen=127.0.0.1, ::1\n"
      "[Log]\nCom_In=0\nCom_PureIn=0\nCom_Out=1\nCom_LocOut=1\nTCP/IP_In=0\nTCP/IP_Out=1\nExtent=1\n"
      "[Timer]\nInterval=200\nANInterval=601\nANTimeOut=11\nTrapInterval=5001\nMSGInterval=11001\n"
      "URInterval=1001\nURIntervalBezDat=3001\nSWInterval=602\nSWTimeOut=12\nMaxTick=8\n"
      "MaxError=5\nMaxErrorTick=599\n"
      "[Prefix]\n0=9\n0=8\n"
      "[Access]\nAllow=10.0.0.0/8, ::1\nReadOnly=10.9.0.0/16\nMaxClients=20\n");
  EXPECT_EQ(c.lang, "De");
  EXPECT_EQ(c.port, "COM1:57600,E,7,2");
  EXPECT_EQ(c.ipPort, 4321);
  EXPECT_EQ(c.maxCache, 0);
  EXPECT_FALSE(c.readUct);
  EXPECT_TRUE(c.sendUct);
  EXPECT_EQ(c.uctFile, "/var/lib/norva/calls.txt");
  EXPECT_TRUE(c.xapi);
  EXPECT_FALSE(c.log.comIn || c.log.comPureIn || c.log.tcpIpIn);
  EXPECT_TRUE(c.log.comOut && c.log.comLocOut && c.log.tcpIpOut && c.log.extent);
  EXPECT_EQ(c.timers.interval, 200);
  EXPECT_EQ(c.timers.anInterval, 601);
  EXPECT_EQ(c.anTimeOut, 11);
  EXPECT_EQ(c.timers.trapInterval, 5001);
  EXPECT_EQ(c.timers.msgInterval, 11001);
  EXPECT_EQ(c.timers.urInterval, 1001);
  EXPECT_EQ(c.urIntervalBezDat, 3001);
  EXPECT_EQ(c.timers.swInterval, 602);
  EXPECT_EQ(c.swTimeOut, 12);
  EXPECT_EQ(c.maxTick, 8);
  EXPECT_EQ(c.maxError, 5);
  EXPECT_EQ(c.maxErrorTick, 599);
  // Unlike ordinary keys, where the first duplicate wins, [Prefix] keeps every line as a whole
  // key=value text in file order, so both 0= lines survive.
  EXPECT_EQ(c.prefixes, (std::vector<std::string>{"0=9", "0=8"}));
  // The address lists are kept as written, including the space after each comma.
  EXPECT_EQ(c.ipListen, "127.0.0.1, ::1");
  EXPECT_EQ(c.allow, "10.0.0.0/8, ::1");
  EXPECT_EQ(c.readOnly, "10.9.0.0/16");
  EXPECT_EQ(c.maxClients, 20);
}

// A bad value falls back to the key's default rather than being clamped. 70000 is no port number,
// 1e3 and abc do not parse, 99999999999 overflows int, and maybe, off and an empty value are not
// integers, so the flags keep their defaults.
TEST(Configuration, UnusableValuesGiveTheDefault) {
  const Configuration c = readFrom(
      "[Set]\nIPPort=70000\nMaxCache=-1\nReadUct=maybe\nXAPI=\n"
      "[Log]\nCom_In=off\n"
      "[Timer]\nInterval=0\nANInterval=-5\nMaxTick=0\nMaxError=abc\nMaxErrorTick=-1\n"
      "SWTimeOut=99999999999\nURInterval=1e3\n[Access]\nMaxClients=-1\n");
  EXPECT_EQ(c.ipPort, 1234);
  // MaxCache=0 was accepted in EveryKeyOverridden, so for it only negatives fall back, whereas
  // Interval=0 and MaxTick=0 already give the default.
  EXPECT_EQ(c.maxCache, 110);
  EXPECT_TRUE(c.readUct);
  EXPECT_FALSE(c.xapi);
  EXPECT_TRUE(c.log.comIn);
  EXPECT_EQ(c.timers.interval, 100);
  EXPECT_EQ(c.timers.anInterval, 600);
  EXPECT_EQ(c.maxTick, 9);
  EXPECT_EQ(c.maxError, 6);
  EXPECT_EQ(c.maxErrorTick, 600);
  EXPECT_EQ(c.swTimeOut, 10);
  EXPECT_EQ(c.timers.urInterval, 1000);
  EXPECT_EQ(c.maxClients, 0);
}

// Com_In is changed where it stands. The five keys that are missing are added after the last key
// of [Log], ahead of the comment line. Extent, the comment and [Set] keep their bytes.
TEST(Configuration, LogDialogWritesSixKeysAndLeavesExtent) {
  TempDir dir;
  dir.write("NAgent.INI", "[Log]\nExtent=1\nCom_In=1\n; keep me\n[Set]\nPort=COM4:9600,N,8,1\n");
  // A default LogCategories has Com_PureIn and TCP/IP_In on and Com_LocOut and TCP/IP_Out off,
  // which is why these are written as 1, 1, 0 and 0 below.
  LogCategories log;
  log.comIn = false;
  log.comOut = true;
  log.extent = false;  // not written
  ASSERT_TRUE(writeLogSettings(dir.file("NAgent.INI"), log));
  EXPECT_EQ(dir.read("NAgent.INI"),
            "[Log]\nExtent=1\nCom_In=0\nCom_PureIn=1\nCom_Out=1\nCom_LocOut=0\nTCP/IP_In=1\n"
            "TCP/IP_Out=0\n; keep me\n[Set]\nPort=COM4:9600,N,8,1\n");
}

// No file exists at first; the first writer creates it and the later ones add their keys, so one
// read sees all four writes. Here false and true map to readUct and sendUct.
TEST(Configuration, OtherWriters) {
  TempDir dir;
  const std::string ini = dir.file("NAgent.INI");
  ASSERT_TRUE(writePortSetting(ini, "COM1:9600,N,8,1"));
  ASSERT_TRUE(writeLanguageSetting(ini, "De"));
  ASSERT_TRUE(writeAccountingSettings(ini, false, true, "calls.txt"));
  const Configuration c = readPath(ini);
  EXPECT_EQ(c.port, "COM1:9600,N,8,1");
  EXPECT_EQ(c.lang, "De");
  EXPECT_FALSE(c.readUct);
  EXPECT_TRUE(c.sendUct);
  EXPECT_EQ(c.uctFile, "calls.txt");
}

}  // namespace
}  // namespace norva
