#pragma once
// A row of the resource checks the page lists: what is ready and what is not.

#include <string>

#include "base/record_fields.h"

namespace kyn::app {

struct ResourceCheck {
  std::string name;
  std::string status;
  std::string detail;
  friend bool operator==(const ResourceCheck&, const ResourceCheck&) = default;
};
KYN_RECORD_FIELDS(ResourceCheck, KYN_FIELD(name), KYN_FIELD(status), KYN_FIELD(detail));

}  // namespace kyn::app
