/*
 * Damages a fresh runtime folder in one way at a time and compares the exact error text, so each
 * case also shows which check catches it first. Cases that change rt.files call writeManifest to
 * put the new list on disk, while those that change other manifest fields write the JSON
 * themselves through writeRaw. The remaining tests cover the folder path itself, the Windows file
 * names, the quick presence check and the choice of directory.
 */
#include "chromehost/runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/env.h"
#include "base/text.h"
#include "chromehost/test_runtime.h"

namespace kyn::chromehost {
namespace {

using testing::kTestTarget;
using testing::Runtime;

// Folds success and failure into one string so the table can hold both in the same column.
std::string verifyText(const Runtime& rt, std::string_view target = kTestTarget) {
  auto ok = VerifyRuntime(rt.dir, target);
  return ok ? "ok" : ok.error().Message();
}

TEST(VerifyRuntime, AcceptsACompleteRuntimeInSubfoldersAndRefusesEachKindOfDamage) {
  struct Case {
    std::string name;
    std::function<void(Runtime&)> damage;
    std::string want;
  } cases[] = {
      {"intact", [](Runtime&) {}, "ok"},
      {"extra listed file in a subfolder",
       [](Runtime& rt) {
         // The file is both created and listed, in a nested folder, so this passes only if the
         // walk descends and builds the same relative path as the manifest key.
         rt.add("lib/more/extra.js", "x");
         rt.writeManifest();
       },
       "ok"},
      {"file not listed", [](Runtime& rt) { rt.write("notes.txt", "x"); },
       "browser runtime contains an unlisted component: notes.txt"},
      {"symlink to a listed file's contents",
       [](Runtime& rt) {
         std::filesystem::create_symlink(rt.dir + "/driver.mjs", rt.dir + "/link.mjs");
         // The link is listed with its target's correct digest, leaving the link itself as the
         // only reason to refuse.
         rt.files["link.mjs"] = rt.files["driver.mjs"];
         rt.writeManifest();
       },
       "browser runtime symlink is not permitted"},
      {"symlinked folder", [](Runtime& rt) { std::filesystem::create_directory_symlink(rt.outside(), rt.dir + "/up"); },
       "browser runtime symlink is not permitted"},
      {"upper-case digest",
       [](Runtime& rt) {
         // The digest keeps its 64 characters and so passes the length check; the refusal comes
         // from the later exact comparison.
         rt.files["mcp.mjs"] = AsciiUpper(rt.files["mcp.mjs"]);
         rt.writeManifest();
       },
       "browser runtime component checksum mismatch: mcp.mjs"},
      {"file changed after listing", [](Runtime& rt) { rt.write("actions.mjs", "tampered"); },
       "browser runtime component checksum mismatch: actions.mjs"},
      {"listed file missing", [](Runtime& rt) { std::filesystem::remove(rt.dir + "/LICENSE.node"); },
       "browser runtime inventory contains missing components"},
      {"fifo", [](Runtime& rt) { ::mkfifo((rt.dir + "/pipe").c_str(), 0600); },
       "browser runtime contains a non-regular file"},
      {"required file not in the inventory",
       [](Runtime& rt) {
         // The file is still on disk, but required names are checked before the walk, so the error
         // is "incomplete" and not "unlisted".
         rt.files.erase("extension.zip");
         rt.writeManifest();
       },
       "incomplete browser runtime inventory: extension.zip"},
      {"short digest",
       [](Runtime& rt) {
         // Three characters instead of 64 fail while the list is checked, before the file is read.
         rt.files["driver.mjs"] = "abc";
         rt.writeManifest();
       },
       "incomplete browser runtime inventory: driver.mjs"},
      {"other target",
       [](Runtime& rt) {
         rt.manifest["target"] = "linux-arm64";
         rt.writeRaw(rt.manifest.dump());
       },
       "browser runtime target/version/extension mismatch for linux-test"},
      {"other extension",
       [](Runtime& rt) {
         rt.manifest["extension_id"] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
         rt.writeRaw(rt.manifest.dump());
       },
       "browser runtime target/version/extension mismatch for linux-test"},
      {"schema 2",
       [](Runtime& rt) {
         rt.manifest["schema"] = 2;
         rt.writeRaw(rt.manifest.dump());
       },
       "browser runtime target/version/extension mismatch for linux-test"},
      {"manifest not JSON", [](Runtime& rt) { rt.writeRaw("{not json"); }, "invalid browser runtime inventory: "},
      {"manifest with a digest that is not text",
       [](Runtime& rt) {
         // Reading the number as a string throws inside decodeManifest, which must come out as an
         // error result and not as an exception.
         rt.manifest["files"]["node"] = 7;
         rt.writeRaw(rt.manifest.dump());
       },
       "invalid browser runtime inventory: "},
      {"manifest missing", [](Runtime& rt) { std::filesystem::remove(rt.dir + "/manifest.json"); },
       "browser runtime inventory unavailable: "},
  };
  for (auto& c : cases) {
    // A new runtime for each case keeps one case's damage from reaching the next.
    Runtime rt;
    c.damage(rt);
    std::string got = verifyText(rt);
    // An expected text ending in ": " is only a prefix, because the rest comes from the JSON
    // parser or the system. The size check still demands that some detail follows.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want) && got.size() > c.want.size()) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST(VerifyRuntime, RefusesAMissingOrLinkedRuntimeFolder) {
  Runtime rt;
  EXPECT_EQ(VerifyRuntime("", kTestTarget).error().Message(), "browser runtime directory unavailable");
  EXPECT_EQ(VerifyRuntime(rt.dir + "/nothing", kTestTarget).error().Message(), "browser runtime directory unavailable");
  // The path exists but is a regular file, so it fails the directory test and not the existence
  // test.
  EXPECT_EQ(VerifyRuntime(rt.dir + "/driver.mjs", kTestTarget).error().Message(),
            "browser runtime directory unavailable");
  // The link sits outside the runtime, which therefore stays intact: only the way it is reached
  // causes the refusal.
  const std::string link = rt.outside() + "/linked-runtime";
  std::filesystem::create_directory_symlink(rt.dir, link);
  EXPECT_EQ(VerifyRuntime(link, kTestTarget).error().Message(), "browser runtime directory unavailable");
}

TEST(VerifyRuntime, WindowsTargetsExpectExecutablesWithTheirSuffix) {
  Runtime rt;
  // With the manifest's target changed to match the argument, the identity check passes and the
  // required names are reached. The list holds "node", so "node.exe" is the first one missing.
  rt.manifest["target"] = "windows-amd64";
  rt.writeRaw(rt.manifest.dump());
  EXPECT_EQ(verifyText(rt, "windows-amd64"), "incomplete browser runtime inventory: node.exe");
}

TEST(ValidateDriver, NeedsTheFilesADriverStartUses) {
  const std::string incomplete =
      "KYN browser components are incomplete; reinstall or rebuild the browser-control runtime";
  EXPECT_EQ(validateDriver("").error().Message(),
            "KYN browser components are not installed; prepare the browser-control runtime");
  {
    Runtime rt;
    EXPECT_TRUE(validateDriver(rt.dir));
    // A link to a regular file is followed here; the inventory check is the strict one.
    std::filesystem::rename(rt.dir + "/driver.mjs", rt.outside() + "/driver.mjs");
    std::filesystem::create_symlink(rt.outside() + "/driver.mjs", rt.dir + "/driver.mjs");
    EXPECT_TRUE(validateDriver(rt.dir));
  }
  {
    Runtime rt;
    std::filesystem::remove(rt.dir + "/node_modules/@playwright/mcp/package.json");
    EXPECT_EQ(validateDriver(rt.dir).error().Message(), incomplete);
  }
  {
    Runtime rt;
    std::filesystem::remove(rt.dir + "/kyn-browser-launcher");
    // Something with the right name exists, but it is a folder, so checking existence alone would
    // accept it.
    std::filesystem::create_directory(rt.dir + "/kyn-browser-launcher");
    EXPECT_EQ(validateDriver(rt.dir).error().Message(), incomplete);
  }
  {
    Runtime rt;
    std::filesystem::remove(rt.dir + "/node");
    ::mkfifo((rt.dir + "/node").c_str(), 0600);
    // stat does not open the pipe, so the check returns at once instead of waiting for a writer.
    EXPECT_EQ(validateDriver(rt.dir).error().Message(), incomplete);
  }
}

TEST(DriverDirectory, PrefersTheEnvironmentThenSitsBesideTheProgram) {
  // The variable belongs to the whole process, so its earlier value, or its absence, is put back
  // at the end for tests that run later.
  const auto saved = env::Get("KYN_BROWSER_CONTROL_DIR");
  ::setenv("KYN_BROWSER_CONTROL_DIR", "/opt/control", 1);
  EXPECT_EQ(DriverDirectory(), "/opt/control");
  ::setenv("KYN_BROWSER_CONTROL_DIR", "", 1);
  // The expected path is built from the same link the code reads and keeps the "..", since
  // DriverDirectory does not resolve it.
  const std::string exeDir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(DriverDirectory(), exeDir + "/../share/kyn/browser-control");
  if (saved)
    ::setenv("KYN_BROWSER_CONTROL_DIR", saved->c_str(), 1);
  else
    ::unsetenv("KYN_BROWSER_CONTROL_DIR");
}

}  // namespace
}  // namespace kyn::chromehost
