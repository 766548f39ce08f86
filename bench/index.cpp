// Opening and writing a drive whose index holds 1,000 versions of 1,000 files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "drive/index_json.h"
#include "drive/open.h"
#include "drive/sha1.h"

namespace {

using namespace bramblebox::drive;

// Builds the index in memory: 1000 × 1000 gives a million file records, and neighbouring versions
// differ only in every tenth file.
Index generated_index(int versions, int files) {
  Index index = new_index();
  index.name = "site";
  for (int v = 1; v <= versions; ++v) {
    Version version;
    version.id = std::to_string(v);
    for (int f = 0; f < files; ++f) {
      // The same records as bench/index-vs-python.sh writes: every tenth
      // file changes from one version to the next.
      std::string path = "src/dir-" + std::to_string(f / 50) + "/file-" + std::to_string(f) + ".txt";
      // Each hash is SHA-1 of "f:x", with x the version number for every tenth file and 0
      // otherwise: file 20 in version 3 hashes "20:3", file 21 always "21:0".
      version.files.insert(path, sha1_hex(std::to_string(f) + ":" + std::to_string(f % 10 == 0 ? v : 0)));
    }
    // Hashed over the text form of the file list, so versions with different files get different
    // hashes.
    version.hash = sha1_hex(write_files_text(version.files));
    version.author = "bench-host";
    version.timestamp = "2026-12-15T08:00:00.123+00:00";
    index.versions.emplace(version.id, std::move(version));
  }
  index.current = std::to_string(versions);
  index.keep_hours = 24;
  return index;
}

/// A drive folder with the generated index in place, removed at exit.
struct BenchDrive {
  std::string path;
  Index index;
  BenchDrive() {
    char pattern[] = "/tmp/bramblebox-bench-XXXXXX";
    path = ::mkdtemp(pattern);
    index = generated_index(1000, 1000);
    std::filesystem::create_directories(path + "/.bramblebox/archive");
    // Every benchmark reads or rewrites this file, so a failed save stops the run.
    if (!save_index(index, path + "/.bramblebox/index.json")) std::abort();
  }
  ~BenchDrive() { std::filesystem::remove_all(path); }
};

BenchDrive& bench_drive() {
  // Built on first use and shared; each benchmark calls it before its timed loop, so generating
  // and saving the index is never timed.
  static BenchDrive drive;
  return drive;
}

void BM_LoadDrive(benchmark::State& state) {
  auto& drive = bench_drive();
  for (auto _ : state) {
    auto opened = load_drive(drive.path);
    // Any other version count is a failure, so a partial read cannot pass as a fast one.
    if (!opened || opened->index.versions.size() != 1000) state.SkipWithError("load_drive failed");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_LoadDrive)->Unit(benchmark::kMillisecond);

void BM_SaveIndex(benchmark::State& state) {
  auto& drive = bench_drive();
  std::string index_path = drive.path + "/.bramblebox/index.json";
  // Each iteration overwrites the same index.json with the same index.
  for (auto _ : state)
    if (!save_index(drive.index, index_path)) state.SkipWithError("save_index failed");
}
BENCHMARK(BM_SaveIndex)->Unit(benchmark::kMillisecond);

void BM_WriteIndexPretty(benchmark::State& state) {
  auto& drive = bench_drive();
  for (auto _ : state) benchmark::DoNotOptimize(write_index_pretty(drive.index));
}
BENCHMARK(BM_WriteIndexPretty)->Unit(benchmark::kMillisecond);

void BM_WriteDriveCompact(benchmark::State& state) {
  auto& drive = bench_drive();
  // Loaded once, so only the compact writing is timed.
  auto opened = load_drive(drive.path);
  for (auto _ : state) benchmark::DoNotOptimize(write_drive_compact(*opened));
}
BENCHMARK(BM_WriteDriveCompact)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
