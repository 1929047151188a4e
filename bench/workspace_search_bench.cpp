// Global search's file walk on a generated tree against ripgrep in the same run,
// and the folder listing of 10,000 and 100,000 entries.
//   tree: 20,000 files in 2,000 folders, node_modules and .git decoys, sizes from
//   empty to 256 KiB; ripgrep: `rg --files` for the walk, `rg -i -F -m1
//   --max-filesize 128K` for contents.
// After the benchmarks, kyn's file search and `rg -i -F -l --max-filesize 128K` take
// turns on the same trees (one that fills the search's content limit exactly: 80 files
// of 128 KiB with a needle in some; and the large tree): the median of each, the median
// of the rounds' ratios, both hit counts and the machine's load are printed.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/search/global_search.h"
#include "app/workspace/workspace_files.h"
#include "base/process.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kyn-search-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

const std::string& tree() {
  static std::string root = [] {
    fs::path r = scratch() / "tree";
    std::mt19937 rng(7);
    const size_t sizes[] = {0, 120, 900, 4 * 1024, 32 * 1024, 100 * 1024, 256 * 1024};
    std::string filler;
    for (int i = 0; filler.size() < 256 * 1024; ++i) filler += "line " + std::to_string(i) + " lorem ipsum dolor\n";
    int files = 0;
    for (int d = 0; d < 2000; ++d) {
      fs::path dir = r / ("pkg" + std::to_string(d % 40)) / ("mod" + std::to_string(d));
      if (d % 100 == 0) dir = r / "node_modules" / ("dep" + std::to_string(d));
      if (d % 100 == 1) dir = r / ".git" / "objects" / std::to_string(d);
      fs::create_directories(dir);
      for (int f = 0; f < 10; ++f, ++files) {
        std::ofstream(dir / ("file" + std::to_string(f) + ".txt")) << filler.substr(0, sizes[rng() % 7]);
      }
    }
    return r.string();
  }();
  return root;
}

// 80 files of 128 KiB, the most the search reads for content, mixed case text with the
// needle near the end of every third file.
const std::string& limitTree() {
  static std::string root = [] {
    fs::path r = scratch() / "limit";
    std::string body;
    for (int i = 0; body.size() < 128 * 1024; ++i)
      body += "Line " + std::to_string(i) + " Lorem IPSUM dolor sit amet\n";
    body.resize(128 * 1024 - 16);
    for (int f = 0; f < 80; ++f) {
      fs::path dir = r / ("src" + std::to_string(f % 8));
      fs::create_directories(dir);
      std::string text = body + (f % 3 == 0 ? "NeedLe here\n" : "nothing here\n");
      std::ofstream(dir / ("part" + std::to_string(f) + ".txt")) << text;
    }
    return r.string();
  }();
  return root;
}

std::string folderOf(int entries) {
  fs::path dir = scratch() / ("flat" + std::to_string(entries));
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    for (int i = 0; i < entries; ++i) {
      if (i % 10 == 0)
        fs::create_directories(dir / ("Dir" + std::to_string(i)));
      else
        std::ofstream(dir / ("file" + std::to_string(i) + ".txt")) << "x";
    }
  }
  return dir.string();
}

void runRipgrep(const std::vector<std::string>& args) {
  kyn::ProcessOptions opts;
  opts.argv = {"rg"};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.stdoutSetup = kyn::StdioSetup::Null();
  opts.stderrSetup = kyn::StdioSetup::Null();
  auto p = kyn::Process::Start(opts);
  if (!p) return;
  (*p)->Wait();
}

void BM_GlobalSearchFiles(benchmark::State& state) {
  const std::string& root = tree();
  for (auto _ : state) benchmark::DoNotOptimize(kyn::app::searchWorkspaceFiles(root, "no such needle"));
}
BENCHMARK(BM_GlobalSearchFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RipgrepFiles(benchmark::State& state) {
  if (kyn::LookPath("rg").empty()) return state.SkipWithError("rg is not installed");
  const std::string& root = tree();
  for (auto _ : state) runRipgrep({"--files", "--no-ignore", "--hidden", "-g", "!node_modules", "-g", "!.git", root});
}
BENCHMARK(BM_RipgrepFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RipgrepContents(benchmark::State& state) {
  if (kyn::LookPath("rg").empty()) return state.SkipWithError("rg is not installed");
  const std::string& root = tree();
  for (auto _ : state) runRipgrep({"-i", "-F", "-m1", "--max-filesize", "128K", "no such needle", root});
}
BENCHMARK(BM_RipgrepContents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListDirectory(benchmark::State& state) {
  std::string dir = folderOf(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kyn::app::readDirectoryListing(dir));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListDirectory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Files ripgrep names for a case-insensitive fixed-string search within the size limit.
size_t ripgrepHits(const std::string& root, const std::string& query) {
  std::string out = (scratch() / "rg-out").string();
  fs::remove(out);  // the output is appended to
  kyn::ProcessOptions opts;
  opts.argv = {
      "rg",   "-i",  "-F", "-l", "--no-ignore", "--hidden", "-g", "!node_modules", "-g", "!.git", "--max-filesize",
      "128K", query, root};
  opts.stdoutSetup = kyn::StdioSetup::File(out);
  opts.stderrSetup = kyn::StdioSetup::Null();
  auto p = kyn::Process::Start(opts);
  if (!p) return 0;
  (*p)->Wait();
  std::ifstream in(out);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Kyn and ripgrep in turn, so that a change of load on the machine falls on both.
void compareWithRipgrep(const char* name, const std::string& root, const std::string& query) {
  if (kyn::LookPath("rg").empty()) return;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> kynMs, rgMs, ratios;
  size_t kynHits = 0, rgHits = 0;
  for (int round = 0; round < 21; ++round) {
    auto t0 = Clock::now();
    auto o = kyn::app::searchWorkspaceFiles(root, query);
    auto t1 = Clock::now();
    rgHits = ripgrepHits(root, query);
    auto t2 = Clock::now();
    kynHits = o.hits.size();
    kynMs.push_back(ms(t1 - t0));
    rgMs.push_back(ms(t2 - t1));
    ratios.push_back(kynMs.back() / rgMs.back());
  }
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf("%-12s kyn %7.2f ms (%zu hits)  ripgrep %7.2f ms (%zu hits)  ratio %.2f (median of rounds)  load %.1f\n",
              name, median(kynMs), kynHits, median(rgMs), rgHits, median(ratios), load[0]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compareWithRipgrep("limit tree", limitTree(), "needle");
  compareWithRipgrep("large tree", tree(), "lorem ipsum dolor");
  std::error_code ec;
  fs::remove_all(scratch(), ec);
}
