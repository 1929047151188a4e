/*
 * Turns agent operations into RPC calls over a borrowed transport and checks that each answer has
 * the shape callers rely on. The id returned by spawn is what run and cancel take. A failed call
 * leaves the method early, before the answer is looked at. No state is kept here between calls.
 */
#include "team/core_client/core_client.h"

namespace kyn::team::core_client {

namespace {

// Needs "HTTP " and three digits at indexes 5 to 7, so "HTTP 500" passes at exactly 8 bytes and
// "HTTP 42" is too short.
bool isHttpStatus(const std::string& output) {
  if (output.size() < 8 || !output.starts_with("HTTP ")) return false;
  for (size_t i = 5; i < 8; ++i) {
    if (output[i] < '0' || output[i] > '9') return false;
  }
  return true;
}

}  // namespace

Status CoreClient::probe() {
  Json result = KYN_TRY(rpc_.call(kAgentControl, Json{{"action", "list"}}));
  if (result.is_object()) {
    auto agents = result.find("agents");
    // A missing list is accepted, but one that is present must be an array, so null is refused.
    if (agents == result.end() || agents->is_array()) return Ok();
  }
  return Fail("incompatible agent/control(list) response");
}

Result<std::string> CoreClient::spawn(std::string_view role_id, std::string_view task) {
  Json params = Json::object();
  params["action"] = "create";
  params["role_id"] = std::string(role_id);
  params["task"] = std::string(task);
  Json result = KYN_TRY(rpc_.call(kAgentControl, params));
  if (result.is_object()) {
    auto id = result.find("agent_id");
    if (id != result.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
      return id->get<std::string>();
    }
  }
  return Fail("incompatible agent/control(create) response");
}

Result<std::string> CoreClient::run(std::string_view agent_id) {
  Json result = KYN_TRY(rpc_.call(kAgentRun, Json{{"agent_id", std::string(agent_id)}}));
  const Json* agent = nullptr;
  if (result.is_object()) {
    if (auto it = result.find("agent"); it != result.end() && it->is_object()) agent = &*it;
  }
  const Json* id = nullptr;
  if (agent) {
    if (auto it = agent->find("id"); it != agent->end() && it->is_string()) id = &*it;
  }
  // Passing this check also proves that result is an object and agent is set, which the lookups
  // below depend on.
  if (!id || id->get_ref<const std::string&>() != agent_id) return Fail("agent/run response id mismatch");

  const Json* output = nullptr;
  if (auto it = result.find("output"); it != result.end() && it->is_string()) output = &*it;
  auto status = agent->find("status");
  // The match is exact: "Completed" counts as not completed.
  if (status != agent->end() && status->is_string() && *status == "completed") {
    if (output) return output->get<std::string>();
    return Fail("incompatible agent/run response");
  }
  if (output && isHttpStatus(output->get_ref<const std::string&>())) {
    // Quotes just the three digits, so the rest of the output stays out of the error.
    return Fail("agent did not complete: provider HTTP " + output->get_ref<const std::string&>().substr(5, 3) +
                "; inspect core before retrying");
  }
  return Fail("agent did not complete; inspect core before retrying");
}

Status CoreClient::cancel(std::string_view agent_id) {
  Json params = Json::object();
  params["action"] = "cancel";
  params["agent_id"] = std::string(agent_id);
  // Success means the call went through; the content of the answer is ignored.
  KYN_TRY(rpc_.call(kAgentControl, params));
  return Ok();
}

}  // namespace kyn::team::core_client
