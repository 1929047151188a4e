#include "jsonrpc/message.h"
#include "base/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <simdjson.h>

#include "base/frame_nesting.h"
#include "base/utf8.h"
#include "jsonrpc/invalid_json.h"
#include "jsonrpc/parsed.h"

namespace kyn::jsonrpc {

const kyn::Error ErrInvalidJSON{"invalid character in JSON jsonrpc message"};

namespace {

constexpr std::string_view kRPCErrorCode = "jsonrpc.rpc_error:";

// TrimAscii(s).empty(), deciding at the first character of a usual method name.
bool blank(std::string_view s) {
  for (char c : s)
    if (!IsAsciiSpace(c)) return false;
  return true;
}

std::string_view typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// The envelope's members as raw slices of the frame, found by its structure (quotes,
// escapes, brackets) once the whole frame is known to be JSON.
// Their constructors are written out: GCC fills the whole of a defaulted one with zeros
// on every frame, where these only clear each optional's flag.
struct ErrorMembers {
  ErrorMembers() {}
  std::optional<std::string_view> code, message, data;
};

struct Envelope {
  Envelope() {}
  std::optional<std::string_view> id, method, result, params, trace;
  // The error member's raw text (to name a wrong kind) and, for an object, its members.
  std::optional<std::string_view> error;
  ErrorMembers errorObject;
};

const kyn::Error& invalidJSON(std::string_view what) {
  static const kyn::Error error("invalid character in JSON error");
  return what == "error" ? error : ErrInvalidJSON;
}

std::string_view kindOf(std::string_view raw) {
  if (raw.empty()) return "number";
  switch (raw.front()) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 'n':
      return "null";
    case 't':
    case 'f':
      return "bool";
    default:
      return "number";
  }
}

constexpr size_t npos = std::string_view::npos;

// The next '"' or '\\' at or after i; most of a large answer is string content, so
// this is where the walk spends its time.
size_t findQuoteOrEscape(std::string_view s, size_t i) {
  const char* p = s.data();
  size_t n = s.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), escape = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, escape)));
    if (hit) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hit)));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == '"' || p[i] == '\\') return i;
  return npos;
}

// Past the closing quote of the string opening at i; npos when it does not close.
size_t skipString(std::string_view s, size_t i) {
  for (++i;;) {
    i = findQuoteOrEscape(s, i);
    if (i == npos) return npos;
    if (s[i] == '"') return i + 1;
    i += 2;
    if (i > s.size()) return npos;
  }
}

// Where a checked frame's structural characters are (the validating parse found them):
// a container is then skipped by its brackets alone, without reading its strings.
struct Structurals {
  const uint32_t* at = nullptr;
  size_t n = 0;
  const char* base = nullptr;  // the text the offsets count from
  // Members of the root object: the last one's value ends just before the root's own
  // closing brace, so a large result there is not walked at all.
  size_t rootMembers = 0;
};

// Past the container opening at i, by the structural characters; npos when they do not
// cover it.
size_t skipByStructurals(std::string_view s, size_t i, const Structurals& st) {
  if (s.data() + i < st.base) return npos;
  auto off = static_cast<uint32_t>(s.data() + i - st.base);
  const uint32_t* end = st.at + st.n;
  const uint32_t* p = std::lower_bound(st.at, end, off);
  if (p == end || *p != off) return npos;
  for (int depth = 0; p != end; ++p) {
    char ch = st.base[*p];
    if (ch == '{' || ch == '[') {
      ++depth;
    } else if ((ch == '}' || ch == ']') && --depth == 0) {
      return static_cast<size_t>(st.base + *p + 1 - s.data());
    }
  }
  return npos;
}

// Past a container that is the root object's last member value: the structural before
// the root's closing brace closes it.
size_t skipLastOfRoot(std::string_view s, size_t i, const Structurals& st) {
  if (st.n < 2 || s.data() != st.base) return npos;
  size_t close = st.at[st.n - 2];
  if (close <= i || s[close] != (s[i] == '{' ? '}' : ']')) return npos;
  return close + 1;
}

// Past the value at i (a string, a container with matching brackets, or a scalar
// token); npos when the text ends first or a bracket does not match.
size_t skipValue(std::string_view s, size_t i, const Structurals* st, bool lastOfRoot = false) {
  if (i >= s.size()) return npos;
  char c = s[i];
  if (c == '"') return skipString(s, i);
  if (st && lastOfRoot && (c == '{' || c == '[')) {
    if (size_t end = skipLastOfRoot(s, i, *st); end != npos) return end;
  }
  if (st && (c == '{' || c == '[')) {
    if (size_t end = skipByStructurals(s, i, *st); end != npos && end <= s.size()) return end;
  }
  if (c != '{' && c != '[') {
    size_t start = i;
    while (i < s.size() && !IsAsciiSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ':' &&
           s[i] != '"' && s[i] != '{' && s[i] != '[')
      ++i;
    return i == start ? npos : i;
  }
  std::string closers;
  for (; i < s.size(); ++i) {
    switch (s[i]) {
      case '"':
        i = skipString(s, i);
        if (i == npos) return npos;
        --i;
        break;
      case '{':
        closers.push_back('}');
        break;
      case '[':
        closers.push_back(']');
        break;
      case '}':
      case ']':
        if (closers.empty() || closers.back() != s[i]) return npos;
        closers.pop_back();
        if (closers.empty()) return i + 1;
        break;
      default:
        break;
    }
  }
  return npos;
}

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsAsciiSpace(s[i])) ++i;
  return i;
}

// Calls fn(key, raw value) for each member of the object at i; returns the position
// past it, or npos when it is not well formed at the member level. `members`, when not
// zero, is how many the object has (the root object of a checked frame).
template <class Fn>
size_t eachMember(std::string_view s, size_t i, const Structurals* st, Fn&& fn, size_t members = 0) {
  if (i >= s.size() || s[i] != '{') return npos;
  i = skipSpace(s, i + 1);
  if (i < s.size() && s[i] == '}') return i + 1;
  for (size_t member = 1;; ++member) {
    if (i >= s.size() || s[i] != '"') return npos;
    // A key without escapes ends at the first quote or backslash after its opening quote.
    size_t first = findQuoteOrEscape(s, i + 1);
    bool escaped = first != npos && s[first] == '\\';
    size_t keyEnd = escaped ? skipString(s, i) : first == npos ? npos : first + 1;
    if (keyEnd == npos) return npos;
    std::string_view key = s.substr(i + 1, keyEnd - i - 2);
    std::string unescaped;
    if (escaped) {
      Json k = Json::parse(s.substr(i, keyEnd - i), nullptr, false);
      if (!k.is_string()) return npos;
      unescaped = k.get<std::string>();
      key = unescaped;
    }
    i = skipSpace(s, keyEnd);
    if (i >= s.size() || s[i] != ':') return npos;
    i = skipSpace(s, i + 1);
    size_t end = skipValue(s, i, st, member == members);
    if (end == npos) return npos;
    if (!fn(key, s.substr(i, end - i))) return npos;
    i = skipSpace(s, end);
    if (i >= s.size()) return npos;
    if (s[i] == '}') return i + 1;
    if (s[i] != ',') return npos;
    i = skipSpace(s, i + 1);
  }
}

bool readErrorMembers(std::string_view raw, ErrorMembers& out, const Structurals* st) {
  out = {};
  return eachMember(raw, 0, st, [&](std::string_view key, std::string_view v) {
           if (SameText(key, "code")) out.code = v;
           if (SameText(key, "message")) out.message = v;
           if (SameText(key, "data")) out.data = v;
           return true;
         }) == raw.size();
}

// Finds the members of a JSON object text; the last member of a name wins, as
// duplicate keys do in most decoders.
Status scanEnvelope(std::string_view text, std::string_view what, Envelope& env, const Structurals* st = nullptr) {
  size_t i = skipSpace(text, 0);
  if (i < text.size() && text[i] != '{') {
    // Only a well-formed value of another kind is named as such.
    if (!Json::accept(text)) return Fail(invalidJSON(what));
    return Fail("json: cannot unmarshal " + std::string(kindOf(text.substr(i))) + " into " + std::string(what));
  }
  size_t end = eachMember(
      text, i, st,
      [&](std::string_view key, std::string_view v) {
        // Told apart by length first: every frame runs this for each of its members.
        switch (key.size()) {
          case 2:
            if (SameText(key, "id")) env.id = v;
            break;
          case 5:
            if (SameText(key, "trace")) env.trace = v;
            if (SameText(key, "error")) {
              env.error = v;
              if (v.front() == '{') return readErrorMembers(v, env.errorObject, st);
            }
            break;
          case 6:
            if (SameText(key, "method")) env.method = v;
            if (SameText(key, "result")) env.result = v;
            if (SameText(key, "params")) env.params = v;
            break;
          default:
            break;
        }
        return true;
      },
      st ? st->rootMembers : 0);
  if (end == npos || skipSpace(text, end) != text.size()) return Fail(invalidJSON(what));
  return Ok();
}

// A small scalar member must be valid JSON on its own: the body was not validated.
bool validScalar(std::string_view raw) {
  return Json::accept(raw);
}

// `checked`: the raw value comes from a frame already checked whole, so a string token
// there is valid UTF-8 without control characters, and one without escapes is its text.
Status readString(std::optional<std::string_view> raw, std::string_view key, std::string& out, bool checked = false) {
  if (!raw || SameText(*raw, "null")) return Ok();
  std::string_view t = *raw;
  if (checked && t.size() >= 2 && t.front() == '"' && findQuoteOrEscape(t, 1) == t.size() - 1) {
    // Made and moved in: assign's general path costs a short name several times more.
    out = std::string(t.data() + 1, t.size() - 2);
    return Ok();
  }
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string_view inner = t.substr(1, t.size() - 2);
    bool plain = true;
    for (char c : inner)
      if (c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20) plain = false;
    if (plain && utf8::IsValid(inner)) {
      out.assign(inner);
      return Ok();
    }
  }
  Json j = Json::parse(t, nullptr, false);
  if (j.is_discarded()) return Fail(invalidJSON("jsonrpc message"));
  if (!j.is_string())
    return Fail("json: cannot unmarshal " + std::string(typeName(j)) + " into " + std::string(key) + " of type string");
  out = j.get<std::string>();
  return Ok();
}

RawMessage rawOf(std::optional<std::string_view> raw) {
  return raw ? RawMessage{std::string(*raw)} : RawMessage{};
}

// Plain decimal ids, the ones kyn-core answers with, need no JSON parse.
bool plainDigits(std::string_view t) {
  if (t.empty() || t.size() > 18 || (t[0] == '0' && t.size() > 1)) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

Result<RequestID> readID(std::optional<std::string_view> raw) {
  if (!raw) return RequestID{};
  if (plainDigits(*raw)) return RequestID::FromRaw(std::string(*raw));
  if (!validScalar(*raw)) return Fail(invalidJSON("jsonrpc message"));
  return RequestID::Parse(*raw);
}

Result<std::optional<jsonrpc::Error>> readErrorObject(const Envelope& env) {
  if (!env.error || SameText(*env.error, "null")) return std::optional<jsonrpc::Error>{};
  if (env.error->front() != '{') {
    if (!validScalar(*env.error)) return Fail(invalidJSON("jsonrpc message"));
    return Fail("json: cannot unmarshal " + std::string(kindOf(*env.error)) + " into error object");
  }
  const ErrorMembers& m = env.errorObject;
  jsonrpc::Error e;
  if (m.code && *m.code != "null") {
    Json j = Json::parse(*m.code, nullptr, false);
    if (j.is_discarded()) return Fail(invalidJSON("jsonrpc message"));
    auto code = j.is_number_integer() ? json::Integer<int64_t>(j) : std::nullopt;
    if (!code) return Fail("json: cannot unmarshal " + std::string(*m.code) + " into error code of type int64");
    e.Code = *code;
  }
  KYN_TRY(readString(m.message, "message", e.Message));
  e.Data = rawOf(m.data);
  return std::optional<jsonrpc::Error>(std::move(e));
}

}  // namespace

// ---- RequestID

Result<RequestID> RequestID::Parse(std::string_view json) {
  std::string_view t = TrimAscii(json);
  if (t.empty() || t == "null") return RequestID{};
  if (t.front() == '"') {
    Json j = Json::parse(t, nullptr, false);
    if (j.is_discarded() || !j.is_string()) return Fail("invalid character in string id");
    if (TrimAscii(j.get<std::string>()).empty()) return Fail("jsonrpc id must not be blank");
    return FromRaw(std::string(t));
  }
  Json j = Json::parse(t, nullptr, false);
  if (j.is_discarded() || !j.is_number())
    return Fail(kyn::Error("cannot unmarshal " + std::string(j.is_discarded() ? "invalid JSON" : typeName(j)) +
                           " into a number")
                    .Wrap("jsonrpc id must be a string or number"));
  std::string text(t);
  // from_chars, not strtod: the decimal point must not follow the locale.
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return Fail(kyn::Error("parsing " + Quote(text) + ": value out of range").Wrap("jsonrpc id must be numeric"));
  return FromRaw(std::move(text));
}

bool RequestID::IsZero() const {
  return TrimAscii(raw_).empty();
}

std::string RequestID::String() const {
  if (IsZero()) return {};
  std::string_view t = TrimAscii(raw_);
  if (t.front() == '"') {
    Json j = Json::parse(t, nullptr, false);
    if (j.is_string()) return j.get<std::string>();
  }
  return raw_;
}

std::string RequestID::MarshalJSON() const {
  return IsZero() ? std::string("null") : raw_;
}

RequestID NumberID(int64_t n) {
  return RequestID::FromRaw(std::to_string(n));
}

// ---- validation

Status Request::Validate() const {
  if (ID.IsZero()) return Fail("jsonrpc request id is required");
  if (blank(Method)) return Fail("jsonrpc method is required");
  return Ok();
}

Status Notification::Validate() const {
  if (blank(Method)) return Fail("jsonrpc method is required");
  return Ok();
}

Status Response::Validate() const {
  if (ID.IsZero()) return Fail("jsonrpc response id is required");
  if (!Result.empty() && Error) return Fail("jsonrpc response cannot include both result and error");
  if (Result.empty() && !Error) return Fail("jsonrpc response needs result or error");
  return Ok();
}

std::string_view KindName(MessageKind k) {
  switch (k) {
    case MessageKind::Request:
      return "request";
    case MessageKind::Notification:
      return "notification";
    default:
      return "response";
  }
}

// ---- decoding

namespace {

// One parser per thread (a link is read by one thread at a time), nesting no deeper than
// either program takes; a rare large frame's buffers are not kept.
constexpr size_t kKeepBytes = size_t{4} << 20;

simdjson::dom::parser& frameParser() {
  thread_local simdjson::dom::parser parser;
  if (parser.capacity() > kKeepBytes || parser.max_depth() != kMaxFrameNesting) {
    parser = simdjson::dom::parser();
    // Out of memory, the next parse fails and the frame with it.
    [[maybe_unused]] auto err = parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxFrameNesting);
  }
  return parser;
}

// A frame's tree, the member of it that travels with the message, and room for the
// shared pointer's counts, so that handing a kept tree out allocates nothing.
struct frameTree {
  simdjson::dom::document doc;
  ParsedJSON member;
  alignas(std::max_align_t) std::byte counts[64];
};

// The trees of frames travel with their messages to whoever decodes them; a tree whose
// message is gone comes back here, so that the next frames reuse its pages instead of
// faulting in fresh ones. A message may end on any thread: a tree is published to a
// slot with release and taken with acquire, so its taker sees everything its last
// holder did to it.
class treePool {
 public:
  std::shared_ptr<frameTree> Take();
  void Give(frameTree* t) {
    if (t->doc.capacity() <= kKeepBytes)
      for (auto& slot : free_) {
        frameTree* empty = nullptr;
        if (slot.compare_exchange_strong(empty, t, std::memory_order_release, std::memory_order_relaxed)) return;
      }
    delete t;
  }

 private:
  static constexpr size_t kKeepTrees = 4;
  std::atomic<frameTree*> free_[kKeepTrees] = {};
};

treePool& trees() {
  static auto* pool = new treePool;  // outlives every message that holds a tree
  return *pool;
}

// Places a tree's shared-pointer counts in the tree itself. Their storage is given back
// after the counts are gone, the last thing the pointer does, and only then does the
// tree go back to the pool: it is free for another frame from that moment.
template <class T>
struct countsInTree {
  using value_type = T;
  frameTree* tree;
  explicit countsInTree(frameTree* t) : tree(t) {}
  template <class U>
  countsInTree(const countsInTree<U>& o) : tree(o.tree) {}
  T* allocate(size_t n) {
    if (n * sizeof(T) <= sizeof tree->counts && alignof(T) <= alignof(std::max_align_t))
      return reinterpret_cast<T*>(tree->counts);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    if (reinterpret_cast<std::byte*>(p) != tree->counts) std::allocator<T>().deallocate(p, n);
    trees().Give(tree);
  }
  friend bool operator==(const countsInTree& a, const countsInTree& b) { return a.tree == b.tree; }
};

std::shared_ptr<frameTree> treePool::Take() {
  frameTree* t = nullptr;
  for (auto& slot : free_)
    if ((t = slot.exchange(nullptr, std::memory_order_acquire))) break;
  if (!t) t = new frameTree;
  // The tree outlives its pointer's owners; the counts' storage brings it back.
  return std::shared_ptr<frameTree>(
      t, [](frameTree*) {}, countsInTree<frameTree>(t));
}

// nlohmann's verdict, for the numbers beyond 64 bits that simdjson refuses and the tree
// decoders take as doubles. nlohmann stops at a NUL and skips a leading BOM; neither is
// JSON, and a result cannot start with a BOM, so both are refused here.
bool acceptBeyondSimdjson(std::string_view text) {
  if (text.find('\0') != npos || text.starts_with("\xEF\xBB\xBF")) return false;
  return !JsonNestedDeeperThan(text, kMaxFrameNesting) && Json::accept(text);
}

// A frame checked whole, and its tree when simdjson took it.
struct CheckedFrame {
  Structurals structurals;
  std::shared_ptr<frameTree> tree;
  simdjson::dom::element root;
};

// The whole frame, every member read or not: one bad byte anywhere ends the link, so
// no input is taken on one path and refused on another.
Status checkFrame(const std::string& body, CheckedFrame& out) {
  simdjson::dom::parser& parser = frameParser();
  auto tree = trees().Take();
  bool padded = body.capacity() - body.size() >= simdjson::SIMDJSON_PADDING;
  auto err = parser.parse_into_document(tree->doc, reinterpret_cast<const uint8_t*>(body.data()), body.size(), !padded)
                 .get(out.root);
  if (err == simdjson::SUCCESS) {
    out.structurals = {parser.implementation->structural_indexes.get(), parser.implementation->n_structural_indexes,
                       body.data()};
    simdjson::dom::object root;
    if (!out.root.get_object().get(root)) out.structurals.rootMembers = root.size();
    out.tree = std::move(tree);
    return Ok();
  }
  if (err == simdjson::MEMALLOC || err == simdjson::CAPACITY)
    return Fail("jsonrpc frame not checked: " + std::string(simdjson::error_message(err)));
  if ((err == simdjson::NUMBER_ERROR || err == simdjson::NUMBER_OUT_OF_RANGE) && acceptBeyondSimdjson(body))
    return Ok();
  return Fail(ErrInvalidJSON);
}

// The tree of the root member `key` (the last of that name, as the scan takes it). The
// frame's hold on its tree passes to the member: a copy would cost two atomic counts a
// frame, one up here and one down as the frame is dropped.
template <size_t N>
std::shared_ptr<const ParsedJSON> parsedMember(CheckedFrame& frame, const char (&key)[N]) {
  simdjson::dom::object root;
  if (!frame.tree || frame.root.get_object().get(root)) return nullptr;
  std::optional<simdjson::dom::element> found;
  for (auto [k, v] : root)
    if (SameText(k, std::string_view(key, N - 1))) found = v;
  if (!found) return nullptr;
  frameTree* tree = frame.tree.get();
  tree->member = ParsedJSON(*found);
  return {std::move(frame.tree), &tree->member};
}

}  // namespace

DecodeResult DecodeFrame(std::string body) {
  // Every return gives back this one value, built where the caller receives it.
  DecodeResult result;
  if (body.empty() || (IsAsciiSpace(body.front()) && TrimAscii(body).empty())) {
    result.Err = Fail("empty jsonrpc message");
    return result;
  }
  // A fault is moved into the result; success leaves its default alone.
  auto failed = [&](Status st) {
    if (st) return false;
    result.Err = std::move(st);
    return true;
  };
  CheckedFrame checked;
  if (failed(checkFrame(body, checked))) return result;
  const Structurals& structurals = checked.structurals;
  Envelope env;
  if (failed(scanEnvelope(body, "jsonrpc message", env, structurals.at ? &structurals : nullptr))) return result;

  auto id = readID(env.id);
  if (!id) {
    result.Err = Fail(id.error());
    return result;
  }
  std::string method;
  if (failed(readString(env.method, "method", method, true))) return result;
  auto errObj = readErrorObject(env);
  if (!errObj) {
    result.Err = Fail(errObj.error());
    return result;
  }
  std::string trace;
  if (failed(readString(env.trace, "trace", trace, true))) return result;

  // The member that is most of the frame (a large result, an event's params) takes the
  // frame's own buffer over instead of a copy; it carries its tree along.
  auto take = [&]<size_t N>(std::optional<std::string_view> raw, const char(&key)[N]) {
    if (!raw) return RawMessage{};
    auto parsed = parsedMember(checked, key);
    if (raw->size() <= body.size() / 2) return RawMessage{std::string(*raw), std::move(parsed)};
    size_t at = static_cast<size_t>(raw->data() - body.data()), n = raw->size();
    body.resize(at + n);
    body.erase(0, at);
    return RawMessage{std::move(body), std::move(parsed)};
  };
  DecodedMessage& out = result.Message.emplace();
  if (method.empty()) {
    out.Kind = MessageKind::Response;
    out.Response.emplace(std::move(*id), take(env.result, "result"), std::move(*errObj), std::move(trace));
    failed(out.Response->Validate());
  } else if (id->IsZero()) {
    out.Kind = MessageKind::Notification;
    out.Notification.emplace(std::move(method), take(env.params, "params"), std::move(trace));
    failed(out.Notification->Validate());
  } else {
    out.Kind = MessageKind::Request;
    out.Request.emplace(std::move(*id), std::move(method), take(env.params, "params"), std::move(trace));
    failed(out.Request->Validate());
  }
  return result;
}

DecodeResult Decode(std::string_view bytes) {
  return DecodeFrame(std::string(bytes));
}

// ---- building

namespace {

// Appends `json` without the white space outside its strings: runs between white space
// are copied whole, and strings are skipped at vector speed.
void appendCompact(std::string& out, std::string_view json) {
  const size_t n = json.size();
  size_t run = 0;
  for (size_t i = 0; i < n;) {
    char c = json[i];
    if (c == '"') {
      i = skipString(json, i);
      if (i == npos) break;  // unterminated: the rest goes as it is
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      out.append(json.data() + run, i - run);
      run = ++i;
    } else {
      ++i;
    }
  }
  out.append(json.data() + run, n - run);
}

// Raw params go out as they are, so they must be JSON. Large ones are checked by
// simdjson (nlohmann's check ran at some 30 MB/s, most of a large save's time); numbers
// beyond its range, which nlohmann takes, are left to nlohmann.
bool validJSON(std::string_view text) {
  if (text.size() < 64 * 1024) return Json::accept(text);
  simdjson::dom::parser parser;  // per call, so that a large save's buffers are not kept
  auto err = parser.parse(text.data(), text.size(), true).error();
  if (err == simdjson::SUCCESS) return true;
  if (err == simdjson::NUMBER_ERROR || err == simdjson::NUMBER_OUT_OF_RANGE) return Json::accept(text);
  return false;
}

}  // namespace

Result<RawMessage> Params::Encode() const {
  if (std::holds_alternative<std::monostate>(v_)) return RawMessage{};
  if (auto* raw = std::get_if<RawMessage>(&v_)) {
    if (raw->empty()) return RawMessage{};
    if (!validJSON(raw->bytes)) return Fail("json: invalid raw params");
    return *raw;
  }
  try {
    return RawMessage{std::get<Json>(v_).dump()};
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
}

Result<Request> NewRequest(const RequestID& id, std::string_view method, const Params& params) {
  Request r;
  r.ID = id;
  r.Method = std::string(TrimAscii(method));
  r.Params = KYN_TRY(params.Encode());
  r.Trace = GenerateTraceID();
  return r;
}

std::string GenerateTraceID() {
  static std::atomic<uint64_t> counter{0};
  uint64_t n = counter.fetch_add(1) + 1;
  char buf[64];
  std::snprintf(buf, sizeof buf, "kyn-%08" PRIx64 "%08" PRIx64, static_cast<uint64_t>(std::time(nullptr)), n);
  return buf;
}

// ---- encoding

namespace {

// A call's members from "method" on, with the object's closing brace.
void appendCall(std::string& out, const std::string& method, const RawMessage& params, const std::string& trace) {
  out += "\"method\":";
  out += JsonString(method);
  if (!params.empty()) {
    out += ",\"params\":";
    appendCompact(out, params.bytes);
  }
  if (!trace.empty()) {
    out += ",\"trace\":";
    out += JsonString(trace);
  }
  out += '}';
}

}  // namespace

std::string Marshal(const Request& r) {
  std::string out;
  out.reserve(r.Params.bytes.size() + r.Method.size() + r.Trace.size() + 64);
  out += "{\"id\":";
  out += r.ID.MarshalJSON();
  out += ',';
  appendCall(out, r.Method, r.Params, r.Trace);
  return out;
}

std::string Marshal(const Notification& n) {
  std::string out;
  out.reserve(n.Params.bytes.size() + n.Method.size() + n.Trace.size() + 64);
  out += '{';
  appendCall(out, n.Method, n.Params, n.Trace);
  return out;
}

std::string Marshal(const jsonrpc::Error& e) {
  std::string out = "{\"code\":" + std::to_string(e.Code) + ",\"message\":" + JsonString(e.Message);
  if (!e.Data.empty()) {
    out += ",\"data\":";
    appendCompact(out, e.Data.bytes);
  }
  out += '}';
  return out;
}

std::string Marshal(const Response& r) {
  std::string out;
  out.reserve(r.Result.bytes.size() + r.Trace.size() + 64);
  out += "{\"id\":";
  out += r.ID.MarshalJSON();
  if (!r.Result.empty()) {
    out += ",\"result\":";
    appendCompact(out, r.Result.bytes);
  }
  if (r.Error) {
    out += ",\"error\":";
    out += Marshal(*r.Error);
  }
  if (!r.Trace.empty()) {
    out += ",\"trace\":";
    out += JsonString(r.Trace);
  }
  out += '}';
  return out;
}

std::string CompactJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  appendCompact(out, json);
  return out;
}

// ---- error values

std::optional<RPCError> NewRPCError(const std::optional<jsonrpc::Error>& obj) {
  if (!obj) return std::nullopt;
  RPCError e;
  e.Code = obj->Code;
  e.Message = std::string(TrimAscii(obj->Message));
  e.Data = obj->Data;
  if (e.Data.empty()) return e;
  Json data = Json::parse(e.Data.bytes, nullptr, false);
  if (!data.is_object()) return e;
  auto pick = [&](std::initializer_list<const char*> keys) -> std::string {
    for (const char* k : keys) {
      auto it = data.find(k);
      if (it == data.end() || !it->is_string()) continue;
      std::string v(TrimAscii(it->get_ref<const std::string&>()));
      if (!v.empty()) return v;
    }
    return {};
  };
  e.Method = pick({"method"});
  e.ServiceGroup = pick({"service_group"});
  e.Trace = pick({"trace"});
  e.ErrorCategory = pick({"error_category", "category"});
  e.Reason = pick({"reason", "error", "message", "detail"});
  return e;
}

std::string RPCError::Error() const {
  std::string m(TrimAscii(Message));
  if (m.empty()) m = "remote error";
  std::string r(TrimAscii(Reason));
  auto lower = [](std::string s) {
    s = AsciiLower(s);
    return s;
  };
  if (!r.empty() && lower(r) != lower(m)) m += ": " + r;
  return "jsonrpc error " + std::to_string(Code) + ": " + m;
}

kyn::Error RPCError::ToError() const {
  // Data rides along unchanged so that AsRPCError gives back the same value.
  std::string obj = "{\"code\":" + std::to_string(Code) + ",\"message\":" + JsonString(Message);
  if (!Data.empty()) obj += ",\"data\":" + Data.bytes;
  return kyn::Error(Error(), std::string(kRPCErrorCode) + obj + "}");
}

std::optional<RPCError> AsRPCError(const kyn::Error& err) {
  for (const kyn::Error* e = &err; e; e = e->Cause()) {
    const std::string& code = e->OwnCode();
    if (code.rfind(kRPCErrorCode, 0) != 0) continue;
    std::string wrapped = "{\"error\":" + code.substr(kRPCErrorCode.size()) + "}";
    Envelope env;
    if (!scanEnvelope(wrapped, "error", env)) return std::nullopt;
    auto obj = readErrorObject(env);
    if (!obj) return std::nullopt;
    return NewRPCError(*obj);
  }
  return std::nullopt;
}

}  // namespace kyn::jsonrpc
