// What an upload costs the client in CPU, beside a plain loop that reads, hashes and sends the same
// bytes over one socket and waits for the same answers.

#include <orvane/platform/base/Digest.h>
#include <orvane/platform/files/FileReader.h>
#include <orvane/platform/http/TrustedAuthorities.h>
#include <orvane/transport/ResumableUploader.h>
#include <orvane/transport/S3MultipartUploader.h>

#include "Ratio.h"
#include "Sink.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <openssl/ssl.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::benchmarks {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPart = S3MultipartUploader::chunkSize;
constexpr std::size_t kLargeFile = std::size_t{1} << 30;
constexpr std::size_t kSmallFile = 200 * 1024;
constexpr int kSmallFiles = 1000;

const Sink& sink() {
  static const Sink instance;
  return instance;
}

const Sink& tlsSink() {
  static const Sink instance(Sink::Security::tls);
  return instance;
}

/// A folder that is removed at exit.
const fs::path& folder() {
  struct Folder {
    Folder() {
      std::string name = (fs::temp_directory_path() / "orvane-benchmark-XXXXXX").string();
      if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("no temporary folder");
      path = name;
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
  };
  static const Folder instance;
  return instance.path;
}

fs::path makeFile(const std::string& name, std::size_t size) {
  std::vector<char> block(std::size_t{1} << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761U >> 7);
  auto path = folder() / name;
  std::ofstream file(path, std::ios::binary);
  for (std::size_t written = 0; written < size;) {
    const auto count = std::min(block.size(), size - written);
    file.write(block.data(), static_cast<std::streamsize>(count));
    written += count;
  }
  return path;
}

/// Uploads one file after the other with the uploader that retries, and sends several parts of one
/// file at a time.
void uploadResumably(ResumableUploader& uploader, const std::vector<fs::path>& files) {
  boost::asio::io_context host;
  for (const auto& file : files) {
    auto eTag = boost::asio::co_spawn(
        host, uploader.upload(file, "media/" + file.filename().string(), "image/jpeg"),
        boost::asio::use_future);
    host.restart();
    host.run();
    if (const auto outcome = eTag.get(); !outcome) {
      throw std::runtime_error(outcome.error().description());
    }
  }
}

/// Uploads one file after the other, each begun when the one before is done.
class UploadChain {
 public:
  UploadChain(S3MultipartUploader& uploader, const std::vector<fs::path>& files)
      : uploader_(uploader), files_(files) {}

  void run() {
    next();
    if (!done_.get_future().get()) throw std::runtime_error("upload failed");
  }

 private:
  void next() {
    const auto& file = files_[index_++];
    uploader_.upload(file, "media/" + file.filename().string(), "image/jpeg", {},
                     [this](const Result<void>& result) {
                       if (result && index_ < files_.size()) return next();
                       done_.set_value(result.has_value());
                     });
  }

  S3MultipartUploader& uploader_;
  const std::vector<fs::path>& files_;
  std::size_t index_ = 0;
  std::promise<bool> done_;
};

/// A connection of the plain loop.
class PlainConnection {
 public:
  explicit PlainConnection(const Sink& server) : socket_(connectTo(server.port())) {
    if (server.certificate().empty()) return;
    ssl_ = SSL_new(SSL_CTX_new(TLS_client_method()));
    SSL_set_fd(ssl_, socket_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS");
  }
  ~PlainConnection() {
    SSL_free(ssl_);
    close(socket_);
  }
  PlainConnection(const PlainConnection&) = delete;
  PlainConnection& operator=(const PlainConnection&) = delete;

  void sendAll(ByteView bytes, int flags = 0) const {
    while (!bytes.empty()) {
      const ssize_t count = ssl_ != nullptr
                                ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                : send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
      if (count <= 0) throw std::runtime_error("send");
      bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
  }
  void receive() const {
    std::array<char, 512> answer{};
    const ssize_t count = ssl_ != nullptr
                              ? SSL_read(ssl_, answer.data(), static_cast<int>(answer.size()))
                              : recv(socket_, answer.data(), answer.size(), 0);
    if (count <= 0) throw std::runtime_error("receive");
  }

 private:
  int socket_;
  SSL* ssl_ = nullptr;
};

/// Reads, hashes and sends a file in pieces, each as one request.
void plainUpload(const PlainConnection& connection, const fs::path& path,
                 std::span<std::byte> buffer) {
  auto file = platform::FileReader::open(path).value();
  for (;;) {
    const auto length = file.read(buffer).value();
    if (length == 0) return;
    const auto piece = buffer.first(length);
    const std::string head = "PUT /k HTTP/1.1\r\nHost: 127.0.0.1\r\nx-amz-content-sha256: " +
                             platform::hexString(platform::sha256(piece)) +
                             "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    connection.sendAll(bytesOf(head), MSG_MORE);
    connection.sendAll(piece);
    connection.receive();
  }
}

S3Config configFor(const Sink& server) {
  const char* const scheme = server.certificate().empty() ? "http" : "https";
  return {.bucket = "photos",
          .region = "default",
          .accessKey = "AKIAIOSFODNN7EXAMPLE",
          .secretKey = "secret",
          .prefix = "",
          .endpoint = std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port())};
}

template <class Upload>
void compare(benchmark::State& state, const std::vector<fs::path>& files, std::size_t pieceSize,
             Upload upload, const Sink& server = sink()) {
  const PlainConnection connection(server);
  Bytes buffer(pieceSize);
  Ratio ratio(state, Ratio::Clock::processCpu);
  for (auto _ : state) {
    ratio.engine([&] { upload(files); });
    ratio.floor([&] {
      for (const auto& file : files) plainUpload(connection, file, buffer);
    });
  }
  ratio.report();
}

void UploadOneGibibyteInParts(benchmark::State& state) {
  S3MultipartUploader uploader(configFor(sink()));
  compare(state, {makeFile("large", kLargeFile)}, kPart,
          [&](const auto& files) { UploadChain(uploader, files).run(); });
}
BENCHMARK(UploadOneGibibyteInParts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void UploadOneGibibyteResumably(benchmark::State& state, const Sink& (*server)()) {
  ResumableUploader uploader(configFor(server()));
  compare(
      state, {makeFile("large", kLargeFile)}, kPart,
      [&](const auto& files) { uploadResumably(uploader, files); }, server());
}
BENCHMARK_CAPTURE(UploadOneGibibyteResumably, plain, sink)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
BENCHMARK_CAPTURE(UploadOneGibibyteResumably, tls, tlsSink)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

void UploadThousandSmallFiles(benchmark::State& state) {
  std::vector<fs::path> files;
  for (int i = 0; i < kSmallFiles; ++i) {
    files.push_back(makeFile("small" + std::to_string(i), kSmallFile));
  }
  S3MultipartUploader uploader(configFor(sink()));
  compare(state, files, kSmallFile, [&](const auto& names) { UploadChain(uploader, names).run(); });
}
BENCHMARK(UploadThousandSmallFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
}  // namespace orvane::benchmarks

int main(int argc, char** argv) {
  using namespace orvane;
  benchmarks::sink();  // Before the first thread.
  const auto authority = benchmarks::folder() / "authority.pem";
  std::ofstream(authority) << benchmarks::tlsSink().certificate();
  if (!platform::trustAuthoritiesIn(authority)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
