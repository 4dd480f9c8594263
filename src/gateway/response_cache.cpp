/*
 * Keeps a fixed ring of request and answer pairs for requests beginning with 00, so repeated reads
 * can be answered locally. CacheStore rewrites the entry matching the request or takes the slot at
 * next_, advancing next_ and count_ only for a new one. CacheLookup walks from the newest entry
 * back and, when asked, skips those older than the max age CacheMaxAge gives for the request's
 * second byte.
 */
#include "gateway/response_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace norva {

int CacheMaxAge(std::uint8_t secondByte) {
  static constexpr std::array<int, 49> kMaxAge = [] {
    std::array<int, 49> t{};
    t.fill(60000);
    t[0] = 3600000;
    t[1] = 2000;
    for (int i = 4; i <= 10; ++i) t[static_cast<std::size_t>(i)] = 120000;
    t[11] = 5000;
    t[16] = 2000;
    t[22] = 300;
    t[47] = 300;
    t[48] = 300;
    return t;
  }();
  // Table bytes from 49 up all get 10 ms.
  return secondByte < kMaxAge.size() ? kMaxAge[secondByte] : 10;
}

ResponseCache::ResponseCache(int maxCache, const Clock& clock) : clock_(clock) {
  if (maxCache <= 0) return;
  entries_.reset(new (std::nothrow) Entry[static_cast<std::size_t>(maxCache)]);
  // maxCache_ is set only if the allocation succeeded; otherwise CacheStore stores nothing.
  if (entries_) maxCache_ = maxCache;
}

int ResponseCache::CacheLookup(const std::uint8_t* request, int L, bool checkAge) const {
  // A lone 00 names no table: it begins every entry and matches none.
  if (count_ == 0 || L < 2) return -1;
  const std::int64_t now = clock_.monotonicMs();
  int i = next_;
  for (int n = 0; n < count_; ++n) {
    // Newest first: with 4 slots and next_ 1 it visits 0, 3, 2, 1.
    i = (i + maxCache_ - 1) % maxCache_;
    const Entry& e = entries_[static_cast<std::size_t>(i)];
    if (checkAge && !(e.MaxAge > now - e.StoredMono)) continue;
    // A match is any entry whose stored request begins with these L bytes.
    if (L <= e.RequestLength && std::memcmp(e.Request.data(), request, static_cast<std::size_t>(L)) == 0) {
      return i;
    }
  }
  return -1;
}

void ResponseCache::CacheStore(const std::uint8_t* request, int requestLength,
                               const std::uint8_t* answer, int answerLength) {
  if (maxCache_ == 0 || requestLength < 2 || request[0] != 0) return;
  // An empty answer would leave a later asker waiting for bytes that never come.
  if (requestLength > kFieldSize || answerLength < 1 || answerLength > kFieldSize) return;
  int i = CacheLookup(request, requestLength, false);
  const bool isNew = i < 0;
  if (isNew) i = next_;
  Entry& e = entries_[static_cast<std::size_t>(i)];
  std::copy_n(request, requestLength, e.Request.begin());
  e.RequestLength = requestLength;
  std::copy_n(answer, answerLength, e.Answer.begin());
  e.AnswerLength = answerLength;
  e.MaxAge = CacheMaxAge(requestLength > 1 ? request[1] : 0);
  e.Stored = clock_.now();
  e.StoredMono = clock_.monotonicMs();
  if (isNew) {
    next_ = (next_ + 1) % maxCache_;
    if (count_ < maxCache_) ++count_;
  }
}

}  // namespace norva
