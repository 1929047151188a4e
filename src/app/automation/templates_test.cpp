/*
 * Tests the automation templates through the service against a real store file in a temporary
 * folder, with a manual clock and the New York zone so that next-run strings can be compared
 * exactly. Tests change the store through the service or write it directly, then check the
 * listing, the JSON on disk and the counts of reload and shell callbacks. Broken files, a FIFO and
 * injected write errors check that the store stays as it was when a change cannot be made.
 */
#include "app/automation/templates.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "i18n/i18n.h"

namespace kyn::app::automation {
namespace {

namespace fs = std::filesystem;

// 2024-03-05 10:00 in New York.
Time start() {
  // 15:00Z is 10:00 at -05:00. Summer time starts there on 10 March, so expected times after that
  // carry -04:00.
  return *ParseRFC3339("2024-03-05T15:00:00Z");
}

// A service from make() points at the fixture's clock and counters, so it must not outlive the
// fixture.
class TemplatesTest : public ::testing::Test {
 protected:
  // The folders are not created here, so the first save has to make them itself.
  void SetUp() override { path = (dir / ".kyn" / "automation.json").string(); }

  std::unique_ptr<AutomationService> make(std::function<void(const StoredFileNotice&)> unreadable = {},
                                          std::function<void()> readable = {}) {
    AutomationServiceDeps deps;
    deps.storeUnreadable = std::move(unreadable);
    deps.storeReadable = std::move(readable);
    deps.storePath = path;
    deps.clock = &clock;
    deps.zone = *cron::Zone::Load("America/New_York");
    deps.translate = [](std::string_view key) { return i18n::T(key, "zh"); };
    deps.shellUpdated = [this] { ++shellUpdates; };
    deps.reloadSchedules = [this] { ++reloads; };
    return std::make_unique<AutomationService>(std::move(deps));
  }
  // Reads the disk and not the service, so checks on it show what was really stored. The file must
  // exist.
  Json file() const { return Json::parse(*ReadFile(path)); }
  void writeFile(const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_TRUE(WriteFileAtomic(path, text));
  }

  // Declared before dir, whose initialiser uses it.
  kyn::testing::TempDir tmp;
  fs::path dir = tmp / "ws";
  std::string path;
  ManualClock clock{start()};
  int shellUpdates = 0;
  int reloads = 0;
};

// Leaves originalId empty, so saving the result makes a new template.
AutomationSaveRequest request(std::string title, std::string prompt, std::string schedule, bool enabled = true) {
  AutomationSaveRequest r;
  r.title = std::move(title);
  r.prompt = std::move(prompt);
  r.schedule = std::move(schedule);
  r.enabled = enabled;
  return r;
}

TEST_F(TemplatesTest, WithoutStoreFileOnlyThePresetsSwitchedOff) {
  auto svc = make();
  auto all = svc->allAutomationTemplatesReadOnly();
  ASSERT_EQ(all.size(), 5u);
  const char* ids[] = {"daily-check", "weekday-release-check", "weekly-report", "hourly-check", "automation-design"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(all[i].id, ids[i]);
    EXPECT_TRUE(all[i].preset);
    EXPECT_FALSE(all[i].enabled);
    EXPECT_EQ(all[i].nextRunAt, "");
  }
  // Building the service and listing must not create the store.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TemplatesTest, SaveWritesTheStoreAndShowsTheNextRunOnlyWhenEnabled) {
  auto svc = make();
  // The padding checks that values are stored trimmed.
  auto on = request("  晨会  ", " 总结昨天 ", " 0 9 * * * ");
  on.description = " 每天 ";
  on.workspacePath = " /tmp/ws ";
  ASSERT_TRUE(svc->SaveAutomationTemplate(on));
  ASSERT_TRUE(svc->SaveAutomationTemplate(request("off", "p", "0 9 * * *", false)));
  // One reload for each saved template, the disabled one included.
  EXPECT_EQ(reloads, 2);
  EXPECT_EQ(shellUpdates, 2);

  Json doc = file();
  ASSERT_EQ(doc["templates"].size(), 2u);
  Json first = doc["templates"][0];
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "description", "prompt", "schedule", "enabled", "preset",
                                            "workspacePath"}));
  EXPECT_EQ(first["title"], "晨会");
  EXPECT_EQ(first["prompt"], "总结昨天");
  EXPECT_EQ(first["schedule"], "0 9 * * *");
  EXPECT_EQ(first["description"], "每天");
  EXPECT_EQ(first["workspacePath"], "/tmp/ws");
  EXPECT_TRUE(first["id"].get<std::string>().starts_with("automation-template-"));
  EXPECT_EQ(doc["presetEnabled"], Json::object());
  EXPECT_EQ(ReadFile(path)->back(), '\n');

  auto all = svc->allAutomationTemplatesReadOnly();
  // The five presets come first, so the two saved templates are at 5 and 6.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[5].nextRunAt, "2024-03-06T09:00:00-05:00");  // 10:00 now: tomorrow's 09:00
  EXPECT_FALSE(all[5].preset);
  EXPECT_EQ(all[6].nextRunAt, "");
}

TEST_F(TemplatesTest, RefusedSavesWriteNothing) {
  auto svc = make();
  // The last two cases have a valid title, prompt and schedule and fail on originalId: one names a
  // preset, the other no template at all, and both get the same message.
  struct {
    AutomationSaveRequest req;
    std::string want;
  } cases[] = {
      {request("   ", "p", ""), "模板标题不能为空"},
      {request("t", " ", ""), "模板提示词不能为空"},
      {request("t", "p", "0 9 * * * *"), "cron 表达式不合法：expected exactly 5 fields, found 6: 0 9 * * * *"},
      {request("t", "p", "@every 0s"), "cron 表达式不合法：@every needs a positive duration, got 0s"},
      {request("t", "p", "0 0 30 2 *"),
       "cron 表达式不合法：schedule never fires: none of its months has the day of month it names: 0 0 30 2 *"},
      {[] {
         auto r = request("t", "p", "");
         r.originalId = "daily-check";
         return r;
       }(),
       "预设模板不能编辑，请新建自定义模板"},
      {[] {
         auto r = request("t", "p", "");
         r.originalId = "automation-template-404";
         return r;
       }(),
       "预设模板不能编辑，请新建自定义模板"},
  };
  for (const auto& c : cases) {
    auto r = svc->SaveAutomationTemplate(c.req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // The file did not exist before, so its absence now shows that no refused save got as far as
  // writing.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(shellUpdates, 0);
}

// A disk that fills or turns read-only after start-up: every change is refused with the
// system's reason kept for the page, and neither the file nor what the page is shown moves.
TEST_F(TemplatesTest, AChangeThatCannotBeWrittenIsRefusedAndUndone) {
  auto svc = make();
  ASSERT_TRUE(svc->SaveAutomationTemplate(request("kept", "p", "0 9 * * *", false)));
  const std::string stored = *ReadFile(path);
  const std::string keptID = file()["templates"][0]["id"];
  const auto shown = svc->allAutomationTemplatesReadOnly();
  const int reloadsBefore = reloads;
  for (int fault : {ENOSPC, EROFS}) {
    // Only writes to the store path fail; 0 lets other paths through.
    SetWriteFaultForTest([&](const std::string& p) { return p == path ? fault : 0; });
    auto edit = request("changed", "p", "0 9 * * *");
    edit.originalId = keptID;
    // The initialisers run in order, so all five changes are tried while the fault is set. Each
    // starts from the same state only if the one before it was fully undone.
    struct Change {
      const char* what;
      Status got;
    } changes[] = {
        {"save", svc->SaveAutomationTemplate(request("new", "p", "0 9 * * *"))},
        {"edit", svc->SaveAutomationTemplate(edit)},
        {"toggle", svc->ToggleAutomationTemplate(keptID, true)},
        {"toggle preset", svc->ToggleAutomationTemplate("daily-check", true)},
        {"delete", svc->DeleteAutomationTemplate(keptID)},
    };
    // Cleared before the assertions: a failing one returns from the test, and the hook's lambda
    // refers to locals that would then be gone.
    SetWriteFaultForTest(nullptr);
    for (auto& c : changes) {
      ASSERT_FALSE(c.got) << c.what;
      // The errno and the path must still be found after the service has wrapped the error.
      ASSERT_NE(errors::FindErrno(c.got.error()), nullptr) << c.what << ": " << c.got.error().Message();
      EXPECT_EQ(errors::FindErrno(c.got.error())->OwnErrno(), fault) << c.what;
      EXPECT_EQ(errors::FindPath(c.got.error()), path) << c.what;
    }
    EXPECT_EQ(*ReadFile(path), stored);
    EXPECT_EQ(svc->allAutomationTemplatesReadOnly(), shown);
    ASSERT_EQ(svc->customTemplates().size(), 1u);
    EXPECT_EQ(svc->customTemplates()[0].title, "kept");
    EXPECT_FALSE(svc->customTemplates()[0].enabled);
  }
  EXPECT_EQ(reloads, reloadsBefore);
  // Once the disk takes writes again, the next change is the only one made.
  ASSERT_TRUE(svc->SaveAutomationTemplate(request("after", "p", "")));
  // These are "kept" and "after"; a failed "new" that had stayed in memory would be written here
  // too.
  EXPECT_EQ(file()["templates"].size(), 2u);
}

TEST_F(TemplatesTest, EditingReplacesInPlaceAndAPresetTitleMakesANewTemplate) {
  auto svc = make();
  // Shares its title with a preset, which must not matter because templates are told apart by id.
  ASSERT_TRUE(svc->SaveAutomationTemplate(request("每日晨间巡检", "mine", "")));
  ASSERT_TRUE(svc->SaveAutomationTemplate(request("second", "p", "")));
  auto custom = svc->customTemplates();
  ASSERT_EQ(custom.size(), 2u);
  auto edit = request("renamed", "p2", "*/30 * * * *");
  // The spaces check that an id is matched without its padding.
  edit.originalId = " " + custom[0].id + " ";
  ASSERT_TRUE(svc->SaveAutomationTemplate(edit));
  auto after = svc->customTemplates();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].id, custom[0].id);
  EXPECT_EQ(after[0].title, "renamed");
  EXPECT_EQ(after[1].title, "second");
  // Beside the preset of the same title.
  EXPECT_EQ(svc->allAutomationTemplatesReadOnly().size(), 7u);
}

TEST_F(TemplatesTest, TogglingPresetsAndCustomTemplates) {
  auto svc = make();
  // automation-design has no schedule, so it cannot be switched on.
  auto manual = svc->ToggleAutomationTemplate("automation-design", true);
  ASSERT_FALSE(manual);
  EXPECT_EQ(manual.error().Message(), "该模板没有 cron 表达式，无法启用定时调度");
  EXPECT_FALSE(fs::exists(path));

  auto unknown = svc->ToggleAutomationTemplate("nope", true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "自动化模板不存在");
  EXPECT_EQ(svc->ToggleAutomationTemplate(" ", true).error().Message(), "模板 ID 不能为空");

  ASSERT_TRUE(svc->ToggleAutomationTemplate(" hourly-check ", true));
  ASSERT_TRUE(svc->ToggleAutomationTemplate("daily-check", true));
  Json doc = file();
  // No templates in the file: written back as they were read.
  EXPECT_TRUE(doc["templates"].is_null());
  // Sorted by key: hourly-check was switched on first yet comes second.
  EXPECT_EQ(doc["presetEnabled"].dump(), R"({"daily-check":true,"hourly-check":true})");
  auto hourly = svc->automationTemplateByIDReadOnly("hourly-check");
  ASSERT_TRUE(hourly);
  EXPECT_TRUE(hourly->enabled);
  // From 10:00 the next full hour is 11:00.
  EXPECT_EQ(hourly->nextRunAt, "2024-03-05T11:00:00-05:00");

  // Switching a manual template off is allowed and drops its key.
  ASSERT_TRUE(svc->ToggleAutomationTemplate("automation-design", false));
  ASSERT_TRUE(svc->ToggleAutomationTemplate("hourly-check", false));
  EXPECT_EQ(file()["presetEnabled"].dump(), R"({"daily-check":true})");

  ASSERT_TRUE(svc->SaveAutomationTemplate(request("c", "p", "0 8 * * *", false)));
  std::string id = svc->customTemplates()[0].id;
  // A custom template keeps its switch in its own record, so presetEnabled must not gain a key for
  // it.
  ASSERT_TRUE(svc->ToggleAutomationTemplate(id, true));
  EXPECT_TRUE(svc->customTemplates()[0].enabled);
  EXPECT_TRUE(file()["templates"][0]["enabled"].get<bool>());
  EXPECT_EQ(file()["presetEnabled"].dump(), R"({"daily-check":true})");
}

TEST_F(TemplatesTest, DeletingAPresetFailsButRewritesTheFileFromMemory) {
  // Holds a record with a blank id, a user record marked as a preset, and a preset that is on.
  writeFile(R"({"templates":[{"id":"","title":"blank"},{"id":"x","title":"X","prompt":"p","preset":true}],
               "presetEnabled":{"weekly-report":true}})");
  auto svc = make();
  // A record without id is neither shown nor kept; the file's preset flag is ignored.
  auto all = svc->allAutomationTemplatesReadOnly();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[5].id, "x");
  EXPECT_FALSE(all[5].preset);
  EXPECT_TRUE(all[2].enabled);
  EXPECT_TRUE(svc->automationTemplateByIDReadOnly(" x "));
  EXPECT_FALSE(svc->automationTemplateByIDReadOnly("X"));

  auto r = svc->DeleteAutomationTemplate("weekly-report");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "只能删除自定义模板；预设模板不可删除");
  // The refused delete still rewrote the file: the blank record is gone, while the weekly-report
  // switch was carried over from the file.
  Json doc = file();
  ASSERT_EQ(doc["templates"].size(), 1u);
  EXPECT_EQ(doc["templates"][0]["id"], "x");
  EXPECT_EQ(doc["presetEnabled"]["weekly-report"], true);
  EXPECT_EQ(reloads, 0);

  ASSERT_TRUE(svc->DeleteAutomationTemplate(" x "));
  // A list emptied by a delete is stored as [], not null.
  EXPECT_EQ(file()["templates"], Json::array());
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(svc->DeleteAutomationTemplate("").error().Message(), "模板 ID 不能为空");
}

// An unreadable store (truncated, garbage, not an object) lists only the presets, is
// told to the user, is copied aside, and is never written over: saving one automation
// used to replace the user's whole list with it.
TEST_F(TemplatesTest, AnUnreadableStoreIsKeptToldAndNeverWrittenOver) {
  // The explicit length of 11 keeps the text after the leading NUL; without it the string would be
  // empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"templates":[{"id":"mine","title":"Mine","prompt":"p","schedule":""}],"presetEn)", "invalid_json"},
      {std::string("\x00\xff\xfe garbage", 11), "invalid_json"},
      {R"([{"id":"mine"}])", "not_object"},
      {R"("templates")", "not_object"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(reason + ": " + text.substr(0, 20));
    // Removes the copy left by the previous case, since copies are counted below.
    fs::remove_all(dir);
    writeFile(text);
    std::vector<StoredFileNotice> told;
    int readable = 0;
    auto svc = make([&](const StoredFileNotice& n) { told.push_back(n); }, [&] { ++readable; });
    // The constructor has read the file once already, so making one copy per read would show in
    // the count below.
    EXPECT_EQ(svc->allAutomationTemplatesReadOnly().size(), 5u);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().kind, "automation");
    EXPECT_EQ(told.back().path, path);
    EXPECT_EQ(told.back().reason, reason);
    EXPECT_EQ(readable, 0);
    // A copy aside, named after the content: one copy however often it is read.
    ASSERT_FALSE(told.back().copyPath.empty());
    EXPECT_EQ(*ReadFile(told.back().copyPath), text);
    size_t copies = 0;
    for (auto& e : fs::directory_iterator(fs::path(path).parent_path()))
      copies += e.path().filename().string().starts_with("automation.json.unreadable-");
    EXPECT_EQ(copies, 1u);

    auto saved = svc->SaveAutomationTemplate(request("t", "p", ""));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().Message().find(path), std::string::npos) << saved.error().Message();
    EXPECT_NE(saved.error().Message().find("没有写入"), std::string::npos) << saved.error().Message();
    EXPECT_FALSE(svc->ToggleAutomationTemplate("daily-check", true));
    EXPECT_FALSE(svc->DeleteAutomationTemplate("mine"));
    // The bytes are the same after three refused changes.
    EXPECT_EQ(*ReadFile(path), text);
    EXPECT_EQ(reloads, 0);
  }
}

TEST_F(TemplatesTest, AStoreMendedAfterStartUpIsTheOneAChangeApplies) {
  writeFile(R"({"templates":[{"id":"mine","title":"Mine","prompt":"p","sch)");
  auto svc = make();
  EXPECT_TRUE(svc->customTemplates().empty());
  writeFile(R"({"templates":[{"id":"mine","title":"Mine","prompt":"p","schedule":""}],"presetEnabled":{}})");
  // The save must first take in the mended list; with the empty one from start-up it would write
  // only "t" and lose "mine".
  ASSERT_TRUE(svc->SaveAutomationTemplate(request("t", "p", "")));
  Json doc = file();
  ASSERT_EQ(doc["templates"].size(), 2u);
  EXPECT_EQ(doc["templates"][0]["id"], "mine");
}

TEST_F(TemplatesTest, AFifoInPlaceOfTheStoreIsAnsweredAtOnce) {
  fs::create_directories(fs::path(path).parent_path());
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
  // the test here.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::vector<StoredFileNotice> told;
  auto svc = make([&](const StoredFileNotice& n) { told.push_back(n); });
  EXPECT_EQ(svc->allAutomationTemplatesReadOnly().size(), 5u);
  EXPECT_FALSE(svc->SaveAutomationTemplate(request("t", "p", "")));
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().reason, "not_regular");
  EXPECT_EQ(told.back().detail, "fifo");
  // Nothing was read from it, so there is no text to copy.
  EXPECT_TRUE(told.back().copyPath.empty());
  // A write that replaced the path would have left a regular file here.
  EXPECT_TRUE(fs::is_fifo(path));
}

TEST_F(TemplatesTest, AByteOrderMarkIsReadPast) {
  writeFile(
      "\xEF\xBB\xBF"
      R"({"templates":[{"id":"mine","title":"Mine","prompt":"p"}],"presetEnabled":{}})");
  int readable = 0;
  auto svc = make({}, [&] { ++readable; });
  // Five presets plus "mine"; a store taken for broken would list only five.
  EXPECT_EQ(svc->allAutomationTemplatesReadOnly().size(), 6u);
  EXPECT_GT(readable, 0);
}

TEST_F(TemplatesTest, CronCheck) {
  auto svc = make();
  // Next runs are counted from Tuesday 5 March 2024, 10:00. The next Monday 09:00 is 11 March,
  // after the clocks change, hence -04:00. In the Shanghai case 09:00 is 01:00Z, which is 20:00
  // the evening before in New York.
  struct {
    const char* expr;
    bool valid;
    const char* nextRun;
    const char* errorPart;
  } cases[] = {
      {"", true, "", ""},
      {"   ", true, "", ""},
      {"* * *", false, "", "expected exactly 5 fields, found 3"},
      {" 0 9 * * 1 ", true, "2024-03-11T09:00:00-04:00", ""},
      // Never firing, or firing every second, is refused.
      {"0 0 30 2 *", false, "", "schedule never fires: none of its months has the day of month it names: 0 0 30 2 *"},
      {"@every -5s", false, "", "@every needs a positive duration, got -5s"},
      // Shown in local time whatever zone the schedule runs in.
      {"TZ=Asia/Shanghai 0 9 * * *", true, "2024-03-05T20:00:00-05:00", ""},
  };
  for (const auto& c : cases) {
    auto r = svc->VerifyCronExpression(c.expr);
    EXPECT_EQ(r.valid, c.valid) << c.expr;
    EXPECT_EQ(r.nextRun, c.nextRun) << c.expr;
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.expr << ": " << r.error;
    // An empty errorPart is found in any string, so valid cases need their own check that the
    // error is blank.
    if (c.valid) {
      EXPECT_EQ(r.error, "") << c.expr;
    }
  }
}

// The scheduler and the snapshot read the file while a save replaces it: a reader
// must see the old or the new file, never a part of one (which would drop every job).
TEST_F(TemplatesTest, ReadersNeverSeeAHalfWrittenStore) {
  auto svc = make();
  // Forty templates and the five presets make the 45 that the reader expects.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(svc->SaveAutomationTemplate(request("t" + std::to_string(i), "p", "")));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // A partly written file would fail to decode and list only the five presets, so a count below 45
  // means that the reader saw one.
  std::jthread reader([&] {
    while (!stop)
      if (svc->allAutomationTemplatesReadOnly().size() < 45) ++torn;
  });
  // Each toggle rewrites the whole file but leaves the list's length alone: even i switches the
  // preset on, odd i off.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(svc->ToggleAutomationTemplate("daily-check", i % 2 == 0));
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace kyn::app::automation
