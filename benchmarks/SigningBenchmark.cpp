#include <orvane/platform/base/Digest.h>
#include <orvane/transport/AWSSignatureV4.h>

#include "Ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>

namespace {

using orvane::AWSSignatureV4;

/// How many 64-byte blocks SHA-256 compresses for a message of that length.
constexpr std::size_t blocksFor(std::size_t bytes) { return (bytes + 9 + 63) / 64; }

/// The same for an HMAC with a short key: two pads, the message, the inner digest.
constexpr std::size_t hmacBlocksFor(std::size_t bytes) { return blocksFor(64 + bytes) + 2; }

// A part's request as an uploader makes it: the texts below have the lengths of the real ones.
constexpr std::size_t kCanonicalRequestLength = 373;
constexpr std::size_t kStringToSignLength = 138;
constexpr std::size_t kBlocks = blocksFor(0) + blocksFor(kCanonicalRequestLength) +
                                hmacBlocksFor(8) + hmacBlocksFor(12) + hmacBlocksFor(2) +
                                hmacBlocksFor(12) + hmacBlocksFor(kStringToSignLength);

/// Signing one request without a body, against the bare SHA-256 compressions that it needs.
void SignOneRequest(benchmark::State& state) {
  const AWSSignatureV4 signer("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                              "eu-central-1");
  const auto url = orvane::Url::parse(
                       "https://store.example.org:9000/photos/media/2024/08/IMG_0042%20copy.jpg"
                       "?partNumber=17&uploadId=2~Tq9JpBJKx3z9wP0tQ1cmR7RkGJ0fV5A")
                       .value();
  const AWSSignatureV4::Headers headers{{"Content-Type", "image/jpeg"}};
  const auto date = std::chrono::system_clock::now();
  const orvane::Bytes blocks(kBlocks * 64 - 9);

  orvane::benchmarks::Ratio ratio(state);
  for (auto _ : state) {
    constexpr int kRounds = 2000;  // Long enough for the clock.
    ratio.engine([&] {
      for (int i = 0; i < kRounds; ++i) {
        benchmark::DoNotOptimize(
            signer.signedRequest("PUT", url, headers, std::nullopt, false, date));
      }
    });
    ratio.floor([&] {
      for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(orvane::platform::sha256(blocks));
    });
  }
  ratio.report();
  state.counters["blocks"] = static_cast<double>(kBlocks);
}
BENCHMARK(SignOneRequest)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
