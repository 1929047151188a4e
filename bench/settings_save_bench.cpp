// Saving the settings with a deeply nested member kept in the global document, as a
// 10 KB file can hold: the time and the saved size against the depth. Re-indenting the
// kept member made both quadratic (a member 5,000 levels deep saved as 50 MB); kept
// members are now written as read and the save is linear. "saved/read" is the size of
// the saved document over the one read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/settings/settings_documents.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace {

using namespace kyn;
using namespace kyn::app;

std::string nested(int64_t depth) {
  return "{\"deep\": " + std::string(depth, '[') + "1" + std::string(depth, ']') + ", \"gui_language\": \"zh\"}\n";
}

void BM_SaveWithANestedMember(benchmark::State& state) {
  testing::TempDir dir;
  std::string global = dir / ".kyn.json";
  std::string workspace = dir / "ws";
  std::string text = nested(state.range(0));
  GUISettingsInput in;
  in.Language = "zh";
  size_t saved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)WriteFileAtomic(global, text);
    state.ResumeTiming();
    auto s = SaveGUISettings(global, workspace, "zh", "system", in);
    if (!s) state.SkipWithError(s.error().Message().c_str());
    benchmark::DoNotOptimize(s);
  }
  if (auto after = ReadFile(global)) saved = after->size();
  state.counters["saved/read"] = static_cast<double>(saved) / static_cast<double>(text.size());
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SaveWithANestedMember)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);

// Laying out a value the app sets, nested as deep: levels past the limit stay compact.
void BM_IndentANestedValue(benchmark::State& state) {
  std::string value = std::string(state.range(0), '[') + std::string(state.range(0), ']');
  size_t out = 0;
  for (auto _ : state) {
    std::string laid = indentJSON(value, 1);
    out = laid.size();
    benchmark::DoNotOptimize(laid.data());
  }
  state.counters["out/in"] = static_cast<double>(out) / static_cast<double>(value.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IndentANestedValue)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);

}  // namespace
