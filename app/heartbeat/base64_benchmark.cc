/*
 * Measures the base64 coders on a fixed 1 MiB of pseudo-random bytes, first alone and then next to
 * OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock. Each of the four side-by-side benchmarks first
 * checks, outside the timed loop, that both libraries produce the same text or bytes, and skips
 * with an error when they do not, so the timings compare equal work. Throughput counts input bytes
 * for encoding and real decoded bytes for decoding, and the side-by-side benchmarks report real
 * time.
 */
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "app/heartbeat/base64.h"
#include "benchmark/benchmark.h"

namespace {

// Fills 1 << 20 = 1048576 bytes from a linear congruential sequence with a fixed seed, so every
// benchmark and every run works on the same data.
std::string MegabyteOfBytes() {
  std::string bytes(1 << 20, '\0');
  uint32_t seed = 12345;
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    // Takes the top 8 bits of the 32-bit state, whose low bits repeat with a short period.
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

void BM_Base64EncodeUrlSafe1MB(benchmark::State& state) {
  const std::string input = MegabyteOfBytes();
  std::string output;
  for (auto _ : state) {
    nimbus::Base64EncodeUrlSafe(input, &output);
    // Keeps the compiler from treating the encoded text as unused and dropping the call.
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_Base64EncodeUrlSafe1MB);

void BM_Base64Decode1MB(benchmark::State& state) {
  std::string encoded;
  // Encodes once, outside the timed loop, to unpadded URL-safe text, which the decoder accepts as
  // readily as padded standard text.
  nimbus::Base64EncodeUrlSafe(MegabyteOfBytes(), &encoded);
  std::string output;
  for (auto _ : state) {
    if (!nimbus::Base64Decode(encoded, &output)) state.SkipWithError("rejected");
    benchmark::DoNotOptimize(output.data());
  }
  // output holds the last decode, 1048576 bytes, so throughput counts decoded bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}
BENCHMARK(BM_Base64Decode1MB);

// ---- Side by side with OpenSSL ------------------------------------------
//
// Both sides encode the same 1 MiB into the same padded standard-alphabet
// text, and decode that text; each side gets a freshly allocated output
// every iteration, as Base64Encode / Base64Decode return a new string.

std::string OpensslEncode(const std::string& bytes) {
  // EVP_EncodeBlock also writes a terminating zero.
  std::string text(nimbus::GetBase64EncodedSize(bytes.size()) + 1, '\0');
  // The returned length excludes the terminating zero, so the resize below drops that extra byte;
  // a negative result leaves an empty string.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

// EVP_DecodeBlock keeps the zero bytes the padding stands for: its result is
// the whole groups' worth of bytes.
std::string OpensslDecode(const std::string& text) {
  // For the 1398104 characters of the padded megabyte this is 349526 * 3 = 1048578 bytes, room for
  // every group including the padding zeros.
  std::string bytes(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // A negative result means OpenSSL rejected the text; the empty string then fails the size check
  // in CheckedDecodeInput.
  if (n < 0) return std::string();
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

void BM_EncodeOurs(benchmark::State& state) {
  const std::string input = MegabyteOfBytes();
  std::string output;
  // Compares with OpenSSL before timing, so both benchmarks of the pair measure work that yields
  // the same text.
  if (!nimbus::Base64EncodeWithPadding(input, &output) || output != OpensslEncode(input)) {
    state.SkipWithError("our text differs from OpenSSL's");
    return;
  }
  for (auto _ : state) {
    nimbus::Base64EncodeWithPadding(input, &output);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

void BM_EncodeOpenssl(benchmark::State& state) {
  const std::string input = MegabyteOfBytes();
  std::string ours;
  if (!nimbus::Base64EncodeWithPadding(input, &ours) || ours != OpensslEncode(input)) {
    state.SkipWithError("our text differs from OpenSSL's");
    return;
  }
  // Computed once outside the loop, so each iteration times only the allocation and the encode.
  const size_t size = nimbus::GetBase64EncodedSize(input.size()) + 1;
  for (auto _ : state) {
    std::string output(size, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&output[0]),
                    reinterpret_cast<const unsigned char*>(input.data()),
                    static_cast<int>(input.size()));
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

// The padded text of the megabyte, once both decoders have been checked to
// read it back to the same bytes; empty when they do not.
std::string CheckedDecodeInput() {
  const std::string bytes = MegabyteOfBytes();
  std::string text, ours;
  if (!nimbus::Base64EncodeWithPadding(bytes, &text) || !nimbus::Base64Decode(text, &ours) ||
      ours != bytes) {
    return std::string();
  }
  const std::string theirs = OpensslDecode(text);
  // Zero bytes OpenSSL keeps for the padding: 1048576 % 3 is 1, so (3 - 1) % 3 = 2; a multiple of
  // three gives 0. The memcmp then compares only the real bytes.
  const size_t padding = (3 - bytes.size() % 3) % 3;
  if (theirs.size() != bytes.size() + padding ||
      memcmp(theirs.data(), bytes.data(), bytes.size()) != 0) {
    return std::string();
  }
  return text;
}

void BM_DecodeOurs(benchmark::State& state) {
  const std::string text = CheckedDecodeInput();
  if (text.empty()) {
    state.SkipWithError("the decoders disagree");
    return;
  }
  std::string output;
  for (auto _ : state) {
    nimbus::Base64Decode(text, &output);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}

void BM_DecodeOpenssl(benchmark::State& state) {
  const std::string text = CheckedDecodeInput();
  if (text.empty()) {
    state.SkipWithError("the decoders disagree");
    return;
  }
  // Same buffer size as in OpensslDecode: whole groups of three bytes, padding zeros included.
  const size_t size = text.size() / 4 * 3;
  // Throughput counts the 1048576 real bytes rather than OpenSSL's 1048578, so both decode
  // benchmarks report the same amount of work per iteration.
  const size_t decoded = nimbus::GetBase64DecodedSize(text);
  for (auto _ : state) {
    std::string output(size, '\0');
    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&output[0]),
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(decoded));
}

// The names give each pair a shared prefix followed by /ours or /openssl.
BENCHMARK(BM_EncodeOurs)->Name("base64_encode_1MiB/ours")->UseRealTime();
BENCHMARK(BM_EncodeOpenssl)->Name("base64_encode_1MiB/openssl")->UseRealTime();
BENCHMARK(BM_DecodeOurs)->Name("base64_decode_1MiB/ours")->UseRealTime();
BENCHMARK(BM_DecodeOpenssl)->Name("base64_decode_1MiB/openssl")->UseRealTime();

}  // namespace
