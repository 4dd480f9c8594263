/*
 * Plain functions stand in for a mail-gateway library's entry points. Each one appends its name to
 * calls and reads or changes the one FakeMailLibrary that current points to. symbol hands out
 * their addresses by name. readList takes one scripted Scan and links Mailbox, MessageGroup and
 * MessageNode records made by build. readMailbox finds the Box again through a pointer that build
 * hid in the record. The confirm calls lower the outstanding counters, so a test can check that
 * every handed-out record came back.
 */
#include "support/fake_mail_library.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace norva::test {

using namespace agentz4;

FakeMailLibrary* FakeMailLibrary::current = nullptr;

namespace {

// Needs a live instance: the constructor sets current, and any entry point reached without one
// dereferences null.
FakeMailLibrary& lib() { return *FakeMailLibrary::current; }

// A list being linked through its records' Next fields. The records' pointer
// fields are unaligned, so they are only ever assigned, never referred to.
template <typename T>
struct Chain {
  T* first = nullptr;
  T* last = nullptr;
  void add(T* item) {
    // The first add sets both ends; later adds link the old last forward, so first stays the head
    // of the list.
    if (last == nullptr) {
      first = item;
    } else {
      last->Next = item;
    }
    last = item;
  }
};

void setDebugLevel(std::int32_t level) {
  lib().calls.push_back("SetDebugLevel");
  lib().debugLevel = level;
}
std::int32_t init(const char* config, const char* user, const char* work, const char* password) {
  lib().calls.push_back("InicializaceZ4Komunikace");
  lib().initArgs = {config, user, work, password};
  return lib().initResult;
}
std::int32_t quickTest() {
  lib().calls.push_back("RychlyTestZmenVeSchrankach");
  // Peeks without consuming, so the next list read still gets this same scan; with no scans it
  // reports 0.
  return lib().scans.empty() ? 0 : lib().scans.front().quickTest;
}
std::int32_t readList(Mailbox** list, Request* request) {
  lib().calls.push_back("NactiZmenyVeSchrankach");
  lib().modes.push_back(request->Mode);
  *list = nullptr;
  // No scripted scans: the list stays null and success is returned, which reads as no changes.
  if (lib().scans.empty()) return 0;
  const FakeMailLibrary::Scan scan = lib().scans.front();
  lib().scans.pop_front();
  // A failing scan is used up, but no records are built and outstandingLists stays unchanged.
  if (scan.error != 0) return scan.error;
  Chain<Mailbox> boxes;
  for (const auto& box : scan.boxes) boxes.add(lib().build(box, false));
  *list = boxes.first;
  // One count per list rather than per box, matching confirmList's single decrement.
  ++lib().outstandingLists;
  return 0;
}
std::int32_t readMailbox(Mailbox** mailbox, Request* request, Mailbox* record) {
  lib().calls.push_back("NactiZmenyVeSchrance");
  lib().modes.push_back(request->Mode);
  if (*mailbox != record) return 99;  // the relay must hand the record it has
  const FakeMailLibrary::Box* box = nullptr;
  // The pointer is copied out of the record's bytes, because the field is unaligned and is never
  // read in place.
  std::memcpy(&box, record->reserved121, sizeof box);
  // A scripted failure hands back null and leaves outstandingWhole unchanged.
  if (box->wholeResult != 0) {
    *mailbox = nullptr;
    return box->wholeResult;
  }
  *mailbox = lib().build(*box, true);
  ++lib().outstandingWhole;
  return 0;
}
std::int32_t confirmMailbox(Mailbox** mailbox) {
  lib().calls.push_back("PotvrdPreneseniZmenVeSchrance");
  // Only records built whole are marked 'W', so a list record passed here is nulled without
  // lowering any count.
  if (*mailbox != nullptr && (*mailbox)->reserved0[0] == 'W') --lib().outstandingWhole;
  *mailbox = nullptr;
  return 0;
}
void confirmList(Mailbox** list) {
  lib().calls.push_back("PotvrdPreneseniZmenVeSchrankach");
  if (*list != nullptr) --lib().outstandingLists;
  *list = nullptr;
}
std::int32_t send(const char* recipient, char type, const char* subject, const char* text,
                  std::uint8_t flag) {
  lib().calls.push_back("PosliStavovouZpravu");
  lib().sent.push_back({recipient, type, subject, text, flag});
  return lib().sendResult;
}
std::int32_t takeReport(char* text, std::int32_t size) {
  if (lib().reports.empty()) return kReportNone;
  const auto [kind, report] = lib().reports.front();
  lib().reports.pop_front();
  // Copies at most size-1 characters and always terminates the text.
  std::snprintf(text, static_cast<std::size_t>(size), "%s", report.c_str());
  return kind;
}
void stop() { lib().calls.push_back("ZastavAkci"); }
void deinit() { lib().calls.push_back("DeInicializaceZ4Komunikace"); }

template <typename Fn>
void* address(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

}  // namespace

FakeMailLibrary::FakeMailLibrary() { current = this; }
FakeMailLibrary::~FakeMailLibrary() {
  if (current == this) current = nullptr;
}

void* FakeMailLibrary::symbol(const std::string& name) {
  if (missing.count(name) != 0) return nullptr;
  // Built once and shared by every instance; missing is checked before it, per instance.
  static const std::map<std::string, void*> table = {
      {"SetDebugLevel", address(&setDebugLevel)},
      {"InicializaceZ4Komunikace", address(&init)},
      {"RychlyTestZmenVeSchrankach", address(&quickTest)},
      {"NactiZmenyVeSchrankach", address(&readList)},
      {"NactiZmenyVeSchrance", address(&readMailbox)},
      {"PotvrdPreneseniZmenVeSchrance", address(&confirmMailbox)},
      {"PotvrdPreneseniZmenVeSchrankach", address(&confirmList)},
      {"PosliStavovouZpravu", address(&send)},
      {"ZastavAkci", address(&stop)},
      {"DeInicializaceZ4Komunikace", address(&deinit)},
      {"PrevezmiHlaseni", address(&takeReport)},
  };
  const auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

Mailbox* FakeMailLibrary::build(const Box& box, bool whole) {
  auto m = std::make_unique<Mailbox>();
  // Zero-filling leaves Next and every field that is not set below as null or zero.
  std::memset(m.get(), 0, sizeof(Mailbox));
  m->reserved0[0] = whole ? 'W' : 'L';
  std::strncpy(m->Name, box.name.c_str(), sizeof m->Name - 1);
  std::strncpy(m->Number, box.number.c_str(), sizeof m->Number - 1);
  m->Code = whole ? 0 : box.code;
  // The record remembers which box it came from, in bytes the library owns.
  delivered_.push_back(box);
  const Box* origin = &delivered_.back();
  std::memcpy(m->reserved121, &origin, sizeof origin);
  Chain<MessageGroup> groups;
  for (const Group& g : whole ? box.whole : box.groups) {
    auto group = std::make_unique<MessageGroup>();
    std::memset(group.get(), 0, sizeof(MessageGroup));
    group->Type = g.type;
    group->Count = g.count;
    Chain<MessageNode> nodes;
    for (const Node& n : g.nodes) {
      auto node = std::make_unique<MessageNode>();
      std::memset(node.get(), 0, sizeof(MessageNode));
      node->Id = n.id;
      // A node marked gone gets flag 4; every other node gets 0.
      node->Flags = n.gone ? 4 : 0;
      nodes.add(node.get());
      // The records stay owned here until the fake is destroyed; confirming only nulls the
      // caller's pointer.
      nodes_.push_back(std::move(node));
    }
    group->FirstNode = nodes.first;
    groups.add(group.get());
    groups_.push_back(std::move(group));
  }
  m->FirstGroup = groups.first;
  boxes_.push_back(std::move(m));
  return boxes_.back().get();
}

}  // namespace norva::test
