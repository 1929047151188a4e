#pragma once
// Pure mappings of kyn-core's plan and memory records to the application's.

#include "adapter/records_plan.h"
#include "coreapi/plan_memory.h"

namespace kyn::adapter {

PlanSnapshot planSnapshotFromCoreAPI(const coreapi::PlanSnapshot& in);
MemorySnapshot memorySnapshotFromCoreAPI(const coreapi::MemorySnapshot& in);

}  // namespace kyn::adapter
