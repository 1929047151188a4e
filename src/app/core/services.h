#pragma once
// Every feature service, for the files that wire them together.

#include "app/attachment_service.h"
#include "app/chat/chat_service.h"
#include "app/chat/conversation_service.h"
#include "app/core/app_context.h"
#include "app/core/core_link.h"
#include "app/core/event_hub.h"
#include "app/models/model_service.h"
#include "app/session/session_service.h"
#include "app/settings/settings_service.h"
#include "app/shell/shell_service.h"
#include "app/snapshot/snapshot_service.h"
#include "app/system/system_service.h"
#include "app/workspace/workspace_service.h"
