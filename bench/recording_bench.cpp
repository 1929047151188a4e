// Screen recording at 1080p30 for 20 s: kyn's recorder against ffmpeg's x11grab with the same
// encoder settings, on the same display in one run. Reports CPU seconds, achieved frames per
// second (frames grabbed and written, not repeats) and dropped frames: kyn's ticks at which the
// encoder was busy or that a slow grab missed, ffmpeg's dropped and repeated frames. Run on a
// 1920x1080 display, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" build/bench/bench/recording_bench [seconds]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"
#include "recording/native_protocol.h"

#include <X11/Xlib.h>  // after the project's headers: Xlib's macros clash with their names

namespace {

using namespace std::chrono_literals;
using kyn::Json;

double cpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

Json call(const Json& request) {
  char* reply = KYNRecordingCall(request.dump().c_str());
  Json out = Json::parse(reply);
  free(reply);
  return out;
}

// A child process that keeps the whole screen changing, as a video or a scrolling page would.
pid_t startPainter() {
  pid_t pid = fork();
  if (pid != 0) return pid;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) _exit(1);
  int screen = DefaultScreen(dpy);
  int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
  Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, w, h, 0, 0, 0);
  XMapWindow(dpy, win);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  for (unsigned step = 0;; ++step) {
    for (int band = 0; band < 16; ++band) {
      XSetForeground(dpy, gc, (0x10204 * (step + band * 37)) & 0xffffff);
      XFillRectangle(dpy, win, gc, ((step * 13 + band * 120) % w), band * (h / 16), w / 3, h / 16);
    }
    XSync(dpy, False);
    usleep(16'000);
  }
}

struct Outcome {
  double cpu = 0;
  double fps = 0;
  long long frames = 0;
  long long dropped = 0;
  long long duplicated = 0;  // ffmpeg repeats a frame when its grab comes late
  double seconds = 0;
};

Outcome runKyn(const std::string& path, int seconds) {
  Json sources = call({{"op", "sources"}});
  std::string screen;
  for (const auto& s : sources.value("sources", Json::array()))
    if (s["kind"] == "screen") screen = s["id"];
  if (screen.empty()) {
    std::fprintf(stderr, "no display listed: %s\n", sources.dump().c_str());
    std::exit(1);
  }
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  Json started = call({{"op", "start"},
                       {"source_id", screen},
                       {"path", path},
                       {"cursor", true},
                       {"video", {{"fps", 30}, {"max_width", 1920}, {"max_height", 1080}}}});
  if (started.contains("error")) {
    std::fprintf(stderr, "start: %s\n", started.dump().c_str());
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  call({{"op", "stop"}});
  Json status;
  for (;;) {
    status = call({{"op", "status"}});
    std::string phase = status["phase"];
    if (phase == "completed" || phase == "failed" || phase == "cancelled") break;
    std::this_thread::sleep_for(20ms);
  }
  getrusage(RUSAGE_SELF, &after);
  Outcome o;
  o.cpu = cpuSeconds(after) - cpuSeconds(before);
  o.frames = status["frames"];
  o.dropped = status["dropped_frames"];
  o.seconds = status["duration"];
  o.fps = o.seconds > 0 ? o.frames / o.seconds : 0;
  return o;
}

Outcome runFFmpeg(const std::string& path, int seconds) {
  std::string display = std::getenv("DISPLAY");
  kyn::ProcessOptions opts;
  opts.argv = {"ffmpeg",
               "-y",
               "-loglevel",
               "error",
               "-nostats",
               "-progress",
               "pipe:1",
               "-f",
               "x11grab",
               "-framerate",
               "30",
               "-video_size",
               "1920x1080",
               "-draw_mouse",
               "1",
               "-i",
               display,
               "-t",
               std::to_string(seconds),
               "-c:v",
               "libx264",
               "-b:v",
               "6M",
               "-preset",
               "veryfast",
               path};
  opts.stdoutSetup = kyn::StdioSetup::Pipe();
  auto proc = kyn::Process::Start(opts);
  if (!proc) {
    std::fprintf(stderr, "ffmpeg: %s\n", proc.error().Message().c_str());
    std::exit(1);
  }
  std::string progress;
  char buf[4096];
  while (auto n = kyn::ReadSome((*proc)->StdoutFd(), buf, sizeof buf)) {
    if (*n == 0) break;
    progress.append(buf, *n);
  }
  // The child's CPU time comes from its rusage when it is reaped.
  int status = 0;
  rusage usage{};
  pid_t pid = (*proc)->Pid();
  wait4(pid, &status, 0, &usage);
  auto last = [&](const std::string& key) {
    auto at = progress.rfind("\n" + key + "=");
    if (at == std::string::npos) return std::string();
    at += key.size() + 2;
    return progress.substr(at, progress.find('\n', at) - at);
  };
  Outcome o;
  o.cpu = cpuSeconds(usage);
  o.frames = std::atoll(last("frame").c_str());
  o.dropped = std::atoll(last("drop_frames").c_str());
  o.duplicated = std::atoll(last("dup_frames").c_str());
  o.seconds = std::atof(last("out_time_us").c_str()) / 1e6;
  // A repeated frame fills a late grab's slot; only freshly grabbed frames count.
  o.fps = o.seconds > 0 ? (o.frames - o.duplicated) / o.seconds : 0;
  return o;
}

void print(const char* name, const Outcome& o, int seconds) {
  std::printf("%-22s %8.2f %10.3f %8.2f %8lld %8lld %8lld %10.2f\n", name, o.cpu, o.cpu / seconds, o.fps, o.frames,
              o.dropped, o.duplicated, o.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "needs a 1920x1080 X display\n");
    return 1;
  }
  kyn::testing::TempDir dir;
  std::fflush(stdout);  // the painter is a fork: nothing buffered may be written twice
  pid_t painter = startPainter();
  std::this_thread::sleep_for(500ms);

  Outcome kyn = runKyn(dir / "kyn.mp4", seconds);
  Outcome ffmpeg = runFFmpeg(dir / "ffmpeg.mp4", seconds);

  kill(painter, SIGKILL);
  waitpid(painter, nullptr, 0);
  std::printf("1080p30, %d s, libx264 veryfast 6 Mbit/s, pointer drawn\n", seconds);
  std::printf("%-22s %8s %10s %8s %8s %8s %8s %10s\n", "", "cpu s", "cpu/s", "fps", "frames", "dropped", "repeated",
              "length s");
  print("kyn recorder", kyn, seconds);
  print("ffmpeg -f x11grab", ffmpeg, seconds);
  return 0;
}
