// The recording entry points against a real X server (run under Xvfb, 1280x1024) and FFmpeg;
// recordings are checked with ffprobe.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/base64.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/testing/run.h"
#include "base/testing/temp_dir.h"
#include "base/wait_until.h"
#include "recording/native_encoder.h"
#include "recording/native_protocol.h"
#include "recording/recorder.h"

#include "recording/native_capture.h"  // the X headers last

namespace kyn::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One round trip through the exported C function, as a caller outside C++ would make it. The reply
// is parsed into its own object before the buffer is freed.
Json call(const Json& request) {
  char* reply = KYNRecordingCall(request.dump().c_str());
  Json out = Json::parse(reply);
  free(reply);
  return out;
}

// The casts to uint8_t matter where char is signed: the bytes 00 00 00 FA must give 250, not a
// negative number. The caller makes sure that four bytes are there.
uint32_t bigEndian(std::string_view s, size_t at) {
  return (uint8_t(s[at]) << 24) | (uint8_t(s[at + 1]) << 16) | (uint8_t(s[at + 2]) << 8) | uint8_t(s[at + 3]);
}

// Runs a program and returns its exit code and standard output.
std::pair<int, std::string> run(std::vector<std::string> argv) {
  // Standard error is discarded, and -1 stands for a program that could not be run.
  auto ran = testing::Run({.argv = std::move(argv), .stderrSetup = StdioSetup::Null()});
  if (!ran) return {-1, ""};
  return {ran->status.code, ran->out};
}

struct Probe {
  std::string codec;
  int width = 0, height = 0;
  int64_t frames = 0;
  double duration = 0;
};

// Has ffprobe decode the file to count its frames instead of believing the header. The count and
// the duration arrive as JSON strings, hence the conversions. Null when ffprobe fails or finds no
// stream.
std::optional<Probe> probe(const std::string& path) {
  auto [code, text] = run({"ffprobe", "-v", "error", "-count_frames", "-of", "json", "-show_entries",
                           "stream=codec_name,width,height,nb_read_frames:format=duration", path});
  if (code != 0) return std::nullopt;
  Json j = Json::parse(text);
  if (j["streams"].empty()) return std::nullopt;
  const Json& s = j["streams"][0];
  return Probe{s["codec_name"], s["width"], s["height"], std::stoll(s["nb_read_frames"].get<std::string>()),
               std::stod(j["format"]["duration"].get<std::string>())};
}

// Waits until the source is offered (a window manager takes a moment to manage a new window).
bool listed(const std::string& id) {
  return WaitUntil([&] {
    Json sources = call({{"op", "sources"}});
    // The default array makes an error reply count as "not listed yet", so polling goes on.
    for (const auto& s : sources.value("sources", Json::array()))
      if (s["id"] == id) return true;
    return false;
  });
}

// Polls "status" until the recording has reached an end phase.
Json waitForEnd() {
  // Declared outside the lambda so that the last status is returned even when the wait runs out;
  // callers then see the phase it was stuck in.
  Json status;
  WaitUntil([&] {
    status = call({{"op", "status"}});
    auto phase = status.value("phase", "");
    return phase == "completed" || phase == "failed" || phase == "cancelled";
  });
  return status;
}

// A window on its own connection and thread, repainting a moving pattern until it is told to
// go away.
class TestWindow {
 public:
  // The defaults describe a window that is offered as a source; tests change one property at a
  // time to see it refused or drawn differently.
  struct Options {
    int width = 400, height = 300;
    bool withPID = true;
    std::string title = "notes";
    bool map = true;
    bool black = false;  // a still, black picture instead of the moving pattern
  };

  // Returns once the window exists, and is mapped if that was asked for, so id() is valid from
  // then on.
  explicit TestWindow(Options o) : opts_(std::move(o)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    EXPECT_TRUE(WaitUntil([this] { return ready_.load(); }));
  }
  // Also fine after destroy(): the thread has ended by then and the join returns at once.
  ~TestWindow() {
    thread_.request_stop();
    thread_.join();
  }
  unsigned long id() const { return id_; }
  // The form of a window's source id: the owning process, then the X window. It names this process
  // even when withPID is false, although the window itself then does not say so.
  std::string sourceID() const { return "window:" + std::to_string(::getpid()) + ":" + std::to_string(id_); }
  void destroy() {
    // Only the window's own thread touches its connection, so this sets a flag and waits.
    // destroyed_ is set after the connection is closed, so the window is gone when this returns.
    destroyRequested_ = true;
    EXPECT_TRUE(WaitUntil([this] { return destroyed_.load(); }));
  }
  // Moves and resizes the window; returns once the server has done it.
  void configure(int x, int y, int width, int height) {
    geometry_ = {x, y, width, height};
    configureRequested_ = true;
    EXPECT_TRUE(WaitUntil([this] { return !configureRequested_.load(); }));
  }

 private:
  void run(std::stop_token stop) {
    // If this fails, the assertion leaves the thread function, ready_ stays false and the
    // constructor reports the failure.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    int screen = DefaultScreen(dpy);
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 50, 60, opts_.width, opts_.height, 0,
                                   BlackPixel(dpy, screen), WhitePixel(dpy, screen));
    XStoreName(dpy, w, opts_.title.c_str());
    // The second string is the window's class, which the source list shows in front of the title.
    XClassHint hint{const_cast<char*>("kyntest"), const_cast<char*>("KynTest")};
    XSetClassHint(dpy, w, &hint);
    if (opts_.withPID) {
      // Xlib takes 32-bit property data as an array of C longs, so the pid must be an unsigned
      // long even where a long has 64 bits.
      unsigned long pid = ::getpid();
      XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    // Selected before mapping, or the MapNotify awaited below would not be delivered.
    XSelectInput(dpy, w, StructureNotifyMask);
    if (opts_.map) {
      XMapWindow(dpy, w);
      for (XEvent ev;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) break;
      }
    }
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    // Set before ready_, which is what the constructor waits for.
    id_ = w;
    ready_ = true;
    int width = opts_.width, height = opts_.height;
    for (int step = 0; !stop.stop_requested() && !destroyRequested_; ++step) {
      if (configureRequested_) {
        auto g = geometry_;
        XMoveResizeWindow(dpy, w, g[0], g[1], g[2], g[3]);
        // The flag may only drop once the server has handled the request, because configure()
        // returns on it.
        XSync(dpy, False);
        width = g[2];
        height = g[3];
        configureRequested_ = false;
      }
      XSetForeground(dpy, gc, opts_.black ? 0 : 0x00ffffff & (0x123456 * (step + 1)));
      XFillRectangle(dpy, w, gc, 0, 0, width, height);
      if (!opts_.black) {
        XSetForeground(dpy, gc, 0x00ff2020);
        // The square moves 7 right and 3 down with each step and wraps at the edges: in a 400 x
        // 300 window, step 60 puts it at (20, 180).
        XFillRectangle(dpy, w, gc, (step * 7) % width, (step * 3) % height, 40, 40);
      }
      XFlush(dpy);
      // Shorter than the 33 ms between recorded frames, so successive frames have something new to
      // show.
      std::this_thread::sleep_for(15ms);
    }
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
    destroyed_ = true;
  }

  Options opts_;
  std::atomic<bool> ready_{false}, destroyRequested_{false}, destroyed_{false}, configureRequested_{false};
  std::array<int, 4> geometry_{};  // written before configureRequested_ is set
  std::atomic<unsigned long> id_{0};
  std::jthread thread_;
};

// Gives each test a temporary folder for its recordings, and skips them all when there is no X
// display to connect to.
class NativeRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
  }
  std::string screenID() {
    // Only the id is needed here, so no thumbnails are requested.
    Json sources = call({{"op", "sources"}, {"thumbnails", false}});
    for (const auto& s : sources["sources"])
      if (s["kind"] == "screen") return s["id"];
    ADD_FAILURE() << "no display listed: " << sources.dump();
    return {};
  }
  // Must stay above dir_, which is initialised from it.
  testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
};

TEST_F(NativeRecording, SourcesListTheDisplayWithAPNGThumbnail) {
  Json sources = call({{"op", "sources"}, {"thumbnails", true}});
  ASSERT_TRUE(sources.contains("sources")) << sources.dump();
  // The display is expected ahead of any window.
  const Json& display = sources["sources"][0];
  EXPECT_EQ(display["kind"], "screen");
  std::string id = display["id"];
  ASSERT_TRUE(id.starts_with("screen:"));
  // 7 is the length of "screen:". The size in the name is that of the Xvfb screen these tests run
  // on.
  EXPECT_EQ(display["name"], "Display " + id.substr(7) + " \u00b7 1280 \u00d7 1024");
  std::string url = display["thumbnail"];
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  std::string png = Base64Decode(std::string_view(url).substr(prefix.size())).value();
  // A PNG opens with 8 bytes of signature, 4 of chunk length and 4 of chunk type; the width
  // follows at 16 and the height at 20, so 24 bytes are the least that can be read.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // 1280 x 1024 fitted into 320 x 200 keeps its shape.
  EXPECT_EQ(bigEndian(png, 16), 250u);
  EXPECT_EQ(bigEndian(png, 20), 200u);
}

TEST_F(NativeRecording, OnlyViewableWindowsOfAProcessAreListed) {
  // Only the first window should be listed. Each of the others misses one condition: a process id,
  // a useful size, or being mapped.
  TestWindow shown({.title = "notes"});
  TestWindow noProcess({.withPID = false, .title = "orphan"});
  TestWindow tiny({.width = 1, .height = 1, .title = "tiny"});
  TestWindow hidden({.title = "hidden", .map = false});
  // The refused windows need no wait of their own: they were all created before this one was seen
  // in the list.
  ASSERT_TRUE(listed(shown.sourceID()));
  Json sources = call({{"op", "sources"}, {"thumbnails", true}});
  std::vector<std::string> windowIDs;
  const Json* found = nullptr;
  for (const auto& s : sources["sources"]) {
    if (s["kind"] != "window") continue;
    windowIDs.push_back(s["id"]);
    if (s["id"] == shown.sourceID()) found = &s;
  }
  // Compares the whole list, so a window of another program on the same display would fail the
  // test.
  EXPECT_EQ(windowIDs, std::vector<std::string>{shown.sourceID()});
  ASSERT_NE(found, nullptr) << sources.dump();
  EXPECT_EQ((*found)["name"], "KynTest \u2014 notes");
  EXPECT_TRUE((*found)["thumbnail"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(sources["sources"][0]["kind"], "screen");
}

// The cases cover a real source of each kind, then a wrong owner, an unmapped window, unknown ids
// and malformed text. Each refusal has to be the same "source_lost" error.
TEST_F(NativeRecording, ValidateAcceptsOnlyCurrentSources) {
  TestWindow window({});
  TestWindow hidden({.title = "hidden", .map = false});
  std::string pid = std::to_string(::getpid());
  std::string screen = screenID();
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {screen, true},
      {window.sourceID(), true},
      {"window:" + std::to_string(::getpid() + 1) + ":" + std::to_string(window.id()), false},  // other owner
      {"window:" + pid + ":" + std::to_string(hidden.id()), false},
      {"screen:", false},
      {"screen:12345", false},
      {"screen:x" + screen.substr(7), false},
      {"window:" + pid, false},
      {"", false},
  };
  for (const auto& c : cases) {
    Json reply = call({{"op", "validate"}, {"source_id", c.id}});
    EXPECT_EQ(reply, c.valid ? Json::object() : Json({{"error", "recording.source_lost"}})) << c.id;
  }
  // Moved off the screen and made tiny, it is no longer offered, but a recording of it goes on.
  window.configure(-500, -500, 1, 1);
  // Validation is looser than listing: the window still exists and is mapped, so it stays valid
  // while it drops out of the list.
  EXPECT_EQ(call({{"op", "validate"}, {"source_id", window.sourceID()}}), Json::object());
  // A window manager applies the move on its own time.
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& s : call({{"op", "sources"}})["sources"])
      if (s["id"] == window.sourceID()) return false;
    return true;
  }));

  std::string gone = window.sourceID();
  window.destroy();
  // Once destroyed, the id that was accepted above must be refused.
  EXPECT_EQ(call({{"op", "validate"}, {"source_id", gone}}), Json({{"error", "recording.source_lost"}}));
}

TEST_F(NativeRecording, ThreeSecondsOfTheScreenMakeAnH264FileOfAboutNinetyFrames) {
  TestWindow pattern({.width = 600, .height = 400});
  std::string path = (dir_ / "screen.mp4").string();
  // Taken before the start request, so ranFor is never shorter than the recording itself.
  auto since = std::chrono::steady_clock::now();
  Json started = call({{"op", "start"},
                       {"source_id", screenID()},
                       {"path", path},
                       {"cursor", true},
                       {"video", {{"fps", 30}, {"max_width", 1920}, {"max_height", 1080}, {"format", "mp4_h264"}}}});
  ASSERT_EQ(started, Json::object());
  std::this_thread::sleep_for(3s);
  Json stopped = call({{"op", "stop"}});
  // A busy machine can answer the stop late; the timer ticks on until it does.
  double ranFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  // The stop request does not wait for the file, so the reply may show any of these phases,
  // depending on how far the work has come.
  EXPECT_TRUE(stopped["phase"] == "stopping" || stopped["phase"] == "finalizing" || stopped["phase"] == "completed")
      << stopped.dump();
  Json status = waitForEnd();
  ASSERT_EQ(status["phase"], "completed") << status.dump();
  EXPECT_EQ(status["reason"], "");
  // The screen already fits within 1920 x 1080 and is recorded at its own size, not enlarged.
  EXPECT_EQ(status["width"], 1280);
  EXPECT_EQ(status["height"], 1024);
  EXPECT_EQ(status["size"].get<int64_t>(), static_cast<int64_t>(fs::file_size(path)));
  // Every tick either wrote the frame or counted it as dropped.
  int64_t ticks = status["frames"].get<int64_t>() + status["dropped_frames"].get<int64_t>();
  // Three seconds at 30 per second are 90 ticks; the lower bound leaves room for a slow start. The
  // upper one follows the measured time: 3.05 s allows 91 + 3 = 94.
  EXPECT_GE(ticks, 80);
  EXPECT_LE(ticks, int64_t(30 * ranFor) + 3) << "ran for " << ranFor << " s";

  auto p = probe(path);
  ASSERT_TRUE(p) << "ffprobe could not read " << path;
  EXPECT_EQ(p->codec, "h264");
  EXPECT_EQ(p->width % 2, 0);
  EXPECT_EQ(p->height % 2, 0);
  // What the recorder reports as written must be what a decoder finds in the file.
  EXPECT_EQ(p->frames, status["frames"].get<int64_t>());
  EXPECT_NEAR(p->duration, status["duration"].get<double>(), 0.05);
  // Frames are stamped by their tick: dropped ones leave gaps, not a shorter clock. A busy machine
  // can drop the last ticks too, so the length lies between the written frames and the ticks.
  EXPECT_LE(p->duration, static_cast<double>(ticks) / 30.0 + 0.2);
  // Without gaps the file lasts one thirtieth of a second per frame; dropped frames can only make
  // it longer.
  EXPECT_GE(p->duration, static_cast<double>(p->frames) / 30.0 - 0.05);
  EXPECT_LE(p->duration, 3.3);

  // Stopping again changes nothing.
  EXPECT_EQ(call({{"op", "stop"}}), status);
}

TEST_F(NativeRecording, ADestroyedWindowEndsTheRecordingWithAPlayableFile) {
  TestWindow window({.width = 400, .height = 300});
  ASSERT_TRUE(listed(window.sourceID()));
  std::string path = (dir_ / "window.mp4").string();
  ASSERT_EQ(call({{"op", "start"},
                  {"source_id", window.sourceID()},
                  {"path", path},
                  {"cursor", false},
                  {"video", {{"fps", 30}, {"max_width", 320}, {"max_height", 320}}}}),
            Json::object());
  // Waits for some frames first, because a recording that ends without one is cancelled and leaves
  // no file.
  ASSERT_TRUE(WaitUntil([] { return call({{"op", "status"}})["frames"].get<int64_t>() >= 10; }));
  window.destroy();
  Json status = waitForEnd();
  EXPECT_EQ(status["phase"], "completed") << status.dump();
  // Losing the source still completes the recording; only the reason tells it from a normal stop.
  EXPECT_EQ(status["reason"], "recording.source_interrupted");
  EXPECT_EQ(status["width"], 320);
  EXPECT_EQ(status["height"], 240);

  auto p = probe(path);
  ASSERT_TRUE(p) << "ffprobe could not read " << path;
  EXPECT_EQ(p->codec, "h264");
  EXPECT_EQ(p->width, 320);
  EXPECT_EQ(p->height, 240);
  EXPECT_EQ(p->frames, status["frames"].get<int64_t>());
}

TEST_F(NativeRecording, AResizedWindowKeepsRecordingAtTheSizeItStartedWith) {
  TestWindow window({.width = 400, .height = 300});
  ASSERT_TRUE(listed(window.sourceID()));
  std::string path = (dir_ / "resized.mp4").string();
  // No "video" settings are sent, so the output takes the window's size, 400 x 300.
  ASSERT_EQ(call({{"op", "start"}, {"source_id", window.sourceID()}, {"path", path}, {"cursor", true}}),
            Json::object());
  auto frames = [] { return call({{"op", "status"}})["frames"].get<int64_t>(); };
  ASSERT_TRUE(WaitUntil([&] { return frames() >= 10; }));
  // First narrower and taller, then wider and flatter than the output, so the picture needs bars
  // at the sides and then above and below.
  window.configure(80, 90, 300, 500);
  // Read after the resize, so ten more frames show that recording went on with the new shape.
  int64_t atResize = frames();
  ASSERT_TRUE(WaitUntil([&] { return frames() >= atResize + 10; }));
  window.configure(80, 90, 700, 200);
  atResize = frames();
  ASSERT_TRUE(WaitUntil([&] { return frames() >= atResize + 10; }));
  call({{"op", "stop"}});
  Json status = waitForEnd();
  EXPECT_EQ(status["phase"], "completed") << status.dump();
  EXPECT_EQ(status["reason"], "");
  auto p = probe(path);
  ASSERT_TRUE(p);
  // The output size is fixed when recording starts; neither resize may change it.
  EXPECT_EQ(p->width, 400);
  EXPECT_EQ(p->height, 300);
  EXPECT_EQ(p->frames, status["frames"].get<int64_t>());
}

// One decoded frame of a recording as 8-bit luma, row by row.
std::string lumaOfFrame(const std::string& path, int index) {
  // The backslash keeps ffmpeg from reading the comma as the end of the filter. The index counts
  // from 0, and the output is one byte per pixel with no header.
  return run({"ffmpeg", "-v", "error", "-i", path, "-vf", "select=eq(n\\," + std::to_string(index) + ")", "-frames:v",
              "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"})
      .second;
}

TEST_F(NativeRecording, ThePointerIsDrawnOnlyWhenAskedFor) {
  // A still black window, so anything bright in the recording has to be the pointer.
  TestWindow window({.width = 200, .height = 160, .black = true});
  {
    // The window is at (50, 60) on the root; the pointer goes to its middle.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    // The middle of the 200 x 160 window is (100, 80) inside it, which is (150, 140) on the root.
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 150, 140);
    XSync(dpy, False);
    XCloseDisplay(dpy);
  }
  // Both recordings use the same window and pointer position, so the setting is the only
  // difference.
  for (bool cursor : {true, false}) {
    std::string path = (dir_ / (cursor ? "with.mp4" : "without.mp4")).string();
    ASSERT_EQ(call({{"op", "start"}, {"source_id", window.sourceID()}, {"path", path}, {"cursor", cursor}}),
              Json::object());
    ASSERT_TRUE(WaitUntil([] { return call({{"op", "status"}})["frames"].get<int64_t>() >= 10; }));
    call({{"op", "stop"}});
    ASSERT_EQ(waitForEnd()["phase"], "completed");
    // Frame 5 exists, since at least ten were written before the stop.
    std::string luma = lumaOfFrame(path, 5);
    ASSERT_EQ(luma.size(), 200u * 160u) << cursor;
    // Brightest spot near the pointer (the window's own pixels are black).
    int brightest = 0;
    // Searches 40 x 40 pixels around the window's middle. A pixel's byte is at y * 200 + x, as
    // rows follow each other without padding.
    for (int y = 60; y < 100; ++y)
      for (int x = 80; x < 120; ++x) brightest = std::max(brightest, int(uint8_t(luma[y * 200 + x])));
    if (cursor) {
      // The gap between the limits of 100 and 40 leaves room for what lossy compression does to
      // the pixels.
      EXPECT_GT(brightest, 100);
    } else {
      EXPECT_LT(brightest, 40);
    }
  }
}

// Never has a frame to give, as a source that has not delivered one yet.
class EmptyCapture : public Capture {
 public:
  // Reports success, so the recorder sees no lost source, merely one with nothing to show.
  kyn::Status Grab() override { return Ok(); }
  const FrameView* Latest() override { return nullptr; }
};

// Drives a Recorder directly, because a real source would deliver a frame before the stop could be
// tested.
TEST_F(NativeRecording, StopBeforeTheFirstFrameLeavesNoFile) {
  std::string path = (dir_ / "empty.mp4").string();
  auto encoder = OpenMP4Encoder(path, Size{320, 240});
  ASSERT_TRUE(encoder) << encoder.error().Message();
  // Opening the encoder already creates the file, so its absence at the end means that it was
  // removed.
  EXPECT_TRUE(fs::exists(path));
  Recorder recorder(std::make_unique<EmptyCapture>(), std::move(*encoder), path, Size{320, 240});
  recorder.Begin();
  recorder.Finish();
  // Waits until the recorder has ended, so the status read next is final.
  recorder.Join();
  Json status = recorder.Status();
  EXPECT_EQ(status["phase"], "cancelled");
  EXPECT_EQ(status["reason"], "");
  EXPECT_EQ(status["frames"], 0);
  EXPECT_EQ(status["size"], 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(NativeRecording, AFileThatCannotBeCreatedIsASaveFailure) {
  // The folder does not exist, so creating the file fails before any encoder is looked for.
  auto encoder = OpenMP4Encoder((dir_ / "missing" / "x.mp4").string(), Size{320, 240});
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().Message(), "recording.save_failed");
  // Other tests may have left a recorder in this process, so the status is compared with itself
  // and not with a fixed value.
  std::string before = call({{"op", "status"}}).dump();
  Json reply = call({{"op", "start"}, {"source_id", screenID()}, {"path", (dir_ / "missing" / "y.mp4").string()}});
  EXPECT_EQ(reply, Json({{"error", "recording.save_failed"}}));
  EXPECT_EQ(call({{"op", "status"}}).dump(), before);  // the current recorder is untouched
}

TEST_F(NativeRecording, TheTestSwitchRefusesPermission) {
  ::setenv("KYN_RECORDING_TEST_DENY_PERMISSION", "1", 1);
  // The replies are collected first and checked after the variable is cleared, so a failed check
  // cannot leave permission denied for later tests.
  Json caps = call({{"op", "capabilities"}});
  Json sources = call({{"op", "sources"}});
  ::unsetenv("KYN_RECORDING_TEST_DENY_PERMISSION");
  EXPECT_EQ(caps["ready"], false);
  EXPECT_EQ(caps["reason"], "recording.permission_required");
  EXPECT_EQ(sources, Json({{"error", "recording.permission_required"}}));
  // Asked again without the switch, permission is granted.
  EXPECT_EQ(call({{"op", "permission"}}), Json({{"permission_granted", true}}));
}

// An installed program loads the codec from its installation's folder of private objects
// before the build's own copy: a broken file there gives no thumbnail, the module gives one.
TEST_F(NativeRecording, AnInstalledProgramLoadsTheCodecFromItsInstallation) {
  // Rebuilds the layout the loader looks for: it goes two levels up from the running program and
  // then into the private folder.
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / KYN_RECORDING_CODEC_INSTALL_DIR);
  fs::path call = dir_ / "bin" / "kyn-recording-call";
  // Copied rather than linked, because the loader takes its folder from /proc/self/exe, which
  // names the real file behind a link.
  fs::copy_file(KYN_RECORDING_CALL_PATH, call);
  fs::path module = dir_ / KYN_RECORDING_CODEC_INSTALL_DIR / "kyn-recording-codec.so";
  // Starts a new process each time, since a process looks for the codec once and keeps the
  // outcome. The "error: " prefix keeps a failed run from passing for an empty thumbnail.
  auto thumbnail = [&] {
    auto [code, out] = run({call.string(), R"({"op":"sources","thumbnails":true})"});
    Json reply = Json::parse(out);
    return code == 0 ? reply["sources"][0].value("thumbnail", "") : "error: " + out;
  };
  ASSERT_TRUE(WriteFileAtomic(module.string(), "not a module"));
  // A file that exists but cannot be loaded ends the search; falling back to the build's copy
  // would give a thumbnail here.
  EXPECT_EQ(thumbnail(), "");
  fs::copy_file(KYN_RECORDING_CODEC_PATH, module, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(thumbnail().starts_with("data:image/png;base64,"));
}

TEST_F(NativeRecording, TheCommandLineToolPrintsTheReplyAndFailsOnAnError) {
  auto [code, out] = run({KYN_RECORDING_CALL_PATH, R"({"op":"capabilities"})"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Json::parse(out)["format"], "MP4 / H.264");
  std::tie(code, out) = run({KYN_RECORDING_CALL_PATH, R"({"op":"status"})"});
  // A new process has no recording to report, which gives an error reply and exit code 1.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(Json::parse(out), Json({{"error", "recording.no_session"}}));
  std::tie(code, out) = run({KYN_RECORDING_CALL_PATH});
  // Without a request the tool ends with 2, distinct from the 1 for an error reply.
  EXPECT_EQ(code, 2);
}

}  // namespace
}  // namespace kyn::recording
