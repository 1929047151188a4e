#pragma once
#include "app/attachments/attachment_service.h"
