// Container decryption throughput against OpenSSL's AES-128-CBC decryption of the same
// 4 MiB, measured in the same run: once with OpenSSL's default code path (AES-NI where
// the processor has it) and once, in a child copy of this program started with
// OPENSSL_ia32cap masking AES-NI and PCLMULQDQ, with OpenSSL's table or vector-permute
// code. Prints "ratio vs OpenSSL (...)" lines: our throughput / OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/XAes.h"

namespace {

using servoprog::TXAes;

constexpr std::size_t PLAIN_SIZE = 4u << 20;
constexpr const char* NO_AESNI_MASK = "~0x200000200000000";
constexpr const char* CHILD_FLAG = "--no-aesni-child";

struct Data {
  std::uint8_t key[16];
  std::vector<std::uint8_t> container;  // header block + 4 MiB of CBC
  std::string containerPath;
};

Data& Shared() {
  static Data data;
  return data;
}

void Prepare() {
  Data& d = Shared();
  std::memset(d.key, servoprog::PACKAGE_KEY_BYTE, sizeof d.key);
  std::vector<std::uint8_t> plain(PLAIN_SIZE);
  std::mt19937 rng(12345);
  for (auto& b : plain) b = static_cast<std::uint8_t>(rng());

  char dir[] = "/tmp/bench_container.XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string plainPath = std::string(dir) + "/plain.bin";
  d.containerPath = std::string(dir) + "/package.sfw";
  std::FILE* f = std::fopen(plainPath.c_str(), "wb");
  if (f == nullptr || std::fwrite(plain.data(), 1, plain.size(), f) != plain.size())
    throw std::runtime_error("cannot write " + plainPath);
  std::fclose(f);
  TXAes aes;
  if (!aes.AESEncFile(plainPath, d.containerPath, d.key))
    throw std::runtime_error("AESEncFile failed");
  std::remove(plainPath.c_str());

  f = std::fopen(d.containerPath.c_str(), "rb");
  d.container.resize(16 + PLAIN_SIZE);
  if (f == nullptr ||
      std::fread(d.container.data(), 1, d.container.size(), f) != d.container.size())
    throw std::runtime_error("cannot read the container");
  std::fclose(f);
}

void Cleanup() {
  const std::string& path = Shared().containerPath;
  std::remove(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
}

// Our in-memory entry: the same decryption loop as AESDecFile, without file I/O.
void BM_OursMemory(benchmark::State& state) {
  const Data& d = Shared();
  TXAes aes;
  std::vector<std::uint8_t> plain;
  for (auto _ : state) {
    if (aes.AESDecMem(d.container.data(), d.container.size(), d.key, plain) != 1)
      state.SkipWithError("AESDecMem failed");
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PLAIN_SIZE));
}

// AESDecFile itself: the container file (in the page cache) into /dev/null.
void BM_OursFile(benchmark::State& state) {
  const Data& d = Shared();
  TXAes aes;
  for (auto _ : state)
    if (aes.AESDecFile(d.containerPath, "/dev/null", d.key) != 1)
      state.SkipWithError("AESDecFile failed");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PLAIN_SIZE));
}

void BM_OpenSsl(benchmark::State& state) {
  const Data& d = Shared();
  const std::uint8_t iv[16] = {};
  std::vector<std::uint8_t> plain(PLAIN_SIZE);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    if (EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, d.key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
        EVP_DecryptUpdate(ctx, plain.data(), &n, d.container.data() + 16,
                          static_cast<int>(PLAIN_SIZE)) != 1)
      state.SkipWithError("OpenSSL failed");
    benchmark::DoNotOptimize(plain.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(PLAIN_SIZE));
}

BENCHMARK(BM_OursMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSsl)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's best bytes per second over its repetitions while printing as
// usual. The best of several interleaved repetitions is the figure least disturbed by
// other work on the machine.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: no escape codes in a log or a pipe.
  RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_None) {}
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      double& best = rates[run.run_name.function_name];
      best = std::max(best, it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::map<std::string, double> RunAll() {
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  return reporter.rates;
}

double Mib(double bytesPerSecond) {
  return bytesPerSecond / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool child = argc > 1 && std::strcmp(argv[argc - 1], CHILD_FLAG) == 0;
  if (child) --argc;
  // Defaults that the command line can still override: repetitions in random order, so
  // a burst of load elsewhere does not fall on one side of the comparison only.
  std::vector<char*> args{argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=7", "--benchmark_min_time=0.2",
                            "--benchmark_enable_random_interleaving=true"};
  for (auto& d : defaults) args.push_back(d.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  Prepare();
  auto rates = RunAll();
  Cleanup();
  const double ours = rates["BM_OursMemory"];
  const double oursFile = rates["BM_OursFile"];
  const double openssl = rates["BM_OpenSsl"];
  if (child) {
    // Read by the parent.
    std::printf("@rates %.6e %.6e %.6e\n", ours, oursFile, openssl);
    return 0;
  }

  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  self[len] = '\0';
  const std::string command = std::string("OPENSSL_ia32cap='") + NO_AESNI_MASK + "' '" + self +
                              "' --benchmark_color=false " + CHILD_FLAG;
  std::printf("\n-- again with OPENSSL_ia32cap=%s (OpenSSL without AES-NI) --\n", NO_AESNI_MASK);
  std::fflush(stdout);
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 1;
  double childOurs = 0, childOursFile = 0, childOpenssl = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const char* reported = std::strstr(line, "@rates ");
    if (reported != nullptr &&
        std::sscanf(reported, "@rates %lf %lf %lf", &childOurs, &childOursFile, &childOpenssl) == 3)
      continue;
    std::fputs(line, stdout);
  }
  const int status = pclose(pipe);
  if (status != 0 || childOpenssl <= 0) {
    std::printf("the run without AES-NI failed (status %d)\n", status);
    return 1;
  }

  std::printf(
      "\nbest throughput MiB/s: ours (memory) %.1f, ours (AESDecFile) %.1f, "
      "OpenSSL (AES-NI) %.1f\n",
      Mib(ours), Mib(oursFile), Mib(openssl));
  std::printf(
      "best throughput MiB/s, run without AES-NI: ours (memory) %.1f, ours (AESDecFile) %.1f, "
      "OpenSSL (no AES-NI) %.1f\n",
      Mib(childOurs), Mib(childOursFile), Mib(childOpenssl));
  const double slowdown = openssl / childOpenssl;
  std::printf("OpenSSL default / masked speed: %.2f (%s)\n", slowdown,
              slowdown >= 2.0 ? "the mask took effect" : "WARNING: the mask had no visible effect");
  std::printf("ratio vs OpenSSL (AES-NI): %.2f (AESDecFile: %.2f)\n", ours / openssl,
              oursFile / openssl);
  std::printf("ratio vs OpenSSL (no AES-NI): %.2f (AESDecFile: %.2f)\n", childOurs / childOpenssl,
              childOursFile / childOpenssl);
  return 0;
}
