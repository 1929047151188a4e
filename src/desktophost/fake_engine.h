/*
 * Supplies in-memory engines for driving the host without a native side. FakeEngine returns
 * whatever its public fields hold, records the actions and retained targets it receives, and can
 * hold an Inspect open until its context ends. BareEngine offers none of the optional interfaces.
 * Most fields are plain data, so set them before another thread uses the engine; the atomic ones
 * can be touched during a call.
 */
#pragma once
// Engines for tests of the host and its callers: answers set by the test, and an Inspect that
// can block until its context ends.

#include <atomic>
#include <functional>
#include <optional>

#include "base/base64.h"
#include "desktophost/engine.h"
#include "desktophost/png.h"

namespace kyn::desktophost {

inline std::string pngBase64(int w, int h) {
  // Three bytes per pixel, all 0x80: a 4 by 3 picture takes 36 bytes. The size is widened before
  // multiplying to avoid int overflow.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0x80);
  return Base64Encode(EncodePNG(rgb.data(), w, h));
}

inline Element button(const std::string& id) {
  return Element{id, "push button", "OK", "", "", true, false, {"press"}};
}

// An engine whose answers the test sets; Inspect can block until its context ends.
class FakeEngine : public Engine, public DiscoveryEngine, public CaptureEngine {
 public:
  // The ids differ because the host refuses a snapshot with a repeated id.
  Inspection inspection{{button("e1"), button("e2")}, false};
  // An empty optional means that the operation succeeds.
  std::optional<Error> validateError, performError, inspectError, availabilityError;
  std::vector<Window> discovered;
  std::vector<Target> retainedSeen;
  std::vector<ElementAction> performed;
  CapturedImage image{{}, 0, "image/png", 4, 3, pngBase64(4, 3)};
  // Receives the context the host gave to Perform, so a test can interrupt or inspect an action
  // midway.
  std::function<void(const Context&)> onPerform;
  std::atomic<bool> blockInspect{false};
  std::atomic<bool> inspecting{false};
  std::atomic<bool> inspectReturned{false};
  // Points outside the engine, so the count can still be read after the host has destroyed it; the
  // target must outlive the engine.
  std::atomic<int>* closes = nullptr;

  Status Close() override {
    if (closes) ++*closes;
    return Ok();
  }
  Result<Inspection> Inspect(const Context& ctx, const Target&) override {
    if (blockInspect) {
      // Set before waiting, so a test can wait for this flag and then pause or close the host
      // mid-call.
      inspecting = true;
      ctx.Wait();
      inspectReturned = true;
      return std::unexpected(MakeCode(code::kCancelled));
    }
    if (inspectError) return std::unexpected(*inspectError);
    return inspection;
  }
  Status Perform(const Context& ctx, const Target&, const ElementAction& a) override {
    // Recorded before the hook and the error, so a failed action appears in the list too.
    performed.push_back(a);
    if (onPerform) onPerform(ctx);
    if (performError) return std::unexpected(*performError);
    return Ok();
  }
  void Release(const Target&) override {}
  Status Validate(const Context&, const Target&) override {
    if (validateError) return std::unexpected(*validateError);
    return Ok();
  }
  Result<std::vector<Window>> Windows(const Context&, int64_t) override { return discovered; }
  Status Availability(const Context&) override {
    if (availabilityError) return std::unexpected(*availabilityError);
    return Ok();
  }
  Result<std::vector<Window>> Discover(const Context&, const std::vector<Target>& retained) override {
    retainedSeen = retained;
    return discovered;
  }
  Result<CapturedImage> Capture(const Context&, const Target&) override { return image; }
};

// An engine with only the required interface.
class BareEngine : public Engine {
 public:
  // With no optional base the host's dynamic_cast gives null, so an availability check or
  // discovery ends in kUnsupported.
  Status Close() override { return Ok(); }
  Result<Inspection> Inspect(const Context&, const Target&) override { return Inspection{}; }
  Status Perform(const Context&, const Target&, const ElementAction&) override { return Ok(); }
  void Release(const Target&) override {}
  Status Validate(const Context&, const Target&) override { return Ok(); }
  Result<std::vector<Window>> Windows(const Context&, int64_t) override { return std::vector<Window>{}; }
};

}  // namespace kyn::desktophost
