/*
 * Implements the serial-port interface over a socket to a device server, driven only by the socket
 * and timer callbacks wired in the constructor. connect() starts an attempt and arms the timer.
 * onConnected() either becomes ready at once (raw) or sends the line settings and waits for the
 * server's answer, with the timer as fallback. becomeReady() sends what write() parked in
 * pending_, and incoming bytes collect in received_ for read(). A socket close or connect time-out
 * goes through fail(), which marks the port recovering so later open() calls reuse or restart the
 * attempt; scratch_ is staging that each step fills and sendScratch() empties.
 */
#include "platform/device_server_port.h"

#include <algorithm>
#include <cerrno>

#include "platform/timer.h"

namespace norva {

DeviceServerPort::DeviceServerPort(StreamSocket& socket, TimerFactory& timers)
    : socket_(socket), timer_(timers.createTimer()) {
  timer_->setCallback([this] { onTimer(); });
  socket_.onConnected = [this] { onConnected(); };
  socket_.onReadyRead = [this] { onReadyRead(); };
  socket_.onClosed = [this](const std::string& reason, int code) { fail(reason, code); };
}

// The callbacks are cleared first so that nothing the socket reports while it closes reaches this
// object as it is destroyed.
DeviceServerPort::~DeviceServerPort() {
  socket_.onConnected = nullptr;
  socket_.onReadyRead = nullptr;
  socket_.onClosed = nullptr;
  if (link_ != Link::None) socket_.close();
}

StreamSocket::KeepAlive DeviceServerPort::keepAlive() {
  // A server that is switched off answers nothing: idle probes find it in
  // about 25 s, unacknowledged requests in 30 s.
  return StreamSocket::KeepAlive{10, 5, 3, 30000};
}

void DeviceServerPort::open() {
  if (open_) throw ECommError(comm_msg::kAlreadyOpen, -1);
  const auto url = parseDeviceUrl(deviceName());
  if (!url) throw ECommError(comm_msg::kCannotOpen, EINVAL);
  if (databits() == TDatabits::da4) throw ECommError(comm_msg::kLineSettings, EINVAL);

  // With the same URL, a connection already up is taken over at once. A link that is gone starts
  // the next attempt but still fails this call with the last failure's code. One still connecting
  // only fails. A different URL falls through to a fresh attempt.
  if (recovering_ && *url == url_) {
    if (link_ == Link::Up) {
      recovering_ = false;
      open_ = true;
      received_.clear();  // what came before the agent was back is stale
      pushLineSettings();
      return;
    }
    if (link_ == Link::None) connect(*url);
    throw ECommError(comm_msg::kCannotOpen, lastCode_);
  }
  recovering_ = false;
  open_ = true;
  connect(*url);
}

void DeviceServerPort::close() {
  // Whatever waits for the option's answer still goes out: the agent's last
  // message before it stops.
  if (open_ && link_ == Link::Up && !ready_) becomeReady();
  // Recovery ends here too, so no background attempt outlives an explicit close.
  open_ = false;
  recovering_ = false;
  dropLink();
}

void DeviceServerPort::connect(const DeviceUrl& url) {
  // Any earlier socket is closed and its buffers dropped before the new attempt, so nothing of the
  // old link reaches the new one.
  dropLink();
  url_ = url;
  link_ = Link::Connecting;
  timer_->setInterval(kConnectTimeoutMs);
  timer_->setEnabled(true);
  socket_.connectTo(url.host, url.port, keepAlive());
}

// Clears pending_ and received_ as well, so data never crosses from one connection to the next.
void DeviceServerPort::dropLink() {
  timer_->setEnabled(false);
  if (link_ != Link::None) socket_.close();
  link_ = Link::None;
  ready_ = false;
  pending_.clear();
  received_.clear();
}

void DeviceServerPort::fail(const std::string& reason, int code) {
  // Kept for open() to report while recovering, since the failure may come after open() has
  // returned.
  lastCode_ = code;
  dropLink();
  if (!open_) return;  // an attempt in the background: open() reports it
  open_ = false;
  recovering_ = true;
  if (onFailure) onFailure(reason);
}

void DeviceServerPort::onConnected() {
  // A connect report that is not for the current attempt, such as one after a time-out, is
  // ignored.
  if (link_ != Link::Connecting) return;
  link_ = Link::Up;
  timer_->setEnabled(false);
  if (!rfc2217()) {
    becomeReady();
    return;
  }
  // The codec's opening negotiation and the line settings go out together, then the shared timer
  // waits kNegotiationTimeoutMs for the answer.
  scratch_.clear();
  codec_.begin(scratch_);
  codec_.setLineSettings(wireSettings(), scratch_);
  sendScratch();
  timer_->setInterval(kNegotiationTimeoutMs);
  timer_->setEnabled(true);
}

void DeviceServerPort::onReadyRead() {
  if (link_ != Link::Up) return;
  std::vector<std::uint8_t> data;
  scratch_.clear();
  std::uint8_t buffer[4096];
  // Reads until the socket has nothing more. The codec splits line data into data and puts its own
  // replies into scratch_, which are sent once after the loop.
  for (int n; (n = socket_.read(buffer, sizeof buffer)) > 0;) {
    if (rfc2217()) {
      codec_.decode(buffer, static_cast<std::size_t>(n), data, scratch_);
    } else {
      data.insert(data.end(), buffer, buffer + n);
    }
  }
  sendScratch();
  // Readiness follows as soon as the server's com-port answer is no longer pending, whether it
  // accepted or refused.
  if (rfc2217() && !ready_ && codec_.comPort() != Rfc2217Codec::ComPort::Pending) becomeReady();
  // A connection that waits for the agent to come back drops line data.
  if (!open_ || data.empty()) return;
  received_.insert(received_.end(), data.begin(), data.end());
  // Keeps the newest bytes only: 65536 + 100 buffered bytes lose their oldest 100.
  if (received_.size() > static_cast<std::size_t>(kMaxBacklog)) {
    received_.erase(received_.begin(), received_.end() - kMaxBacklog);
  }
  // The agent is told how many bytes are waiting in all, not how many just arrived.
  if (onRxChar) onRxChar(static_cast<int>(received_.size()));
}

void DeviceServerPort::onTimer() {
  timer_->setEnabled(false);
  // One timer serves both the connect time-out and the negotiation wait; the link state tells
  // which one expired.
  if (link_ == Link::Connecting) {
    // With 5000 ms this reads "no connection within 5 s".
    fail("no connection within " + std::to_string(kConnectTimeoutMs / 1000) + " s", ETIMEDOUT);
  } else if (link_ == Link::Up && !ready_) {
    becomeReady();  // the server does not answer the option: the data goes out as it is
  }
}

void DeviceServerPort::becomeReady() {
  ready_ = true;
  timer_->setEnabled(false);
  if (pending_.empty()) return;
  scratch_.clear();
  if (rfc2217()) {
    codec_.encode(pending_.data(), pending_.size(), scratch_);
  } else {
    // scratch_ was just emptied, so the swap moves the pending bytes out without copying.
    scratch_.swap(pending_);
  }
  pending_.clear();
  sendScratch();
}

void DeviceServerPort::sendScratch() {
  if (!scratch_.empty()) socket_.write(scratch_.data(), static_cast<int>(scratch_.size()));
  scratch_.clear();
}

int DeviceServerPort::write(const std::uint8_t* data, int count) {
  if (!open_) throw ECommError(comm_msg::kWrite, EBADF);
  if (count <= 0) return 0;
  if (!ready_) {
    // Nothing is buffered when the total would pass the limit: 65000 pending + 1000 new = 66000 >
    // 65536 gives -1.
    if (static_cast<std::int64_t>(pending_.size()) + count > kMaxBacklog) return -1;
    pending_.insert(pending_.end(), data, data + count);
    return count;
  }
  // A server that takes nothing: like a serial write that timed out.
  if (socket_.bytesToWrite() > kMaxBacklog) return -1;
  scratch_.clear();
  if (rfc2217()) {
    codec_.encode(data, static_cast<std::size_t>(count), scratch_);
  } else {
    scratch_.assign(data, data + count);
  }
  sendScratch();
  return count;
}

void DeviceServerPort::flush() {
  // Before the connection is ready the frame waits in pending_.
  if (open_ && ready_) socket_.flush();
}

void DeviceServerPort::purgeTransmit() {
  if (!open_) return;
  pending_.clear();
  // With RFC 2217 on a ready link the server is also asked to discard what it still holds.
  if (!rfc2217() || !ready_) return;
  scratch_.clear();
  codec_.purgeTransmit(scratch_);
  sendScratch();
}

int DeviceServerPort::read(std::uint8_t* buffer, int count) {
  if (!open_ || count <= 0) return 0;
  // Hands out the oldest bytes first, at most count of them, and removes them from received_.
  const std::size_t n = std::min(received_.size(), static_cast<std::size_t>(count));
  std::copy_n(received_.begin(), n, buffer);
  received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int>(n);
}

void DeviceServerPort::lineSettingsChanged() {
  if (!open_) return;
  if (databits() == TDatabits::da4) throw ECommError(comm_msg::kLineSettings, EINVAL);
  pushLineSettings();
}

void DeviceServerPort::pushLineSettings() {
  // Raw links have no way to carry settings. Before the link is up, onConnected() sends them.
  if (!rfc2217() || link_ != Link::Up) return;  // sent when the connection is made
  scratch_.clear();
  codec_.setLineSettings(wireSettings(), scratch_);
  sendScratch();
}

Rfc2217Codec::LineSettings DeviceServerPort::wireSettings() const {
  static constexpr std::uint8_t kParity[] = {1, 2, 3, 4, 5};  // none odd even mark space
  static constexpr std::uint8_t kStop[] = {1, 3, 2};          // one, one and a half, two
  Rfc2217Codec::LineSettings s;
  s.baud = static_cast<std::uint32_t>(baudRateValue(baudRate()));
  // The data size is 4 plus the enum's position, so position 4 sends 8. The tables likewise map
  // each position to its wire value.
  s.dataSize = static_cast<std::uint8_t>(4 + static_cast<int>(databits()));
  s.parity = kParity[static_cast<int>(parity())];
  s.stopSize = kStop[static_cast<int>(stopbits())];
  return s;
}

}  // namespace norva
