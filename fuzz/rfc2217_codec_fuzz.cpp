// Fuzzes the Telnet / COM-PORT-OPTION decoder with arbitrary server input.
//
// Input: byte 0 picks how the rest is cut into reads and which line settings
// are wanted; the rest is what the server sends. Checked: the decoder gives
// the same data, answers and state however the input is cut; every answer is
// a well-formed Telnet command; and any data, encoded, decodes to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/rfc2217_codec.h"

namespace {

using norva::Rfc2217Codec;
using Bytes = std::vector<std::uint8_t>;

#define FUZZ_CHECK(cond)       \
  do {                         \
    if (!(cond)) std::abort(); \
  } while (0)

struct Run {
  Rfc2217Codec codec;
  Bytes data;
  Bytes out;

  explicit Run(const Rfc2217Codec::LineSettings& settings) {
    codec.begin(out);
    codec.setLineSettings(settings, out);
    out.clear();
  }
  void feed(const std::uint8_t* bytes, std::size_t size, std::size_t chunk) {
    for (std::size_t at = 0; at < size; at += chunk) {
      const std::size_t n = size - at < chunk ? size - at : chunk;
      codec.decode(bytes + at, n, data, out);
    }
  }
};

// Every answer: IAC and a verb with its option, or a COM-PORT-OPTION
// sub-negotiation closed by IAC SE with 0xFF doubled inside.
void checkAnswers(const Bytes& out) {
  std::size_t i = 0;
  while (i < out.size()) {
    FUZZ_CHECK(out[i] == Rfc2217Codec::kIac && i + 2 < out.size());
    const std::uint8_t verb = out[i + 1];
    if (verb >= Rfc2217Codec::kWill && verb <= Rfc2217Codec::kDont) {
      i += 3;
      continue;
    }
    FUZZ_CHECK(verb == Rfc2217Codec::kSb && out[i + 2] == Rfc2217Codec::kOptComPort);
    i += 3;
    for (bool closed = false; !closed; i += 2) {
      while (i < out.size() && out[i] != Rfc2217Codec::kIac) ++i;
      FUZZ_CHECK(i + 1 < out.size());
      FUZZ_CHECK(out[i + 1] == Rfc2217Codec::kSe || out[i + 1] == Rfc2217Codec::kIac);
      closed = out[i + 1] == Rfc2217Codec::kSe;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0 || size > 1 << 20) return 0;
  static constexpr std::size_t kChunks[] = {1, 2, 3, 7, 64, 4096};
  const std::size_t chunk = kChunks[bytes[0] % 6];
  const Rfc2217Codec::LineSettings settings{
      static_cast<std::uint32_t>(bytes[0]) * 0x01010101u, static_cast<std::uint8_t>(5 + (bytes[0] >> 6)),
      static_cast<std::uint8_t>(1 + (bytes[0] >> 5) % 5), static_cast<std::uint8_t>(1 + (bytes[0] >> 3) % 3)};
  const std::uint8_t* input = bytes + 1;
  const std::size_t n = size - 1;

  Run whole(settings);
  whole.feed(input, n, n == 0 ? 1 : n);
  Run cut(settings);
  cut.feed(input, n, chunk);
  FUZZ_CHECK(whole.data == cut.data);
  FUZZ_CHECK(whole.out == cut.out);
  FUZZ_CHECK(whole.codec.comPort() == cut.codec.comPort());
  FUZZ_CHECK(whole.codec.reported() == cut.codec.reported());
  FUZZ_CHECK(whole.data.size() <= n);
  checkAnswers(whole.out);

  // Whatever state the server left it in, the codec's own data round-trips
  // through a decoder that starts fresh.
  Bytes encoded;
  whole.codec.encode(input, n, encoded);
  Run fresh(settings);
  fresh.feed(encoded.data(), encoded.size(), chunk);
  FUZZ_CHECK(fresh.data == Bytes(input, input + n));
  FUZZ_CHECK(fresh.out.empty());

  Bytes purge;
  whole.codec.purgeTransmit(purge);
  checkAnswers(purge);
  return 0;
}
