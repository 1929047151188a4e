#pragma once
// The two JSON forms of a team session: the file (members in record order, two-space
// indentation, no final line feed) and the value printed as a command result
// (every object's members sorted by name).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "team/core/session.h"

namespace kyn::team::core {

std::string WriteSessionFile(const TeamSession& session);

Json SessionValue(const TeamSession& session);
Json SessionsValue(const std::vector<TeamSession>& sessions);

// Strict reader of the file form (and the positional forms). Every error reads
// "<message> at line <L> column <C>".
Result<TeamSession> ReadSessionFile(std::string_view text);

}  // namespace kyn::team::core
