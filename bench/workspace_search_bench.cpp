// Global search's file walk on a generated tree, the folder listing of 10,000 and 100,000
// entries, and the file search against ripgrep like for like.
//   Google Benchmark lines (in this process, warm, no anchor): the search's walk of 20,000
//   files in 2,000 folders (node_modules and .git decoys, sizes from empty to 256 KiB) and
//   the folder listings; BM_Ripgrep* time whole `rg` processes on the same tree, for scale.
//   Like for like, afterwards: kyn's search and ripgrep as whole processes on the same files
//   (skip globs node_modules and .git, the 128 KiB cap, case-insensitive fixed string, files
//   listed: `rg -i -F -l`), taking turns round by round on the cores this program may use:
//     search work   eight searches of the tree in one process (kyn: workspace_search_once with
//                   a count; ripgrep: the folder named eight times, which it searches once for
//                   each name), the process's CPU (user + system, every thread) less that of
//                   the same program doing eight searches of an empty tree right after it, over
//                   eight; the median of the rounds: the search alone, both sides warm alike
//                   after the first. One search a process drowned in the process's own start
//                   and end (25-80 ms of CPU on a loaded machine, against 4-8 ms a search),
//                   which swung single runs' ratios from 0.54 to 1.18;
//     fresh process the whole process doing one search, wall time and CPU: the first search
//                   of a new process (kyn: workspace_search_once, which links the search code
//                   alone; ripgrep's process likewise carries only its own code).
//   The tree: 80 files of 128 KiB, the most the search reads for content, with the needle
//   near the end of every third file; a query found there and one found nowhere (every file
//   read whole). (The large tree is no like-for-like case: the search reads at most 80
//   files' contents there, ripgrep all of them.) Medians, both hit counts, the cores and the
//   load average are printed. Pin the whole run (taskset -c ...) on a shared
//   machine: both sides then run on the same cores. KYN_SEARCH_ONCE=<another build's
//   workspace_search_once> holds that build against the same ripgrep runs.
// Measured (release build, taskset -c 6,7, runs of 61 interleaved rounds each, medians, 8 cores
// shared with other builds and tests, load average 11-32), eight searches a process, each run of
// this build followed by one of the build before it (KYN_SEARCH_ONCE, both built alike), 5 runs each:
//   "needle" search work   kyn/ripgrep 0.80, 0.77, 0.69, 0.73, 0.75: median 0.75
//                          (kyn 2.8-4.7 ms, median 3.2; ripgrep 3.8-5.8 ms)
//                          before: 0.84, 0.89, 0.90, 0.77, 0.80: median 0.84 (kyn median 3.6 ms)
//                          (one search a process, before: 11 runs 0.61-1.18, median 0.87)
//   fresh process CPU 0.51-0.56x, before 0.50-0.58x; the query found nowhere 0.05-0.07x, before
//   0.07-0.08x.
//   BM_GlobalSearchFiles (20,000 files, wall, median of 5, three runs each, taskset -c 4,5, load
//   9-20): 17.4, 14.7 and 9.4 ms, before 25.8, 35.9 and 22.1 ms.
// A file costs an open, an fstat, one read and a close: the listing's type spares a stat of each
// folder and regular file (and past the content limit of every file once one was left unread),
// the read stops at the size fstat gave, and the descriptor is not switched back to blocking.
// The reader thread of before cost more CPU (its start, its memory, the hand-over of every file)
// than its overlap saved.
// Earlier: one pass finding both the query and a zero byte, four reader threads and the whole
// app linked into the fresh process gave 1.58x and 2.97x (21 rounds, load 37-39).

#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>

#include "app/search/global_search.h"
#include "app/workspace/workspace_files.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch() {
  static kyn::testing::TempDir dir;
  return dir.path();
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct ProcessRun {
  double wallMs = 0;
  double cpuMs = 0;  // user + system of the process and all its threads
  size_t lines = 0;  // lines it printed
};

// Runs a program to its end with its output in a file; its time and CPU come from wait4.
ProcessRun runProcess(const std::vector<std::string>& argv) {
  std::string out = (scratch() / "process-out").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ProcessRun r;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  auto ms = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) * 1000 + tv.tv_usec / 1000.0; };
  r.cpuMs = ms(ru.ru_utime) + ms(ru.ru_stime);
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) ++r.lines;
  return r;
}

// KYN_SEARCH_ONCE names another build's workspace_search_once, to hold two builds against the
// same ripgrep runs.
std::string onceProgram() {
  const char* other = std::getenv("KYN_SEARCH_ONCE");
  return other && *other ? other : KYN_SEARCH_ONCE_PATH;
}
std::vector<std::string> kynArgs(const std::string& root, const std::string& query, int times) {
  return {onceProgram(), root, query, std::to_string(times)};
}
// ripgrep searches a folder named several times once for each.
std::vector<std::string> rgArgs(const std::string& root, const std::string& query, int times) {
  std::vector<std::string> args = {
      "rg",   "-i", "-F", "-l", "--no-ignore", "--hidden", "-g", "!node_modules", "-g", "!.git", "--max-filesize",
      "128K", query};
  for (int i = 0; i < times; ++i) args.push_back(root);
  return args;
}

std::string cpuList() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

// kyn and ripgrep as whole processes in turn, so that a change of load falls on both.
void compareWithRipgrep(const char* name, const std::string& root, const std::string& query) {
  if (kyn::LookPath("rg").empty()) return;
  const std::string empty = (scratch() / "empty").string();
  fs::create_directories(empty);
  constexpr int kRounds = 61;
  // Searches per process for the search work: a process's start and end vary by more than one
  // search costs on a loaded machine, so one search a process drowned in that.
  constexpr int kTimes = 8;
  std::vector<double> kynCpu, rgCpu, kynWorks, rgWorks, kynWall, rgWall;
  size_t kynHits = 0, rgHits = 0;
  bool repeatsAgree = true;
  for (int round = 0; round < kRounds; ++round) {
    // Who goes first changes every round: neither always meets the other's warm caches.
    for (int side = 0; side < 2; ++side) {
      const bool kyn = (side + round) % 2 == 0;
      auto args = [&](const std::string& where, int times) {
        return kyn ? kynArgs(where, query, times) : rgArgs(where, query, times);
      };
      auto fresh = runProcess(args(root, 1));
      // The same program on the empty tree right after, so that a change of load between rounds
      // falls on both halves of one difference.
      auto work = runProcess(args(root, kTimes));
      double each = (work.cpuMs - runProcess(args(empty, kTimes)).cpuMs) / kTimes;
      repeatsAgree = repeatsAgree && work.lines == fresh.lines * kTimes;
      (kyn ? kynCpu : rgCpu).push_back(fresh.cpuMs);
      (kyn ? kynWall : rgWall).push_back(fresh.wallMs);
      (kyn ? kynWorks : rgWorks).push_back(each);
      (kyn ? kynHits : rgHits) = fresh.lines;
    }
  }
  double load[1] = {0};
  getloadavg(load, 1);
  const double kynWork = median(kynWorks), rgWork = median(rgWorks);
  std::printf("%s, query \"%s\": %d rounds, cores %s, load average %.1f; hits kyn %zu, ripgrep %zu%s\n", name,
              query.c_str(), kRounds, cpuList().c_str(), load[0], kynHits, rgHits,
              kynHits == rgHits && repeatsAgree ? "" : "  (HITS DIFFER)");
  std::printf("  search work (%d a process, less the empty tree's): kyn %6.2f ms  ripgrep %6.2f ms  ratio %.2f\n",
              kTimes, kynWork, rgWork, kynWork / rgWork);
  std::printf("  fresh process, wall:                            kyn %6.2f ms  ripgrep %6.2f ms  ratio %.2f\n",
              median(kynWall), median(rgWall), median(kynWall) / median(rgWall));
  std::printf("  fresh process, CPU:                             kyn %6.2f ms  ripgrep %6.2f ms  ratio %.2f\n",
              median(kynCpu), median(rgCpu), median(kynCpu) / median(rgCpu));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compareWithRipgrep("limit tree (80 x 128 KiB)", limitTree(), "needle");
  compareWithRipgrep("limit tree (80 x 128 KiB)", limitTree(), "sit amet, consectetur");
}
