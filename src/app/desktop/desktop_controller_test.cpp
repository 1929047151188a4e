/*
 * Checks desktopController's one-session rule over a fake engine: who gets the slot, which ids are
 * refused, and what a close does to calls before, during and after it. The last test runs a real
 * second thread.
 */
#include "app/desktop/desktop_controller.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/wait_until.h"
#include "desktophost/fake_engine.h"

namespace kyn::app {
namespace {

namespace dh = desktophost;

TEST(DesktopController, OneSessionIsCurrentAtATime) {
  desktopController c(dh::NewWithEngine(std::make_unique<dh::FakeEngine>()));
  auto none = c.current();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto s = c.open(dh::Target{7, "W"});
  ASSERT_TRUE(s);
  // A second window is refused, not swapped in, and the first session stays current until stop
  // frees the slot.
  EXPECT_EQ(dh::CodeOf(c.open(dh::Target{8, "V"})), "desktop_host.target_busy");
  EXPECT_EQ((*c.current())->ID, s->ID);
  ASSERT_TRUE(c.snapshot(s->ID));
  EXPECT_EQ(c.resume(s->ID)->Phase, "ready");
  ASSERT_TRUE(c.stop(s->ID));
  EXPECT_FALSE(c.current()->has_value());
  EXPECT_TRUE(c.open(dh::Target{8, "V"}));
}

TEST(DesktopController, OperationsOnAnIdThatIsNotCurrentTouchNothing) {
  desktopController c(dh::NewWithEngine(std::make_unique<dh::FakeEngine>()));
  auto s = c.open(dh::Target{7, "W"});
  ASSERT_TRUE(s);
  // The empty id matters as much as the unknown one, since it must not match a slot that holds
  // nothing.
  for (const std::string id : {"", "desktop-99"}) {
    EXPECT_EQ(dh::CodeOf(c.stop(id)), "desktop_host.session_gone") << id;
    EXPECT_EQ(dh::CodeOf(c.snapshot(id)), "desktop_host.session_gone") << id;
    EXPECT_EQ(dh::CodeOf(c.pause(id)), "desktop_host.session_gone") << id;
    EXPECT_EQ(dh::CodeOf(c.perform(dh::Command{id, 1, "e1", "press", ""})), "desktop_host.session_gone") << id;
  }
  EXPECT_EQ((*c.current())->ID, s->ID);
}

TEST(DesktopController, AfterCloseEverythingIsClosed) {
  desktopController c(dh::NewWithEngine(std::make_unique<dh::FakeEngine>()));
  auto s = c.open(dh::Target{7, "W"});
  ASSERT_TRUE(c.close());
  EXPECT_EQ(dh::CodeOf(c.current()), "desktop_host.closed");
  EXPECT_EQ(dh::CodeOf(c.open(dh::Target{8, "V"})), "desktop_host.closed");
  // A session opened before the close answers closed, not session_gone, because closed is tested
  // first.
  EXPECT_EQ(dh::CodeOf(c.requireCurrent(s->ID)), "desktop_host.closed");
  EXPECT_EQ(dh::CodeOf(c.stop(s->ID)), "desktop_host.closed");
}

TEST(DesktopController, ACloseDuringAnOpenWins) {
  // The engine lets a close start while the open is inside the host.
  struct ClosingEngine : dh::FakeEngine {
    desktopController* c = nullptr;
    std::thread closer;
    // Runs inside the host's open, when the controller has let go of its lock. current() reports
    // closed once the flag is set, even if the host's own close has not returned.
    Status Validate(const Context&, const dh::Target&) override {
      closer = std::thread([this] { (void)c->close(); });
      // The open goes on only once the close has been seen, however late the closer runs.
      EXPECT_TRUE(WaitUntil([this] { return dh::CodeOf(c->current()) == "desktop_host.closed"; }));
      return Ok();
    }
  };
  auto ce = std::make_unique<ClosingEngine>();
  ClosingEngine* engine = ce.get();
  desktopController c(dh::NewWithEngine(std::move(ce)));
  // The engine has to exist before the controller, so the pointer back is set afterwards.
  engine->c = &c;
  EXPECT_EQ(dh::CodeOf(c.open(dh::Target{7, "W"})), "desktop_host.closed");
  // Must come before the controller and its engine go away: destroying a thread that is still
  // joinable terminates the program.
  engine->closer.join();
  EXPECT_EQ(dh::CodeOf(c.current()), "desktop_host.closed");
}

}  // namespace
}  // namespace kyn::app
