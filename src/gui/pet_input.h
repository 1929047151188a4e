#pragma once
// Gestures from the pet window's native input layer on their way to the service.
// The layer runs on the GTK main thread, so handing an input over never blocks:
// when the service's queue is full the input is dropped and counted in the log.

#include <cstdint>
#include <memory>

#include "base/channel.h"
#include "base/context.h"
#include "gui/pet_types.h"

namespace kyn::gui {

using PetInputQueue = Channel<PetNativeInput>;
constexpr size_t kPetInputCapacity = 256;

// Input kinds the native layer raises.
enum PetInputKind : int32_t {
  kPetInputToggle = 1,
  kPetInputPet = 2,
  kPetInputDragBegin = 3,
  kPetInputDragEnd = 4,
  kPetInputDismiss = 5,
};

// Takes the next token (the first is 1) and routes its inputs to `queue` until
// unregistered or `stop` ends.
uint64_t RegisterPetInputSink(std::shared_ptr<PetInputQueue> queue, Context stop);
void UnregisterPetInputSink(uint64_t token);

}  // namespace kyn::gui

// The native layer's way in: x and y are truncated toward zero. Unknown tokens and
// kinds outside 1-5 are ignored.
extern "C" void kynPetInputCallback(uint64_t token, int32_t kind, double x, double y);
