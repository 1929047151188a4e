// The recorder panel's and the recordings list's bound methods.

#include "app/bindings_features.h"
#include "app/recording/recording_operations.h"

namespace kyn::app {

// Each entry ties a name to a member function and the raw ops pointer, so ops has to live as long
// as the bound methods can be called. The names are strings the compiler does not check against
// the methods: after renaming a method its string must be looked at by hand, and a new method
// cannot be called by name until it is added here.
void bindRecording(binding::Registry& reg, recording::RecordingOperations* ops) {
  using R = recording::RecordingOperations;
  reg.bind("RecordingCapabilities", &R::RecordingCapabilities, ops);
  reg.bind("RecordingSources", &R::RecordingSources, ops);
  reg.bind("RecordingPermission", &R::RecordingPermission, ops);
  reg.bind("RecordingStart", &R::RecordingStart, ops);
  reg.bind("RecordingStatus", &R::RecordingStatus, ops);
  reg.bind("RecordingStop", &R::RecordingStop, ops);
  reg.bind("RecordingDirectory", &R::RecordingDirectory, ops);
  reg.bind("RecordingChooseDirectory", &R::RecordingChooseDirectory, ops);
  reg.bind("RecordingHistory", &R::RecordingHistory, ops);
  reg.bind("RecordingOpen", &R::RecordingOpen, ops);
  reg.bind("RecordingDeleteBatch", &R::RecordingDeleteBatch, ops);
  reg.bind("RecordingRename", &R::RecordingRename, ops);
  reg.bind("RecordingDelete", &R::RecordingDelete, ops);
  reg.bind("RecordingOpenPermissionSettings", &R::RecordingOpenPermissionSettings, ops);
}

}  // namespace kyn::app
