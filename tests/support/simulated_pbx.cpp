/*
 * Plays the PBX in virtual time. Bytes the agent writes to the fake port go into `inbox_` and feed
 * the TCommPax parser, which takes them back through read(). Each complete packet is logged in
 * `received`, answered from the model, framed by the same TCommPax into `outbox_` through write(),
 * and queued with a due time. One timer, armed for the head of the queue, delivers due frames to
 * the port in order.
 */
#include "support/simulated_pbx.h"

#include <algorithm>

namespace norva::test {

SimulatedPbx::SimulatedPbx(FakeSerialPort& port, VirtualScheduler& scheduler)
    : port_(port), scheduler_(scheduler), pax_(*this, *this), timer_(scheduler.createTimer()) {
  pax_.OnRxPacket = [this](int count, const std::uint8_t* data) { onPacket(count, data); };
  port_.onWrite = [this](const std::uint8_t* data, int count) {
    // The inbox is replaced rather than appended to, so bytes the parser left unread are lost at
    // the next write.
    inbox_.assign(data, data + count);
    inboxPos_ = 0;
    pax_.RxChar(count);
  };
  timer_->setCallback([this] { sendDue(); });
}

// Unhooks the port so that later writes to it no longer call into this object.
SimulatedPbx::~SimulatedPbx() { port_.onWrite = nullptr; }

int SimulatedPbx::read(std::uint8_t* buffer, int count) {
  int n = 0;
  while (n < count && inboxPos_ < inbox_.size()) buffer[n++] = inbox_[inboxPos_++];
  return n;
}

int SimulatedPbx::write(const std::uint8_t* data, int count) {
  outbox_.insert(outbox_.end(), data, data + count);
  return count;
}

std::vector<char> SimulatedPbx::commands() const {
  std::vector<char> out;
  for (const auto& e : received) out.push_back(static_cast<char>(e.request.empty() ? 0 : e.request[0]));
  return out;
}

void SimulatedPbx::onPacket(int count, const std::uint8_t* data) {
  // Byte 0 of a packet is its sequence number; the request is the rest and may be empty.
  const std::uint8_t sequence = data[0];
  std::vector<std::uint8_t> request(data + 1, data + count);
  received.push_back({sequence, request, scheduler_.now()});
  const auto answer = model.answer(request);
  if (!answer) return;
  // Cleared first so that `outbox_` holds only this frame once WritePacket has written it through
  // write().
  outbox_.clear();
  pax_.WritePacket(sequence, answer->data(), static_cast<int>(answer->size()));
  // Each answer keeps its own delay, but never overtakes an earlier one.
  std::int64_t due = scheduler_.now() + std::max(answerDelayMs, 1);
  // With a 20 ms delay, a request at 100 is due at 120; if the last queued answer is due at 150,
  // this one also waits until 150.
  if (!pending_.empty()) due = std::max(due, pending_.back().due);
  pending_.push_back({due, outbox_, received.size() - 1});
  if (!timer_->enabled()) arm();
}

void SimulatedPbx::arm() {
  timer_->setEnabled(false);
  if (pending_.empty()) return;
  // Waits at least 1 ms, even when the head of the queue is already due.
  timer_->setInterval(static_cast<int>(std::max<std::int64_t>(pending_.front().due - scheduler_.now(), 1)));
  timer_->setEnabled(true);
}

void SimulatedPbx::sendAnswer(std::uint8_t sequence, const std::vector<std::uint8_t>& payload) {
  outbox_.clear();
  pax_.WritePacket(sequence, payload.data(), static_cast<int>(payload.size()));
  port_.receive(outbox_);
}

void SimulatedPbx::sendDue() {
  while (!pending_.empty() && pending_.front().due <= scheduler_.now()) {
    std::vector<std::uint8_t> frame = std::move(pending_.front().frame);
    answering_ = pending_.front().request;
    pending_.pop_front();
    // A frame the hook drops is still taken off the queue.
    if (onAnswerFrame && !onAnswerFrame(frame)) continue;
    if (port_.isOpen()) port_.receive(frame);
  }
  arm();
}

}  // namespace norva::test
