#pragma once
#include "app/attachments/file_references.h"
