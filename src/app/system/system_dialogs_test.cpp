/*
 * Runs the dialog functions on a fake desktop that gives queued answers and records each request,
 * while files are really written to the test's work folder. With no answer queued, a dialog acts
 * as cancelled. The counter behind onExport shows whether the callback ran.
 */
#include "app/system/system_dialogs.h"

#include <filesystem>

#include "app/core/desktop_fake.h"
#include "app/core/test_support.h"
#include "app/core/zip_test_support.h"

namespace kyn::app {
namespace {

class SystemDialogsTest : public testing::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    // Without a main window the functions would stop at their first check; noWindow below relies
    // on exactly that.
    desk.SetMainWindow(WindowSnapshot{800, 600, 0, 0, false, false, false, true});
  }
  FakeDesktop desk;
  int exported = 0;
  std::function<void()> onExport = [this] { ++exported; };
};

TEST_F(SystemDialogsTest, ZipExportThroughDialog) {
  std::string dest = work() + "/x.zip";
  desk.QueueSaveAnswer(dest);
  // Three entries with one name come out as a.md, a-2.md and a-3.md, so none is lost.
  auto r = saveZipWithDialog(&desk, "Save the zip", "notes", {{"a.md", "1"}, {"a.md", "2"}, {"a.md", "3"}}, onExport);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Path, dest);
  EXPECT_EQ(desk.SaveRequests().at(0).defaultName, "notes.zip");
  EXPECT_EQ(desk.SaveRequests().at(0).message, "Save the zip");
  auto back = readZipForTest(dest);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].Name, "a-3.md");
  EXPECT_EQ(exported, 1);

  // No answers queued: the dialog is cancelled and nothing is written.
  r = saveTextWithDialog(&desk, "Save the file", "t.csv", "x", onExport);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Cancelled);
  // Still 1 from the zip export above: a cancel does not run the callback.
  EXPECT_EQ(exported, 1);
}

TEST_F(SystemDialogsTest, GuardsAndErrors) {
  auto empty = saveZipWithDialog(&desk, "Save the zip", "n", {}, onExport);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no entries to export");
  // An empty list of entries is refused before a dialog is shown.
  EXPECT_TRUE(desk.SaveRequests().empty());

  // The dialog succeeds but the parent folder does not exist, so it is the write that fails, and
  // the callback must not run.
  desk.QueueSaveAnswer(work() + "/missing/dir/out.csv");
  auto bad = saveTextWithDialog(&desk, "Save the file", "o", "x", onExport);
  EXPECT_FALSE(bad);
  EXPECT_EQ(exported, 0);

  desk.QueueSaveAnswer(Fail("dialog broke"));
  EXPECT_EQ(saveTextWithDialog(&desk, "Save the file", "o", "x", onExport).error().Message(), "dialog broke");

  FakeDesktop noWindow;
  EXPECT_EQ(saveTextWithDialog(&noWindow, "Save the file", "o", "x", onExport).error().Message(),
            "current window is not ready");
  EXPECT_EQ(saveTextWithDialog(nullptr, "Save the file", "o", "x", onExport).error().Message(),
            "current window is not ready");
}

TEST_F(SystemDialogsTest, FolderChoice) {
  desk.QueueOpenAnswer(std::vector<std::string>{"/data/ws"});
  auto r = chooseDirectoryWithDialog(&desk, "Select Workspace", "m", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(Json(*r).dump(), R"({"paths":["/data/ws"],"cancelled":false})");
  EXPECT_TRUE(desk.OpenRequests().at(0).chooseDirectories);

  // The two cancelled calls differ only in the last argument, which selects [] or null.
  EXPECT_EQ(Json(*chooseDirectoryWithDialog(&desk, "t", "m", true)).dump(), R"({"paths":[],"cancelled":true})");
  EXPECT_EQ(Json(*chooseDirectoryWithDialog(&desk, "t", "m", false)).dump(), R"({"paths":null,"cancelled":true})");
  // A blank pick gives null even though the flag asks for an empty list.
  desk.QueueOpenAnswer(std::vector<std::string>{"  "});
  EXPECT_EQ(Json(*chooseDirectoryWithDialog(&desk, "t", "m", true)).dump(), R"({"paths":null,"cancelled":true})");
}

}  // namespace
}  // namespace kyn::app
