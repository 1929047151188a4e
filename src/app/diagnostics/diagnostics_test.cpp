#include <sys/stat.h>

#include <filesystem>

#include "app/core/test_support.h"
#include "app/core/zip_test_support.h"
#include "app/diagnostics/diagnostics_bundle.h"
#include "app/diagnostics/diagnostics_metrics.h"

namespace kyn::app {
namespace {

class DiagnosticsTest : public testing::AppEnvTest {};

TEST_F(DiagnosticsTest, TailLines) {
  std::string f = work() + "/log.txt";
  std::string text;
  for (int i = 1; i <= 30; ++i) text += (i % 3 == 0 ? "  line" + std::to_string(i) + "  " : "   ") + "\r\n";
  writeFile(f, text);
  auto tail = tailLines(f, 18);
  ASSERT_EQ(tail.size(), 10u);
  EXPECT_EQ(tail.front(), "line3");
  EXPECT_EQ(tail.back(), "line30");

  text.clear();
  for (int i = 1; i <= 40; ++i) text += "l" + std::to_string(i) + "\n";
  writeFile(f, text);
  tail = tailLines(f, 18);
  ASSERT_EQ(tail.size(), 18u);
  EXPECT_EQ(tail.front(), "l23");
  EXPECT_TRUE(tailLines(f, 0).empty());
  EXPECT_TRUE(tailLines(work() + "/none", 5).empty());
}

TEST_F(DiagnosticsTest, BundleEntriesAndMaskedSummary) {
  std::string logs = work() + "/logs";
  writeFile(logs + "/kyn-app.log", "current\n");
  writeFile(logs + "/kyn-app.log.1", "older\n");
  writeFile(logs + "/kyn-app-2026-01-01.log", "dated\n");
  std::filesystem::create_directories(logs + "/kyn-app.log.d");
  writeFile(work() + "/crash.json", R"({"panic":"boom"})");
  setEnv("KYN_API_KEY", "sk-secret-abcd1234");
  setEnv("KYN_API_BASE", "https://svc-user:svc-pass@api.example/v1");
  setEnv("KYN_CONFIG_PATH", work() + "/cfg.json");
  writeFile(work() + "/cfg.json", R"({"active_model":" m1 ","models":[{"api_key":"sk-in-file"},{}]})");

  Json startup{{"b", 1},
               {"a", 2},
               {"proxy", {{"url", "http://px-user:px-pass@127.0.0.1:8080"}, {"list", {"ftp://u@h/", "plain@text"}}}}};
  auto out =
      ExportDiagnosticBundle(work() + "/out/bundle", logs + "/kyn-app.log", "  ", startup, work() + "/crash.json");
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, work() + "/out/bundle.zip");
  struct stat st {};
  ASSERT_EQ(::stat(out->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto entries = readZipForTest(*out);
  std::vector<std::string> names;
  std::string all;
  for (const auto& e : entries) {
    names.push_back(e.Name);
    all += e.Content;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"report/summary.txt", "app/build.json", "app/metadata.json",
                                             "config/core_config_summary.json", "core/startup_diagnostics.json",
                                             "logs/kyn-app.log", "logs/kyn-app.log.1", "crash/last_crash.json"}));
  EXPECT_EQ(entries[0].Content, "当前没有可导出的运行时摘要。");
  // Members sorted, addresses without their user information.
  EXPECT_LT(entries[4].Content.find("\"a\""), entries[4].Content.find("\"b\""));
  Json start = Json::parse(entries[4].Content);
  EXPECT_EQ(start["a"], 2);
  EXPECT_EQ(start["proxy"]["url"], "http://127.0.0.1:8080");
  EXPECT_EQ(start["proxy"]["list"], (Json{"ftp://h/", "plain@text"}));
  Json summary = Json::parse(entries[3].Content);
  EXPECT_EQ(summary["api_key_masked"], "****1234");
  EXPECT_EQ(summary["active_profile"], "m1");
  EXPECT_EQ(summary["model_count"], 2);
  EXPECT_EQ(all.find("sk-secret"), std::string::npos);
  EXPECT_EQ(all.find("sk-in-file"), std::string::npos);
  // No address in the bundle carries a user or password.
  EXPECT_EQ(summary["api_base"], "https://api.example/v1");
  for (const char* secret : {"svc-user", "svc-pass", "px-user", "px-pass"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  Json meta = Json::parse(entries[2].Content);
  EXPECT_EQ(meta["log_files"].size(), 2u);
  EXPECT_EQ(meta["crash_report_path"], work() + "/crash.json");
}

TEST(CoreConfigSummary, WrittenInItsOrderWithEmptyTextsLeftOut) {
  struct Case {
    const char* name;
    coreConfigSummary summary;
    const char* json;
  } cases[] = {
      {"nothing set", {}, R"({"path":"","model_count":0,"trusted_workspace_count":0})"},
      {"every member",
       {"/c.json", "work", 3, "m1", "en", -1, "https://api.test", "****efgh"},
       R"({"path":"/c.json","active_profile":"work","model_count":3,"selected_model":"m1","language":"en",)"
       R"("trusted_workspace_count":-1,"api_base":"https://api.test","api_key_masked":"****efgh"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpJson(Json(c.summary)), c.json);
  }
}

TEST_F(DiagnosticsTest, KeyMaskingAndPaths) {
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{"abcd", "****"}, {"abcdefgh", "****efgh"}, {std::nullopt, std::nullopt}}) {
    if (c.key) {
      setEnv("KYN_API_KEY", *c.key);
    } else {
      unsetEnv("KYN_API_KEY");
    }
    Json j = buildCoreConfigSummary();
    if (c.want) {
      EXPECT_EQ(j["api_key_masked"], *c.want);
    } else {
      EXPECT_FALSE(j.contains("api_key_masked"));
    }
  }
  EXPECT_EQ(normalizeDiagnosticBundlePath(" a/B.ZIP "), "a/B.ZIP");
  EXPECT_EQ(normalizeDiagnosticBundlePath("a/b"), "a/b.zip");
  auto blank = ExportDiagnosticBundle("  ", "", "", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "destination path required");
}

TEST_F(DiagnosticsTest, UnreadableLogLeavesNoFile) {
  std::string logs = work() + "/logs";
  writeFile(logs + "/kyn-app.log", "x\n");
  std::filesystem::create_symlink(logs + "/gone", logs + "/kyn-app.log.2");  // vanished target
  std::string dest = work() + "/bundle.zip";
  writeFile(dest, "previous");
  auto out = ExportDiagnosticBundle(dest, logs + "/kyn-app.log", "s", std::nullopt);
  ASSERT_FALSE(out);
  EXPECT_EQ(readFile(dest), "previous");
  for (const auto& e : std::filesystem::directory_iterator(work())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("bundle.zip.")) << e.path();
  }
}

TEST_F(DiagnosticsTest, MetricsArePlausible) {
  volatile uint64_t spin = 0;
  for (int i = 0; i < 30000000; ++i) spin = spin + i;
  std::vector<char> block(8 << 20, 1);
  writeFile(home() + "/.kyn/core/data.bin", std::string(5000, 'x'));
  AppResourceMetrics m = collectAppResourceMetrics();
  EXPECT_GT(m.CPUCumMs, 0u);
  EXPECT_GT(m.RSSBytes, 8ull << 20);
  EXPECT_LT(m.RSSBytes, 64ull << 30);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // A sanitizer's own allocator leaves malloc's statistics at zero.
  EXPECT_GT(m.HeapSysBytes, 0u);
#endif
  EXPECT_GE(m.Threads, 1);
  ASSERT_FALSE(m.DiskParts.empty());
  EXPECT_EQ(m.DiskParts[0].label, "工作区与记忆");
  EXPECT_GE(m.DiskParts[0].bytes, 5000);
  int64_t sum = 0;
  for (const auto& p : m.DiskParts) sum += p.bytes;
  EXPECT_EQ(m.DiskBytes, sum);
  Json j = m;
  EXPECT_TRUE(j.contains("threads") && j.contains("toolchain") && j["rssIsPeak"] == true);
}

}  // namespace
}  // namespace kyn::app
