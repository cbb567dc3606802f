// A whole download by the client (start-up, fetch, decrypt, verify, write, sync, state file, install) against
// only writing the same files with plain writes and the same final sync, aria2c fetching the same chunks into
// files and curl fetching them into /dev/null. Each is a process of its own, as is the depot, which serves
// from memory. First, what the client's memory keeps of a few very large answers.
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "bench/report.h"
#include "common/files.h"
#include "testing/catalogue.h"
#include "testing/child_process.h"
#include "testing/content_packer.h"
#include "testing/depot.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using fakes::ChildProcess;
using Command = std::vector<std::string>;

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
constexpr std::size_t kGameSize = 1024 * MiB;  // One GiB, so CPU seconds are per GiB.
constexpr int kRounds = 3;

struct Shape {
  std::string_view name;
  std::size_t file_size;
  std::size_t chunk_size;
};
constexpr Shape kShapes[] = {
    {"large_files", 256 * MiB, 16 * MiB},
    {"small_files", 64 * KiB, 1 * MiB},
    {"small_chunks", 256 * MiB, 256 * KiB},
};

// The depot process. It leaves what the downloaders need in `folder` and prints the server's address.
[[noreturn]] void serve(const Shape& shape, const fs::path& folder) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (std::size_t i = 0; i < kGameSize / shape.file_size; ++i) {
    fakes::put_file(folder / fmt::format("source/{:03}/{}.pak", i / 128, i),
                    fakes::noise(shape.file_size, i));
  }
  const auto packed = std::make_shared<fakes::PackedVersion>(
      fakes::pack_folder(folder / "source", "g", "v1", shape.chunk_size));
  fs::remove_all(folder / "source");

  fakes::Depot depot(4);
  depot.host(packed);
  fakes::PellumServer server;
  fakes::serve_depots(server, {depot.url()});
  fakes::serve_download(server, *packed);

  std::string aria_input, curl_config;
  for (const auto& [id, bytes] : packed->chunks) {
    aria_input += fmt::format("{}content/g/v1/{}\n", depot.url(), id);
    curl_config += fmt::format("url={}content/g/v1/{}\noutput=/dev/null\n", depot.url(), id);
  }
  fakes::put_file(folder / "aria-input", aria_input);
  fakes::put_file(folder / "curl-config", curl_config);
  fakes::put_file(folder / "key", server.credentials().private_key);
  fmt::print("{}\n", server.url());
  std::fflush(stdout);
  for (;;) ::pause();
}

// The client's resident memory before and after one operation whose size the server sets: the download of a
// version of a million files, one whose manifest carries a 60 MB text among its fields, and a library fetch
// with a game's 60 MB description. What the operation took should go back once it has ended.
struct MemoryCase {
  std::string_view name;
  std::string_view client_mode;  // Of testing/download_client.
  std::size_t files;
  std::size_t long_text;  // Bytes of a field: one that the manifest's reader skips, or a game's description.
};
constexpr MemoryCase kMemoryCases[] = {
    {"many_files", "measure", 1'000'000, 0},
    {"long_field", "measure", 20, 60'000'000},
    {"long_library_field", "library", 20, 60'000'000},
};

// The manifest answer with each record written as the array of its fields, as the client also reads them, so
// that a million files stay below the largest answer that the client takes.
std::string compact_answer(const games::downloads::DownloadInformation& information) {
  const auto bytes = [](const common::Block& block) {
    std::string text = "[";
    for (const auto byte : block) text += fmt::format("{},", static_cast<unsigned>(byte));
    text.back() = ']';
    return text;
  };
  std::string answer = R"({"fileList":{)";
  for (const auto& [name, key] : information.fileList) answer += fmt::format(R"("{}":"{}",)", name, key);
  answer.back() = '}';
  answer += R"(,"manifests":{)";
  for (const auto& [key, manifest] : information.manifests) {
    answer += fmt::format(R"("{}":["{}",{{)", key, manifest.version);
    for (const auto& [id, chunk] : manifest.chunks) {
      answer += fmt::format(R"("{}":[[)", id);
      for (const auto& piece : chunk.files)
        answer +=
            fmt::format(R"(["{}",{},{},{}],)", piece.filename, piece.start, piece.length, piece.permissions);
      answer.back() = ']';
      answer += fmt::format(R"(,"{}",{}],)", chunk.checksum, bytes(chunk.iv));
    }
    answer.back() = '}';
    answer += fmt::format(",{},{}],", manifest.size, bytes(manifest.key));
  }
  answer.back() = '}';
  return answer + fmt::format(R"(,"installSize":{},"downloadSize":{}}})", information.installSize,
                              information.downloadSize);
}

[[noreturn]] void serve_memory_case(const MemoryCase& shape, const fs::path& folder) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  fakes::Packer packer("g", "v1", MiB);
  for (std::size_t i = 0; i < shape.files; ++i)
    packer.add(fmt::format("{:x}/{:x}", i / 4096, i), fakes::noise(16, i));
  const auto packed = std::make_shared<fakes::PackedVersion>(std::move(packer).finish());

  fakes::Depot depot(4);
  depot.host(packed);
  fakes::PellumServer server;
  fakes::serve_depots(server, {depot.url()});
  fakes::serve_download(server, *packed);
  std::string answer = compact_answer(packed->information);
  if (shape.long_text > 0 && shape.client_mode == "measure")
    answer.insert(1, fmt::format(R"("notes":"{}",)", std::string(shape.long_text, 'x')));
  server.api("GET", "game/manifest", fakes::Reply{200, std::move(answer)});
  std::vector<games::Game> library = fakes::sample_library(20);
  if (shape.client_mode == "library") library.front().mDescription = std::string(shape.long_text, 'x');
  fakes::serve_library(server, library);
  fakes::put_file(folder / "key", server.credentials().private_key);
  fmt::print("{}\n", server.url());
  std::fflush(stdout);
  for (;;) ::pause();
}

void measure_memory(const MemoryCase& shape) {
  const fakes::TempDir folder;
  fakes::enter_sandbox(folder.path());
  ChildProcess depot({fakes::this_executable(), "memory", std::string(shape.name), folder.path()},
                     ChildProcess::Output::Capture);
  const std::string server_url = depot.read_line().value();
  ChildProcess client({fakes::built_program("testing/download_client"), std::string(shape.client_mode),
                       folder / "output", server_url, folder / "key", "4"},
                      ChildProcess::Output::Capture);
  const std::string line = client.read_line().value_or("");
  if (client.wait().code != 0 || !line.starts_with("resident "))
    throw std::runtime_error(fmt::format("the client failed in {}", shape.name));
  double before = 0, after = 0;
  if (std::sscanf(line.c_str(), "resident %lf %lf", &before, &after) != 2)
    throw std::runtime_error("unreadable: " + line);
  fmt::print("{}: the client holds {:.0f} MiB before and {:.0f} MiB after (target: within 50)\n", shape.name,
             before, after);
  const std::string prefix = fmt::format("download_memory_{}_", shape.name);
  bench::report(prefix + "before_mib", before);
  bench::report(prefix + "after_mib", after);
  bench::report(prefix + "kept_mib", after - before);
}

// The reference: the game's files, written from memory, then one sync of the file system as the client does.
[[noreturn]] void write_files(const Shape& shape, const fs::path& output) {
  const std::size_t piece = std::min(shape.file_size, 16 * MiB);
  const std::string bytes = fakes::noise(piece, 0);
  for (std::size_t i = 0; i < kGameSize / shape.file_size; ++i) {
    const fs::path file = output / fmt::format("{:03}/{}.pak", i / 128, i);
    common::create_directories(file.parent_path()).value();
    const auto opened = common::File::open(file, O_WRONLY | O_CREAT | O_TRUNC).value();
    for (std::size_t offset = 0; offset < shape.file_size; offset += piece)
      opened.write_at(offset, bytes).value();
  }
  common::sync_file_system(output).value();
  std::exit(0);
}

struct Sample {
  double seconds;
  ChildProcess::Exit usage;
};

Sample run_once(const Command& command, const fs::path& output) {
  // Nobody pays for the writes of the run before.
  fs::remove_all(output);
  fs::create_directory(output);
  common::sync_file_system(output).value();

  const auto start = std::chrono::steady_clock::now();
  const ChildProcess::Exit usage = ChildProcess(command).wait();
  if (usage.code != 0) throw std::runtime_error(command[0] + " failed");
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage};
}

// The median run of each. They take turns, so that a slow moment of the machine hits them alike.
std::map<std::string, Sample> compare(const std::map<std::string, Command>& commands,
                                      const fs::path& output) {
  std::map<std::string, std::vector<Sample>> samples;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& [name, command] : commands) samples[name].push_back(run_once(command, output));
  }
  std::map<std::string, Sample> medians;
  for (auto& [name, runs] : samples) {
    std::ranges::sort(runs, {}, &Sample::seconds);
    const Sample& median = medians[name] = runs[kRounds / 2];
    fmt::print("  {:<7}{:7.0f} MiB/s{:7.2f} CPU s/GiB{:6.0f} MiB peak\n", name,
               kGameSize / MiB / median.seconds, median.usage.cpu_seconds, median.usage.peak_mebibytes);
  }
  return medians;
}

void measure(const Shape& shape) {
  const fakes::TempDir folder;
  fakes::enter_sandbox(folder.path());
  ChildProcess depot({fakes::this_executable(), std::string(shape.name), folder.path()},
                     ChildProcess::Output::Capture);
  const std::string server_url = depot.read_line().value();
  const fs::path output = folder / "output";

  for (const std::string connections : {"4", "16"}) {
    fmt::print("{}, {} connections\n", shape.name, connections);
    auto runs = compare({{"write", {fakes::this_executable(), "write", std::string(shape.name), output}},
                         {"pellum",
                          {fakes::built_program("testing/download_client"), "download", output, server_url,
                           folder / "key", connections}},
                         {"aria2c",
                          {"aria2c", "--no-conf", "--quiet", "--no-proxy=127.0.0.1", "--file-allocation=none",
                           "--split=1", "-j", connections, "-i", folder / "aria-input", "-d", output}},
                         {"curl",
                          {"curl", "--fail", "--no-progress-meter", "--parallel", "--parallel-immediate",
                           "--parallel-max", connections, "-K", folder / "curl-config"}}},
                        output);
    const Sample& ours = runs["pellum"];
    const std::string prefix = fmt::format("download_{}_{}_", shape.name, connections);
    bench::report(prefix + "write_ratio", runs["write"].seconds / ours.seconds);
    bench::report(prefix + "aria2c_ratio", runs["aria2c"].seconds / ours.seconds);
    bench::report(prefix + "curl_ratio", runs["curl"].seconds / ours.seconds);
    bench::report(prefix + "cpu_seconds_per_gib", ours.usage.cpu_seconds);
    // What the client costs beyond writing the files, measured in the same run so that the machine's load
    // and the file system's cost fall out.
    bench::report(prefix + "cpu_over_write_s_per_gib",
                  ours.usage.cpu_seconds - runs["write"].usage.cpu_seconds);
    bench::report(prefix + "peak_mib", ours.usage.peak_mebibytes);
  }
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc == 3) serve(*std::ranges::find(kShapes, argv[1], &Shape::name), argv[2]);
  if (argc == 4 && argv[1] == std::string_view("memory"))
    serve_memory_case(*std::ranges::find(kMemoryCases, argv[2], &MemoryCase::name), argv[3]);
  if (argc == 4) write_files(*std::ranges::find(kShapes, argv[2], &Shape::name), argv[3]);
  for (const MemoryCase& shape : kMemoryCases) measure_memory(shape);
  for (const Shape& shape : kShapes) measure(shape);
} catch (const std::exception& error) {
  fmt::print(stderr, "{}\n", error.what());
  return 1;
}
