// Request bodies kyn-core posts to the recording endpoint: refused, or a request whose
// own encoding decodes to the same request.

#include "app/recording/recording_endpoint.h"
#include "tests/fuzz/fuzz.h"

using namespace kyn;
using namespace kyn::app::recording;

KYN_FUZZ_TARGET(recording_request) {
  std::string body(fuzz::Bytes(data, size));
  auto request = decodeEndpointRequest(body);
  if (!request) return 0;
  FUZZ_CHECK(body.size() <= 8192, "a body over the limit was taken");
  Json j = Json::object();
  j["action"] = request->action;
  j["id"] = request->id;
  if (request->config) j["config"] = *request->config;
  auto again = decodeEndpointRequest(DumpJson(j));
  FUZZ_CHECK(again.has_value(), "a request's own encoding is refused: " + DumpJson(j));
  FUZZ_CHECK(again->action == request->action && again->id == request->id && again->config == request->config,
             "decode -> encode -> decode changed the request");
  return 0;
}
