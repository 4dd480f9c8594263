/*
 * Keeps accounting files as strings in a map keyed by path. Every append adds to attempts; while
 * failNext is positive, the append decrements it and fails without storing anything. Otherwise the
 * record and a CRLF are added to that path's text.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "data/accounting_file.h"

namespace norva::test {

// Accounting files in memory; a store can be made to fail.
class MemoryAccountingFile : public AccountingFile {
 public:
  bool appendRecord(const std::string& path, const std::string& bytes) override {
    ++attempts;
    if (failNext > 0) {
      --failNext;
      return false;
    }
    files[path] += bytes + "\r\n";
    return true;
  }
  // For "a\r\nb\r\n" the final CRLF is dropped and the text after the last LF, "b", is returned;
  // an unknown path gives an empty string.
  std::string lastRecord(const std::string& path) override {
    const auto it = files.find(path);
    if (it == files.end()) return {};
    std::string f = it->second;
    if (f.size() >= 2 && f.compare(f.size() - 2, 2, "\r\n") == 0) f.resize(f.size() - 2);
    const std::size_t lineBreak = f.rfind('\n');
    return lineBreak == std::string::npos ? f : f.substr(lineBreak + 1);
  }
  int failNext = 0;
  int attempts = 0;
  std::map<std::string, std::string> files;
};

}  // namespace norva::test
