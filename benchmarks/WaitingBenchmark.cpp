// What 1,600 transfers cost that wait for an answer, and a few that still connect: the processor's
// time while nothing happens, and how long a call of `upload` for a small file takes beside them,
// against the same call without.

#include <orvane/platform/files/FileDescriptor.h>
#include <orvane/platform/http/HttpSession.h>
#include <orvane/transport/S3MultipartUploader.h>

#include "Sink.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane::benchmarks {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWaiting = 1600;
constexpr int kConnecting = 10;
constexpr auto kPeriod = 10s;
constexpr std::size_t kFileSize = 1000;

/// Takes about so many connections, in the kernel's backlog, and never answers; others stay
/// without any sign of it.
class SilentServer {
 public:
  explicit SilentServer(int connections)
      : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* const any = reinterpret_cast<sockaddr*>(&address);
    if (bind(listener_.get(), any, size) != 0 || listen(listener_.get(), connections) != 0 ||
        getsockname(listener_.get(), any, &size) != 0) {
      throw std::runtime_error("no silent server");
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }

  [[nodiscard]] const std::string& url() const { return url_; }

 private:
  platform::FileDescriptor listener_;
  std::string url_;
};

void allowManyDescriptors() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

double processSeconds() {
  timespec time{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

/// The longest call of `upload`, in milliseconds, of one after the other for a while.
double longestUpload(S3MultipartUploader& uploader, const std::filesystem::path& file) {
  Clock::duration longest{0};
  for (const auto end = Clock::now() + kPeriod; Clock::now() < end;) {
    std::promise<bool> done;
    const auto start = Clock::now();
    uploader.upload(file, "media/small.jpg", "image/jpeg", {},
                    [&](const Result<void>& result) { done.set_value(result.has_value()); });
    longest = std::max(longest, Clock::now() - start);
    if (!done.get_future().get()) throw std::runtime_error("upload failed");
    std::this_thread::sleep_for(1ms);
  }
  return std::chrono::duration<double, std::milli>(longest).count();
}

void startTransfers(const SilentServer& server, int count) {
  for (int i = 0; i < count; ++i) {
    platform::HttpSession::shared().start(
        {.method = "GET", .url = Url::parse(server.url()).value(), .headers = {}}, {}, {},
        [](const Result<HttpResponse>&) {});
  }
}

void UploadBesideWaitingTransfers(benchmark::State& state) {
  allowManyDescriptors();
  const Sink sink;
  const SilentServer silent(kWaiting);
  const SilentServer full(0);
  const auto file =
      std::filesystem::temp_directory_path() / ("orvane-waiting-" + std::to_string(getpid()));
  std::ofstream(file) << std::string(kFileSize, 'x');
  S3MultipartUploader uploader({.bucket = "photos",
                                .region = "default",
                                .accessKey = "AKIAIOSFODNN7EXAMPLE",
                                .secretKey = "secret",
                                .prefix = "",
                                .endpoint = "http://127.0.0.1:" + std::to_string(sink.port())});
  for (auto _ : state) {
    const double alone = longestUpload(uploader, file);
    startTransfers(silent, kWaiting);
    startTransfers(full, kConnecting);
    std::this_thread::sleep_for(1s);
    const double before = processSeconds();
    std::this_thread::sleep_for(kPeriod);
    state.counters["idle_cpu_percent"] =
        (processSeconds() - before) * 100 / std::chrono::duration<double>(kPeriod).count();
    const double beside = longestUpload(uploader, file);
    state.counters["engine_ms"] = beside;
    state.counters["floor_ms"] = alone;
    state.counters["ratio"] = beside / alone;
  }
  std::filesystem::remove(file);
}
BENCHMARK(UploadBesideWaitingTransfers)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace orvane::benchmarks
