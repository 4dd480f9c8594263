/*
 * The server and its connections share state. Each connection holds its server, and the server
 * keeps every connection ever made in all_ but only the live ones in open_. Client writes, client
 * disconnects and the agent's abort all pass through the server, so the events object hears of
 * reads and disconnects. Nothing is reported until setEvents has been given an events object.
 */
#include "support/fake_tcp_server.h"

#include <algorithm>
#include <stdexcept>

namespace norva::test {

int FakeConnection::read(std::uint8_t* buffer, int count) {
  // Asking for more than is queued returns only what is there, and 0 when nothing is queued.
  const int n = std::min(count, bytesAvailable());
  std::copy_n(inbound_.begin(), n, buffer);
  inbound_.erase(inbound_.begin(), inbound_.begin() + n);
  return n;
}

void FakeConnection::send(const std::uint8_t* data, int count) {
  // Sends after the connection closes are dropped without being recorded.
  if (!open_) return;
  replies.emplace_back(data, data + count);
  // The backlog only grows while the client is not reading, and nothing here reduces it.
  if (!reading) backlog_ += count;
}

void FakeConnection::abort() {
  // Already closed: nothing happens, so closed never runs twice for one connection.
  if (open_) server_.closed(*this);
}

void FakeConnection::write(const std::vector<std::uint8_t>& bytes, bool quiet) {
  if (!open_) throw std::logic_error("write on a closed connection");
  inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
  if (!quiet && server_.events_) server_.events_->ServerSocket1ClientRead(*this);
}

void FakeConnection::disconnect() {
  if (open_) server_.closed(*this);
}

void FakeTcpServer::setListenAddresses(const std::vector<std::string>& addresses) {
  addresses_ = addresses;
}

std::vector<TcpServer::ListenResult> FakeTcpServer::open() {
  ++openCalls;
  std::vector<ListenResult> results;
  // With no addresses set, a single "" stands for every address.
  const std::vector<std::string> every{""};
  for (const std::string& a : addresses_.empty() ? every : addresses_) {
    // Addresses already listening are skipped without a result, so a repeated open reports only
    // new ones.
    if (std::find(listening_.begin(), listening_.end(), a) != listening_.end()) continue;
    if (refuseListen) {
      results.push_back({a, "Address already in use"});
    } else if (std::find(unavailable.begin(), unavailable.end(), a) != unavailable.end()) {
      results.push_back({a, "The address is not available"});
    } else {
      listening_.push_back(a);
      results.push_back({a, {}});
      if (events_) events_->ServerSocket1Listen();
    }
  }
  return results;
}

void FakeTcpServer::close() {
  listening_.clear();
  // Connections are marked closed without any disconnect event.
  for (FakeConnection* c : open_) c->open_ = false;
  open_.clear();
}

FakeConnection& FakeTcpServer::connect(const std::string& address) {
  if (listening_.empty() || acceptPaused) throw std::logic_error("nobody is accepting");
  // The lowest free number counting from 10: with 10 and 12 open, the new client gets 11. Serials,
  // unlike numbers, are never reused.
  int number = 10;
  while (std::any_of(open_.begin(), open_.end(),
                     [number](FakeConnection* c) { return c->socketNumber() == number; })) {
    ++number;
  }
  all_.push_back(std::make_unique<FakeConnection>(*this, nextSerial_++, number, address));
  FakeConnection& c = *all_.back();
  open_.push_back(&c);
  if (events_) {
    events_->ServerSocket1GetSocket();
    events_->ServerSocket1Accept();
    events_->ServerSocket1ClientConnect(c);
  }
  return c;
}

void FakeTcpServer::failAccept(const std::string& message) {
  // connect throws until resumeAccepting clears this flag.
  acceptPaused = true;
  if (events_) events_->ServerSocket1AcceptError(message);
}

void FakeTcpServer::closed(FakeConnection& c) {
  c.open_ = false;
  c.inbound_.clear();  // as a dropped socket's buffer is
  open_.erase(std::find(open_.begin(), open_.end(), &c));
  if (events_) events_->ServerSocket1ClientDisconnect(c);
}

}  // namespace norva::test
