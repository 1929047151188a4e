/*
 * Runs the update check against HTTP servers on the loopback interface, with a manual clock so
 * that no test waits for real time. The first tests call the admin, fallback and development
 * checks directly or through UpdateChecker and compare whole error texts where they are fixed.
 * Small builders produce catalogue JSON, and Fallback bundles a failing catalogue with a working
 * release host. Request counters show which service was asked and how often, which is how the
 * cache and the "asks nobody" rules are proved.
 */
#include "update/check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "update/test_support.h"

namespace kyn::update {
namespace {

using testing::LoopbackServer;

// Upper case on purpose: the tests expect lower case back, so a check that forgot to lower the
// digest would fail.
const std::string kDigest = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

UpdateSources sourcesFor(const std::string& channel, const std::string& version, const LoopbackServer& prod,
                         const LoopbackServer& code) {
  UpdateSources s;
  s.channel = channel;
  s.version = version;
  // The trailing slash makes the tests cover trimOrigin; without it a doubled slash in the request
  // path would go unnoticed.
  s.productionOrigin = prod.origin() + "/";
  s.testOrigin = prod.origin();
  s.codeHostOrigin = code.origin();
  return s;
}

// `entries` is pasted in as JSON text, so several entries must be joined with commas by the
// caller.
std::string catalogue(const std::string& entries) {
  return R"({"data":{"packages":[)" + entries + "]}}";
}

// The text is not escaped, so arguments must be free of quotes and backslashes. The id 41, the
// size 1234 and the two notes are the values that the tests look for.
std::string adminEntry(const std::string& channel, const std::string& version, const std::string& fileUrl) {
  return R"({"channel":")" + channel + R"(","versionId":41,"appKey":"kyn-app","platform":"linux-amd64",)" +
         R"("productVersion":")" + version + R"(","fileUrl":")" + fileUrl + R"(","fileSize":1234,)" +
         R"("sha256Hash":")" + kDigest + R"(","releaseNotes":["one","two"]})";
}

// True means the full wait passed, so the retries run at once. False would end them after the
// first failed attempt.
bool noWait(const Context&, std::chrono::milliseconds) {
  return true;
}

TEST(AdminCatalogue, OffersTheLinuxArchiveWithItsDigestAndNotes) {
  LoopbackServer prod, code;
  std::string agent;
  prod.srv().Get("/api/v1/download/packages", [&](const httplib::Request& req, httplib::Response& res) {
    agent = req.get_header_value("User-Agent");
    // Keys match without regard to case; the darwin and foreign entries come first.
    res.set_content(catalogue(R"({"APPKEY":"kyn-app","Platform":"darwin-amd64","fileUrl":"/x.dmg"},)"
                              R"({"appKey":"other","platform":"linux-amd64","fileUrl":"/y.tar.gz"},)" +
                              adminEntry("stable", "1.0.23", "/files/kyn.tar.gz")),
                    "application/json");
  });
  prod.Start();
  ManualClock clock;
  // Version "v1.0.22" against "1.0.23" also covers a comparison where just one side has the "v".
  auto r = checkAdminLatest(Transport{}, sourcesFor("stable", "v1.0.22", prod, code), clock);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(agent, "KYN-App-Update-Check");
  EXPECT_TRUE(r->HasUpdate);
  EXPECT_EQ(r->CurrentVersion, "v1.0.22");
  EXPECT_EQ(r->LatestVersion, "1.0.23");
  // The entry holds just a path, so the origin must have been put before it, with a single slash
  // between.
  EXPECT_EQ(r->DownloadURL, prod.origin() + "/files/kyn.tar.gz");
  EXPECT_EQ(r->ReleaseURL, r->DownloadURL);
  EXPECT_EQ(r->AssetName, "kyn.tar.gz");
  EXPECT_EQ(r->AssetDigest, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(r->AssetSizeBytes, 1234);
  EXPECT_EQ(r->ReleaseNotes, "one\ntwo");
  EXPECT_EQ(r->AdminVersionID, 41);
  // The record's field list decides what is serialised: AdminVersionID is not in it, and an empty
  // Error is omitted.
  Json j = *r;
  EXPECT_FALSE(j.contains("adminVersionID"));
  EXPECT_FALSE(j.contains("error"));
}

TEST(AdminCatalogue, FailuresCarryTheirCause) {
  struct Case {
    int status;
    std::string body;
    // Compared as a prefix, because the text after "decode: " comes from the JSON parser.
    std::string error;
  } cases[] = {
      {503, "", "admin packages: HTTP 503"},
      {200, "{", "admin packages: decode: "},
      {200, catalogue(R"({"appKey":"kyn-app","platform":"darwin-amd64","fileUrl":"/x.dmg"})"),
       "admin source lists no package for kyn-app/linux-amd64"},
      {200,
       catalogue(R"({"appKey":"kyn-app","platform":"linux-amd64","productVersion":"1.0.30","fileUrl":"/k.tar.gz",)"
                 R"("sha256Hash":"abc"})"),
       "admin package metadata incomplete (url/digest) for 1.0.30"},
      // 64 characters that are no SHA-256: an archive could never match it.
      {200,
       catalogue(R"({"appKey":"kyn-app","platform":"linux-amd64","productVersion":"1.0.30","fileUrl":"/k.tar.gz",)"
                 R"("sha256Hash":"0eb3e36bfb24dcd9bb1d1bece1531216b59[39a8fde17ee80224af0653c92aa3"})"),
       "admin package metadata incomplete (url/digest) for 1.0.30"},
  };
  for (const auto& c : cases) {
    // Fresh servers for each case, so a handler never refers to the data of an earlier one.
    LoopbackServer prod, code;
    prod.srv().Get("/api/v1/download/packages", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    prod.Start();
    ManualClock clock;
    auto r = checkAdminLatest(Transport{}, sourcesFor("stable", "1.0.22", prod, code), clock);
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
  }
}

TEST(AdminCatalogue, LocalBuildsAskNobody) {
  LoopbackServer prod, code;
  // Atomic because the handlers run on the server's threads while the test reads the count.
  std::atomic<int> hits = 0;
  prod.srv().Get(".*", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  prod.Start();
  ManualClock clock;
  // The padded " dev " shows that the version is trimmed before it is compared.
  for (const char* v : {"dev", "", " dev "}) {
    auto r = checkAdminLatest(Transport{}, sourcesFor("stable", v, prod, code), clock);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->HasUpdate);
    auto g = checkGitHubLatest(Transport{}, sourcesFor("stable", v, prod, code), clock, noWait);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->HasUpdate);
  }
  EXPECT_EQ(hits, 0);
}

// Sets up a catalogue that answers every GET with `prodStatus` and a release host that redirects
// to v1.2.0 and serves `sums`. The handlers capture `this`, so the object must stay in place while
// the servers run.
struct Fallback {
  LoopbackServer prod, code;
  // Counts both the redirect and the checksum requests, so 0 means the release host was not asked
  // for either.
  std::atomic<int> codeHits = 0;
  std::string sums;
  explicit Fallback(std::string sumsText, int prodStatus = 500) : sums(std::move(sumsText)) {
    prod.srv().Get(".*", [prodStatus](const httplib::Request&, httplib::Response& res) { res.status = prodStatus; });
    code.srv().Get("/velmora/kyn-agent/releases/latest", [this](const httplib::Request& req, httplib::Response& res) {
      ++codeHits;
      EXPECT_EQ(req.get_header_value("User-Agent"), "KYN-App-Update-Check");
      res.status = 302;
      // The slash at the end must not become part of the tag; the tests expect "v1.2.0".
      res.set_header("Location", code.origin() + "/velmora/kyn-agent/releases/tag/v1.2.0/");
    });
    code.srv().Get("/velmora/kyn-agent/releases/download/v1.2.0/SHA256SUMS.txt",
                   [this](const httplib::Request&, httplib::Response& res) {
                     ++codeHits;
                     res.set_content(sums, "text/plain");
                   });
    prod.Start();
    code.Start();
  }
};

TEST(StableFallback, ReadsTheTagFromTheRedirectAndTheDigestFromTheChecksumList) {
  // The first line has a digest too but names another file, so taking the first digest in the list
  // would fail the test.
  Fallback f("deadbeef  other.tar.gz\n" + kDigest + "  kyn-agent_1.2.0_linux-amd64.tar.gz\n");
  ManualClock clock;
  UpdateChecker checker({.transport = [] { return Result<Transport>(Transport{}); },
                         .sources = [&] { return sourcesFor("stable", "v1.0.22", f.prod, f.code); },
                         .clock = &clock,
                         .wait = noWait});
  auto r = checker.check(false);
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.HasUpdate);
  EXPECT_EQ(r.LatestVersion, "v1.2.0");
  // Built from the tag, so it lacks the trailing slash that the Location header had.
  EXPECT_EQ(r.ReleaseURL, f.code.origin() + "/velmora/kyn-agent/releases/tag/v1.2.0");
  EXPECT_EQ(r.AssetName, "kyn-agent_1.2.0_linux-amd64.tar.gz");
  EXPECT_EQ(r.DownloadURL, f.code.origin() + "/velmora/kyn-agent/releases/download/v1.2.0/" + r.AssetName);
  EXPECT_EQ(r.AssetDigest, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  // A checksum list carries no sizes, so the field keeps its default on this path.
  EXPECT_EQ(r.AssetSizeBytes, 0);
}

TEST(StableFallback, AnAssetMissingFromTheChecksumListIsNeverOffered) {
  // A starred name is another shape of line and does not count.
  Fallback f(kDigest + " *kyn-agent_1.2.0_linux-amd64.tar.gz\n");
  ManualClock clock;
  UpdateChecker checker({.transport = [] { return Result<Transport>(Transport{}); },
                         .sources = [&] { return sourcesFor("stable", "v1.0.22", f.prod, f.code); },
                         .clock = &clock,
                         .wait = noWait});
  auto r = checker.check(true);
  // v1.2.0 is newer than v1.0.22, yet the failure answer is built anew and drops the update along
  // with its URL.
  EXPECT_FALSE(r.HasUpdate);
  EXPECT_EQ(
      r.Error,
      "获取发布校验清单失败: kyn-agent_1.2.0_linux-amd64.tar.gz 未列入 SHA256SUMS.txt（清单缺失校验值，拒绝下载）");
  EXPECT_EQ(r.DownloadURL, "");
}

TEST(StableFallback, ABetaBuildHasNone) {
  Fallback f("");
  // The catalogue in the fixture is not wanted here; the separate `prod` below answers on the beta
  // path instead.
  f.prod.Stop();
  LoopbackServer prod;
  prod.srv().Get("/api/v1/download/channels/beta/packages", [&](const httplib::Request&, httplib::Response& res) {
    // A stable entry served on the beta path: the request succeeds and the entry matches app and
    // platform, so only the channel check can refuse it.
    res.set_content(catalogue(adminEntry("stable", "1.0.30", "/k.tar.gz")), "application/json");
  });
  prod.Start();
  ManualClock clock;
  UpdateChecker checker({.transport = [] { return Result<Transport>(Transport{}); },
                         .sources = [&] { return sourcesFor("beta", "1.0.22-beta.1", prod, f.code); },
                         .clock = &clock,
                         .wait = noWait});
  auto r = checker.check(true);
  EXPECT_EQ(r.Error, "beta update catalogue returned a different channel");
  // The failure would have sent a stable build to the release host.
  EXPECT_EQ(f.codeHits, 0);
}

TEST(ChecksumList, TakesTheFirstTwoFieldLineNamingTheAsset) {
  // Covers outer spaces, a run of spaces between fields, CRLF and lower-casing in one line. The
  // second line also names the asset, but "ab" is returned first.
  EXPECT_EQ(assetDigestFromChecksums("  AB  x.tar.gz  \r\ncd x.tar.gz", "x.tar.gz"), "ab");
  // The three-field line is skipped although it names the asset, and a tab separates fields as
  // well as a space.
  EXPECT_EQ(assetDigestFromChecksums("ab x.tar.gz extra\ncd\tx.tar.gz", "x.tar.gz"), "cd");
  EXPECT_EQ(assetDigestFromChecksums("ab *x.tar.gz", "x.tar.gz"), "");
}

TEST(TagRedirect, NeedsATagInTheLocation) {
  Response ok;
  ok.status = 302;
  // The spaces around the value are trimmed, or the tag would end in one.
  ok.headers["location"] = " https://h/o/r/releases/tag/v1.3.0 ";
  EXPECT_EQ(tagFromRedirect(ok).value_or("?"), "v1.3.0");
  Response none;
  none.status = 200;
  // Longer than the 512 bytes that the error may quote, so the expected message shows the cut.
  none.body = std::string(600, 'x');
  auto e = tagFromRedirect(none);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), "releases/latest 未返回版本重定向（HTTP 200）: " + std::string(512, 'x'));
  Response empty;
  empty.status = 302;
  // "/tag/" is present but nothing follows it, which is a different error from a missing redirect.
  empty.headers["location"] = "https://h/releases/tag/";
  ASSERT_FALSE(tagFromRedirect(empty));
  EXPECT_EQ(tagFromRedirect(empty).error().Message(), "releases/latest 重定向缺少版本号: https://h/releases/tag/");
}

TEST(CheckCache, AnswersAutomaticChecksFromMemoryForFifteenMinutes) {
  LoopbackServer prod, code;
  std::atomic<int> hits = 0;
  // Changed by the test between checks to make the same server fail and recover.
  std::atomic<int> status = 200;
  prod.srv().Get("/api/v1/download/packages", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = status;
    res.set_content(catalogue(adminEntry("stable", "1.0.23", "/k.tar.gz")), "application/json");
  });
  prod.Start();
  ManualClock clock;
  UpdateChecker checker({.transport = [] { return Result<Transport>(Transport{}); },
                         .sources = [&] { return sourcesFor("beta", "1.0.22", prod, code); },
                         .clock = &clock,
                         .wait = noWait});
  // A beta build asks another path; this catalogue answers only the stable one.
  auto failed = checker.check(false);
  EXPECT_NE(failed.Error, "");
  // The beta path has no handler, so the failed check leaves the counter at 0 for the part below.
  EXPECT_EQ(hits, 0);

  UpdateChecker stable({.transport = [] { return Result<Transport>(Transport{}); },
                        .sources = [&] { return sourcesFor("stable", "1.0.22", prod, code); },
                        .clock = &clock,
                        .wait = noWait});
  auto first = stable.check(false);
  ASSERT_EQ(first.Error, "");
  // 14 minutes are 840 s, below the limit of 900 s.
  clock.Advance(std::chrono::minutes(14));
  auto cached = stable.check(false);
  EXPECT_EQ(hits, 1);
  // An equal time stamp shows that the stored record itself came back, not a new one with the same
  // content.
  EXPECT_EQ(cached.CheckedAt, first.CheckedAt);
  (void)stable.check(true);
  (void)stable.check(true);
  // One request for the first check and one for each forced check; the cached answer added none.
  EXPECT_EQ(hits, 3);
  // Counted from the last forced check, which renewed the stored time: 960 s is past the limit.
  clock.Advance(std::chrono::minutes(16));
  (void)stable.check(false);
  EXPECT_EQ(hits, 4);
  // A failed check leaves no cache: the next automatic one asks again.
  status = 500;
  // A stable check turns to the release host when the catalogue fails, so that host must be down
  // too for the whole check to fail.
  code.Stop();
  auto bad = stable.check(true);
  EXPECT_NE(bad.Error, "");
  EXPECT_FALSE(bad.HasUpdate);
  status = 200;
  auto again = stable.check(false);
  // The failed check was the fifth request and this one is the sixth. The clock has not moved, so
  // a surviving cache would have answered and left the count at 5.
  EXPECT_EQ(hits, 6);
  EXPECT_EQ(again.Error, "");
}

TEST(CheckCache, ABadProxySettingEndsTheCheckBeforeAnyRequest) {
  ManualClock clock;
  // No server and no `wait` are needed, since check returns as soon as the transport cannot be
  // built.
  UpdateChecker checker(
      {.transport = [] { return Result<Transport>(Fail("更新代理地址仅支持 http/https: socks5://x")); },
       .sources = [] { return UpdateSources{.version = "1.0.0", .channel = "stable"}; },
       .clock = &clock});
  auto r = checker.check(true);
  EXPECT_EQ(r.Error, "更新代理地址仅支持 http/https: socks5://x");
  // The sources are read before the transport is built, so even this failure can name the running
  // version.
  EXPECT_EQ(r.CurrentVersion, "1.0.0");
  EXPECT_NE(r.CheckedAt, "");
}

// `overrides` goes in after the regular fields and begins with a comma. A case changes a field by
// repeating its key and so relies on the parser keeping the last value.
std::string devEntry(const std::string& origin, int id, const std::string& overrides = "") {
  std::string e = R"({"channel":"dev","environment":"sandbox","bundleId":"com.velmora.kyn-app.dev","buildId":"b7",)"
                  R"("appKey":"kyn-app-dev","platform":"linux-amd64","productVersion":"1.0.23-dev.4",)"
                  R"("versionId":)" +
                  std::to_string(id) + R"(,"fileSize":10,"sha256Hash":")" + kDigest + R"(","fileUrl":")" + origin +
                  "/api/v1/download/versions/" + std::to_string(id) +
                  "/file/kyn-agent_1.0.23-dev.4_linux-amd64.tar.gz\"";
  return e + overrides + "}";
}

TEST(DevCatalogue, AcceptsExactlyOneWellFormedEntry) {
  struct Case {
    std::string name;
    // A function rather than a string, because the entry must contain the server's origin, which
    // differs from case to case.
    std::function<std::string(const std::string& origin)> body;
    std::string error;  // empty: accepted
  } cases[] = {
      {"one", [](const std::string& o) { return catalogue(devEntry(o, 7)); }, ""},
      {"two", [](const std::string& o) { return catalogue(devEntry(o, 7) + "," + devEntry(o, 8)); },
       "开发更新清单的通道、环境或安装包信息不正确"},
      {"foreign host", [](const std::string&) { return catalogue(devEntry("http://other.example", 7)); },
       "开发更新清单的通道、环境或安装包信息不正确"},
      {"wrong environment", [](const std::string& o) { return catalogue(devEntry(o, 7, R"(,"environment":"prod")")); },
       "开发更新清单的通道、环境或安装包信息不正确"},
      {"macOS image",
       [](const std::string& o) {
         // Origin, id and folder are right, so only the ".tar.gz" ending is missing.
         return catalogue(devEntry(o, 7, R"(,"fileUrl":")" + o + R"(/api/v1/download/versions/7/file/k.dmg")"));
       },
       "开发更新清单的通道、环境或安装包信息不正确"},
      {"query",
       [](const std::string& o) {
         // The path is right and ends correctly; the query alone makes the entry unacceptable.
         return catalogue(devEntry(o, 7, R"(,"fileUrl":")" + o + R"(/api/v1/download/versions/7/file/k.tar.gz?x=1")"));
       },
       "开发更新清单的通道、环境或安装包信息不正确"},
      {"other platform only",
       [](const std::string& o) { return catalogue(devEntry(o, 7, R"(,"platform":"darwin-amd64")")); },
       "平台尚未提供当前架构的开发版本"},
  };
  for (const auto& c : cases) {
    LoopbackServer test, code;
    test.srv().Get("/api/v1/download/channels/dev/packages", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.body(test.origin()), "application/json");
    });
    test.Start();
    ManualClock clock;
    auto s = sourcesFor("dev", "1.0.23-dev.3", test, code);
    // Goes through the guarded transport, so the accepted case also shows that the guard lets the
    // catalogue request pass.
    auto r = checkDevelopmentLatest(devUpdateTransport(Transport{}, s.testOrigin), s, clock);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_TRUE(r->HasUpdate);
      EXPECT_EQ(r->AssetName, "kyn-agent_1.0.23-dev.4_linux-amd64.tar.gz");
      // The entry has id 7, but only the admin check copies an id into the answer.
      EXPECT_EQ(r->AdminVersionID, 0);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.error) << c.name;
    }
  }
}

TEST(DevCatalogue, RefusesRedirectsAndOversizedReplies) {
  LoopbackServer test, code;
  test.srv().Get("/api/v1/download/channels/dev/packages", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("big")) return;
    // The reply itself must reach the check: if the transport followed the redirect, the message
    // below would not appear.
    res.status = 302;
    res.set_header("Location", test.origin() + "/elsewhere");
  });
  test.Start();
  ManualClock clock;
  auto s = sourcesFor("dev", "1.0.0", test, code);
  auto r = checkDevelopmentLatest(devUpdateTransport(Transport{}, s.testOrigin), s, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "开发更新清单不允许重定向");

  LoopbackServer big;
  big.srv().Get("/api/v1/download/channels/dev/packages", [](const httplib::Request&, httplib::Response& res) {
    // One byte over the limit. Blanks are no JSON document either, so the expected message also
    // shows that size is tested before decoding.
    res.set_content(std::string((1 << 20) + 1, ' '), "application/json");
  });
  big.Start();
  s.testOrigin = big.origin();
  // A plain transport is enough here, since the guard has its own test below.
  r = checkDevelopmentLatest(Transport{}, s, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "开发更新清单过大");
}

TEST(DevTransport, LetsOnlyCatalogueAndVersionGetsThrough) {
  // An https origin without a port; the guard is called directly, so nothing is sent to it.
  Transport t = devUpdateTransport(Transport{}, "https://api-test.example");
  struct Case {
    const char* method;
    const char* url;
    bool ok;
  } cases[] = {
      {"GET", "https://api-test.example/api/v1/download/channels/dev/packages", true},
      {"GET", "https://api-test.example/api/v1/download/versions/3/file/k.tar.gz", true},
      {"POST", "https://api-test.example/api/v1/download/versions/3/file/k.tar.gz", false},
      {"GET", "http://api-test.example/api/v1/download/channels/dev/packages", false},
      {"GET", "https://evil.example/api/v1/download/channels/dev/packages", false},
      {"GET", "https://api-test.example/api/v1/download/packages", false},
      {"GET", "not a url", false},
  };
  // The refused rows vary the method, the scheme, the host and the path, and the last is no URL at
  // all. The message is the same for each, so it does not tell which condition failed.
  for (const auto& c : cases) {
    auto st = t.guard(c.method, c.url);
    EXPECT_EQ(st.has_value(), c.ok) << c.method << " " << c.url;
    if (!st) {
      EXPECT_EQ(st.error().Message(), "开发更新地址不属于已授权的更新服务");
    }
  }
}

TEST(Transport, DirectRequestsIgnoreTheProxyEnvironment) {
  LoopbackServer srv;
  srv.srv().Get("/ping",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  srv.Start();
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("NO_PROXY", "", 1);
  Request req;
  req.url = srv.url("/ping");
  // Nothing is expected to listen on port 1, so a request that followed the proxy variables would
  // fail instead of reaching the server.
  auto r = Send(Transport{}, req);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("NO_PROXY");
  // Asserted after the variables are removed, because a failing ASSERT leaves the test at once and
  // would pass them on to later tests.
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->body, "pong");
}

}  // namespace
}  // namespace kyn::update
