/*
 * Makes a random token, writes it into a page script and checks that a request brings it back. The
 * script wraps window.fetch on pages of the app's origin and sets the token header on calls to the
 * runtime path, and the check compares that header. Script and check must be given the same token.
 */
#include "shell/main_frame_guard.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "shell/runtime.h"

namespace kyn::shell {

namespace {

// getrandom may fill a part or be interrupted by a signal, so the loop goes on behind what it has.
bool FillRandom(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Differences are gathered over the full length with no early exit, so the time does not tell how
// many characters matched.
bool SameInConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string NewMainFrameToken() {
  std::array<unsigned char, 32> bytes{};
  if (!FillRandom(bytes.data(), bytes.size())) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The high half comes first: 0xa7 gives a7, so 32 bytes make 64 characters.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

bool MainFrameRequestIsAuthorized(const Request& req, std::string_view token) {
  if (req.method != "POST") return false;
  if (req.headers.Get("Sec-Fetch-Mode") == "navigate") return false;
  if (req.headers.Get("Sec-Fetch-Dest") == "iframe") return false;
  // A missing header reads as an empty string and would otherwise match an empty token.
  if (token.empty()) return false;
  return SameInConstantTime(req.headers.Get(kMainFrameHeader), token);
}

// Headers of a Request object are copied first, those of init laid over them and the token set
// last, so the page's own value for that header does not survive.
std::string MainFrameGuardScript(std::string_view token) {
  // The token is hex, so it needs no escaping. It lives only in this closure: page
  // code can call the wrapper but not read the value.
  return R"JS((() => {
  if (location.protocol !== "wails:" || location.host !== "localhost") return;
  const token = ")JS" +
         std::string(token) + R"JS(";
  const pageFetch = window.fetch;
  const PageRequest = window.Request;
  const PageHeaders = window.Headers;
  const PageURL = window.URL;
  window.fetch = function fetch(input, init) {
    let target = null;
    try {
      target = new PageURL(input instanceof PageRequest ? input.url : String(input), location.href);
    } catch (_) {
      // Not a URL: the page's own fetch reports it.
    }
    if (!target || target.protocol !== "wails:" || target.host !== "localhost" || target.pathname !== ")JS" +
         std::string(kRuntimePath) + R"JS(")
      return pageFetch(input, init);
    const options = Object.assign({}, init);
    const headers = new PageHeaders(input instanceof PageRequest ? input.headers : undefined);
    new PageHeaders(options.headers || {}).forEach((value, name) => headers.set(name, value));
    headers.set(")JS" +
         std::string(kMainFrameHeader) + R"JS(", token);
    options.headers = headers;
    return pageFetch(input, options);
  };
})();
)JS";
}

}  // namespace kyn::shell
