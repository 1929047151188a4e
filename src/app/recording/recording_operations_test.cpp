/*
 * Checks the page's recording operations against a service with a fake native side, a fake desktop
 * and a clock moved by hand. Files are not really opened: the replaced functions note each path in
 * a list that the tests compare. The last test starts the real host to see what address it gives
 * out and to whom.
 */
#include "app/recording/recording_operations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "adapter/stdio_client.h"
#include "app/core/desktop_fake.h"
#include "app/core/test_support.h"
#include "app/recording/recording_host.h"
#include "app/recording/recording_service.h"
#include "app/recording/recording_test_support.h"
#include "base/env.h"

namespace kyn::app::recording {
namespace {

namespace fs = std::filesystem;
using testing::FakeNative;
using testing::startConfig;

// Each test builds its operations with ops(), from a service of its own or from none.
class RecordingOperationsTest : public app::testing::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    native.trash = root_ / "trash";
  }
  void TearDown() override {
    // The slot belongs to the process and outlives the test, so a service left there would show up
    // in the next one.
    setHostForTesting(nullptr);
    AppEnvTest::TearDown();
  }
  std::shared_ptr<Service> openService() {
    // With watch off, sessions move on through the tests' own calls to tick.
    auto made = Service::New((root_ / "store").string(), {.native = native.functions(),
                                                          .clock = &clock,
                                                          .defaultDirectory = (root_ / "videos").string(),
                                                          .watch = false});
    EXPECT_TRUE(made);
    return std::shared_ptr<Service>(std::move(*made));
  }
  // The lambda holds its own shared pointer, which keeps the service alive as long as the
  // operations. A null one plays the host that did not start. No language is given, which means
  // Chinese titles.
  RecordingOperations ops(std::shared_ptr<Service> svc) {
    return RecordingOperations({.host = [svc] { return svc; },
                                .desktop = [this] { return &desktop; },
                                .openFile =
                                    [this](const std::string& p) {
                                      opened.push_back("file:" + p);
                                      return kyn::Status();
                                    },
                                .reveal =
                                    [this](const std::string& p) {
                                      opened.push_back("folder:" + p);
                                      return kyn::Status();
                                    }});
  }
  // Six watch periods pass before the native side reports completion, and one more tick lets the
  // service notice it. The session is then read again for its final state.
  Session recordOne(Service& svc) {
    auto s = svc.Start(startConfig("one"));
    for (int i = 0; i < 6; ++i) {
      clock.Advance(kWatchPeriod);
      svc.tick();
    }
    native.set("completed");
    svc.tick();
    return **svc.Status(s->id);
  }

  ManualClock clock;
  FakeNative native;
  FakeDesktop desktop;
  std::vector<std::string> opened;
};

TEST_F(RecordingOperationsTest, WithoutAHostEverythingButTheFolderChooserIsUnavailable) {
  auto o = ops(nullptr);
  EXPECT_EQ(o.RecordingHistory().error().Message(), "recording.unavailable");
  EXPECT_EQ(o.RecordingStart(startConfig("x")).error().Message(), "recording.unavailable");
  EXPECT_EQ(o.RecordingOpenPermissionSettings().error().Message(), "recording.unavailable");
  // One answer is queued for two calls: the first takes it, and the second finds none, which the
  // fake treats as a cancelled dialog.
  desktop.QueueOpenAnswer(std::vector<std::string>{"/data/clips"});
  EXPECT_EQ(o.RecordingChooseDirectory().value(), "/data/clips");
  ASSERT_EQ(desktop.OpenRequests().size(), 1u);
  EXPECT_TRUE(desktop.OpenRequests()[0].chooseDirectories);
  EXPECT_EQ(desktop.OpenRequests()[0].title, "保存录屏") << "Chinese unless the interface is English";
  EXPECT_EQ(o.RecordingChooseDirectory().value(), "") << "a cancelled dialog answers nothing";
}

// The host answers null here too, since the chooser does not need the service.
TEST_F(RecordingOperationsTest, TheFolderChooserSpeaksTheInterfacesLanguage) {
  for (auto [language, title] : {std::pair{"en", "Save recordings"}, {"zh", "保存录屏"}}) {
    RecordingOperations o({.host = [] { return std::shared_ptr<Service>(); },
                           .desktop = [this] { return &desktop; },
                           .language = [language] { return std::string(language); }});
    desktop.QueueOpenAnswer(std::vector<std::string>{"/data/clips"});
    ASSERT_EQ(o.RecordingChooseDirectory().value(), "/data/clips");
    EXPECT_EQ(desktop.OpenRequests().back().title, title) << language;
  }
}

TEST_F(RecordingOperationsTest, OpenRevealsOrPlaysOnlyAListedRecording) {
  auto svc = openService();
  auto o = ops(svc);
  Session done = recordOne(*svc);
  ASSERT_TRUE(o.RecordingOpen(done.id, "folder"));
  ASSERT_TRUE(o.RecordingOpen(done.id, "file"));
  EXPECT_EQ(opened, (std::vector<std::string>{"folder:" + done.path, "file:" + done.path}));
  // Targets are compared letter by letter, so the capital makes it an unknown one.
  EXPECT_EQ(o.RecordingOpen(done.id, "Folder").error().Message(), "recording.invalid_request");
  ASSERT_TRUE(o.RecordingDelete(done.id));
  // The trashed recording is no longer listed, so the request fails before a path is known, and
  // the count below stays at two.
  EXPECT_EQ(o.RecordingOpen(done.id, "folder").error().Message(), "recording.not_completed");
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(RecordingOperationsTest, StatusAndStopAnswerNullWithoutASession) {
  auto o = ops(openService());
  // Nothing has been started yet, so there is no session to describe.
  EXPECT_TRUE(o.RecordingStatus("").value().is_null());
  EXPECT_EQ(o.RecordingDirectory().value(), "");
  auto s = o.RecordingStart(startConfig("page"));
  ASSERT_TRUE(s);
  // The session is found by the request id given to Start, not only by its own.
  EXPECT_EQ(o.RecordingStatus("page").value()["id"], s->id);
  EXPECT_EQ(o.RecordingDirectory().value(), (root_ / "videos").string());
  // No tick has run since the start, so stopping ends the session as cancelled, not as completed.
  EXPECT_EQ(o.RecordingStop(s->id).value()["phase"], "cancelled");
}

TEST_F(RecordingOperationsTest, PermissionSettingsAskOnlyWhenPermissionIsTheMissingPiece) {
  auto o = ops(openService());
  ASSERT_TRUE(o.RecordingOpenPermissionSettings());
  // Counts how often the native side was asked for permission. Both outcomes leave the settings
  // call successful, so only this count shows that nobody was asked.
  auto asked = [&] {
    auto ops = native.ops();
    return std::count(ops.begin(), ops.end(), "permission");
  };
  EXPECT_EQ(asked(), 0) << "granted: nothing to ask";

  // When the capabilities cannot be read, their error reaches the page as it is.
  native.fail("capabilities", "recording.unsupported");
  EXPECT_EQ(o.RecordingOpenPermissionSettings().error().Message(), "recording.unsupported");
}

// Uses the real start function, which fills the slot of the process; TearDown empties it again.
TEST_F(RecordingOperationsTest, OnlyKynCoreIsToldWhereTheEndpointIs) {
  auto stop = StartRecordingHost("com.velmora.kyn-app", native.functions(), (root_ / "state").string());
  ASSERT_TRUE(stop) << stop.error().Message();
  auto env = hostChildEnvironment();
  ASSERT_TRUE(env.contains("KYN_RECORDING_HOST"));
  // Only the beginning is compared, as the port is not fixed by the test. The address must be on
  // the loopback interface.
  EXPECT_TRUE(env["KYN_RECORDING_HOST"].starts_with("http://127.0.0.1:"));
  // The variable is handed over in a map and not set in this process, whose environment other
  // children would inherit.
  EXPECT_FALSE(env::Get("KYN_RECORDING_HOST").has_value()) << "children other than kyn-core inherit nothing";
  ASSERT_TRUE(hostService());
  EXPECT_TRUE(fs::exists(root_ / "state/recording"));
  (*stop)();
  (*stop)();  // runs once
}

}  // namespace
}  // namespace kyn::app::recording
