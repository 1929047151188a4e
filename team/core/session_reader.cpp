// Strict reader of the session file. Its messages and positions follow the
// conventions of the serde family of JSON readers, which the file's earlier
// producers and their users rely on: a message, then " at line L column C", where
// C counts the bytes before the reader's position on its line. Errors raised by
// the record layer (missing field, invalid type, ...) carry no position of their
// own and take the position where the enclosing value stopped reading.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "team/core/session_json.h"

namespace kyn::team::core {

namespace {

// The parser's depth budget starts at this value, and enterNested refuses as soon as the budget
// reaches 0. So 127 arrays or objects may be open at once and the 128th is refused.
constexpr int kMaxDepth = 128;

// An error either knows its place (positioned is true, and line and column hold) or carries a
// message only. Parser::fix turns the second kind into the first; line and column mean nothing
// until then.
struct ReadError {
  std::string msg;
  bool positioned = false;
  size_t line = 0;
  size_t column = 0;
};
template <class T>
using R = std::expected<T, ReadError>;
using RS = std::expected<void, ReadError>;

std::unexpected<ReadError> bare(std::string msg) {
  return std::unexpected(ReadError{std::move(msg)});
}

// ---- Descriptions of unexpected values -------------------------------------

std::string rustFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  // The sign is taken off first so that the digit handling sees only the magnitude. Negative zero
  // keeps its sign this way and prints as "-0.0".
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  auto e = sci.find('e');
  std::string mant = sci.substr(0, e);
  // stoi accepts the explicit plus sign and the leading zero that to_chars writes, as in "+03".
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (digits == "0") {
    out = "0";
  } else if (exp >= 0) {
    // An exponent of 0 still means one digit before the point, hence the added 1. With fewer
    // digits than that the rest is filled with zeros: 1500 has digits "15" and exponent 3, giving
    // "15" plus "00".
    size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
      out = digits + std::string(intLen - digits.size(), '0');
    } else {
      out = digits.substr(0, intLen) + "." + digits.substr(intLen);
    }
  } else {
    // A negative exponent counts the zeros after the point plus one: 0.05 is "5e-02", so one zero
    // goes between "0." and the "5".
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  }
  // Whole numbers get ".0", which keeps a float such as 2.0 distinguishable from the integer 2 in
  // a message.
  if (out.find('.') == std::string::npos) out += ".0";
  return sign + out;
}

// Quotes a string for an error message, escaping quotes, backslashes and control characters. Other
// bytes, including multi-byte UTF-8, are copied as they are. Inside the switch, "continue" moves
// on to the next byte of the string, while "break" falls through to the checks below it.
std::string debugQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    char buf[16];
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
      out += buf;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The "what was found" half of a message, already worded. invalidType and invalidValue put it in
// front of the expectation.
struct Unexpected {
  std::string text;
};
Unexpected unexpUnit() {
  return {"null"};
}
Unexpected unexpBool(bool b) {
  return {b ? "boolean `true`" : "boolean `false`"};
}
Unexpected unexpUnsigned(uint64_t u) {
  return {"integer `" + std::to_string(u) + "`"};
}
Unexpected unexpSigned(int64_t i) {
  return {"integer `" + std::to_string(i) + "`"};
}
Unexpected unexpFloat(double f) {
  return {"floating point `" + rustFloat(f) + "`"};
}
Unexpected unexpStr(std::string_view s) {
  return {"string " + debugQuoted(s)};
}
Unexpected unexpSeq() {
  return {"sequence"};
}
Unexpected unexpMap() {
  return {"map"};
}

// The value has the wrong kind, such as a string where a number belongs. invalidValue is for the
// right kind with an unacceptable content, such as an integer out of range.
std::unexpected<ReadError> invalidType(const Unexpected& u, std::string_view exp) {
  return bare("invalid type: " + u.text + ", expected " + std::string(exp));
}
std::unexpected<ReadError> invalidValue(const Unexpected& u, std::string_view exp) {
  return bare("invalid value: " + u.text + ", expected " + std::string(exp));
}
std::unexpected<ReadError> invalidLength(size_t n, std::string_view exp) {
  return bare("invalid length " + std::to_string(n) + ", expected " + std::string(exp));
}
std::unexpected<ReadError> missingField(std::string_view f) {
  return bare("missing field `" + std::string(f) + "`");
}
std::unexpected<ReadError> duplicateField(std::string_view f) {
  return bare("duplicate field `" + std::string(f) + "`");
}
// Lists every accepted name in array order, so reordering the arrays below also changes the
// message text.
template <size_t N>
std::unexpected<ReadError> unknownVariant(std::string_view v, const std::array<std::string_view, N>& names) {
  std::string msg = "unknown variant `" + std::string(v) + "`, expected one of ";
  for (size_t k = 0; k < N; ++k) {
    if (k) msg += ", ";
    msg += "`" + std::string(names[k]) + "`";
  }
  return bare(std::move(msg));
}
std::string elementsInSeq(size_t n) {
  return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

// Position matters: deserializePhase casts the index of the matching name straight to Phase, so
// this order must agree with the values of that enum.
constexpr std::array<std::string_view, 5> kPhases = {"ready", "running", "paused", "completed", "quit"};
// The index of a name here is the case number in deserializeEvent. Inserting or moving a name
// means renumbering that switch.
constexpr std::array<std::string_view, 9> kEventTypes = {"created", "started", "bound",  "output", "handoff",
                                                         "paused",  "resumed", "failed", "quit"};

// ---- Values ------------------------------------------------------------------

struct Number {
  enum Kind { U64, I64, F64 } kind = U64;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};
Unexpected unexpNumber(const Number& n) {
  switch (n.kind) {
    case Number::U64:
      return unexpUnsigned(n.u);
    case Number::I64:
      return unexpSigned(n.i);
    case Number::F64:
      return unexpFloat(n.f);
  }
  return {};
}

// A buffered value, kept until an event's type tells what it must hold.
struct Member;
// Which members count depends on kind; the others stay at their defaults. The map is a plain list,
// so it keeps the file's order and also repeated keys, which contentFields relies on to detect
// duplicates.
struct Content {
  enum Kind { Null, Bool, Num, Str, Seq, Map } kind = Null;
  bool b = false;
  Number num;
  std::string s;
  std::vector<Content> seq;
  // Not std::pair: a pair may not hold a type that is still incomplete.
  std::vector<Member> map;
};
struct Member {
  std::string key;
  Content value;
};
Unexpected unexpContent(const Content& c) {
  switch (c.kind) {
    case Content::Null:
      return unexpUnit();
    case Content::Bool:
      return unexpBool(c.b);
    case Content::Num:
      return unexpNumber(c.num);
    case Content::Str:
      return unexpStr(c.s);
    case Content::Seq:
      return unexpSeq();
    case Content::Map:
      return unexpMap();
  }
  return {};
}

// Checks for well-formed UTF-8 by decoding each sequence. The lead byte sets the length and the
// smallest code point that needs that length; an empty string passes.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    char32_t cp, min;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is refused here, before the loop below reads its
    // continuation bytes.
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cb & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. For example, C0 80
    // decodes to 0, which is below the two-byte minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Encodes one code point in one to four bytes; U+20AC becomes E2 82 AC. It does not test for
// surrogates, so parseUnicodeEscape must sort those out before calling.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Holds 1e0 to 1e308, the powers of ten a double can represent as finite values. Each entry is
// parsed on its own, so rounding errors do not build up as they would by repeated multiplication.
// The table is filled once, on first use.
const std::array<double, 309>& pow10Table() {
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (int k = 0; k < 309; ++k) t[k] = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    return t;
  }();
  return table;
}

// Tells whether a * 10 + b would exceed max without computing it, for a single digit b. With max
// 2147483647, a = 214748364 passes with digit 7 and fails with digit 8.
bool overflows(uint64_t a, uint64_t b, uint64_t max) {
  return a >= max / 10 && (a > max / 10 || b > max % 10);
}

// ---- Parser ------------------------------------------------------------------

class Parser {
 public:
  // The parser keeps a view, so the text must outlive it. One Parser reads one document, since the
  // position only moves forward.
  explicit Parser(std::string_view text) : s_(text) {}

  R<TeamSession> Document() {
    auto session = deserializeSession();
    if (!session) return session;
    auto c = ws();
    // Only whitespace may follow the session value. ws returns a byte if there is anything else.
    if (c) return std::unexpected(peekError("trailing characters"));
    return session;
  }

 private:
  // -- positions and errors --
  ReadError at(size_t idx, std::string msg) const {
    size_t line = 1, lineStart = 0;
    for (size_t k = 0; k < idx; ++k) {
      if (s_[k] == '\n') {
        ++line;
        lineStart = k + 1;
      }
    }
    return {std::move(msg), true, line, idx - lineStart};
  }
  // Reports the bytes consumed so far. It suits errors found after next() or eat() has already
  // taken the offending byte.
  ReadError error(std::string msg) const { return at(i_, std::move(msg)); }
  ReadError peekError(std::string msg) const { return at(std::min(s_.size(), i_ + 1), std::move(msg)); }
  // Gives a bare error the current position. A position that is already set wins, so errors from
  // inner values are not moved by the outer ones they pass through.
  ReadError fix(ReadError e) const {
    if (e.positioned) return e;
    return at(i_, std::move(e.msg));
  }
  template <class T>
  R<T> fixed(R<T> v) const {
    if (!v) return std::unexpected(fix(std::move(v).error()));
    return v;
  }

  // -- bytes --
  std::optional<unsigned char> peek() const {
    if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_]);
    return std::nullopt;
  }
  // Returns 0 at the end of the text, which lets callers compare against digits, signs or letters
  // without a separate end check. A real NUL byte looks the same, so code that must tell the two
  // apart uses peek.
  unsigned char peekOrNull() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }
  // Has no bounds check. Callers first make sure that a byte is ahead, which keeps i_ from passing
  // the end of the text.
  void eat() { ++i_; }
  std::optional<unsigned char> next() {
    if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_++]);
    return std::nullopt;
  }
  // Skips the four JSON whitespace characters and returns the next byte without consuming it, or
  // nothing at the end of the text.
  std::optional<unsigned char> ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
    return peek();
  }
  static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

  // Matches the rest of null, true or false after the caller has eaten the first letter. A wrong
  // byte is consumed before the error is raised, so the position includes it.
  RS parseIdent(std::string_view rest) {
    for (char expected : rest) {
      auto c = next();
      if (!c) return std::unexpected(error("EOF while parsing a value"));
      if (*c != static_cast<unsigned char>(expected)) return std::unexpected(error("expected ident"));
    }
    return {};
  }

  // -- strings (the opening quote already eaten) --
  R<uint16_t> decodeHexEscape() {
    // With fewer than four bytes left the position jumps to the end of the text, so the error
    // points there whatever those bytes were.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return std::unexpected(error("EOF while parsing a string"));
    }
    uint16_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = s_[i_ + k];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      // A bad digit is only noted, because all four bytes are consumed before the escape is
      // refused and the reported position counts them.
      if (d < 0) ok = false;
      v = static_cast<uint16_t>(v * 16 + (d < 0 ? 0 : d));
    }
    i_ += 4;
    if (!ok) return std::unexpected(error("invalid escape"));
    return v;
  }

  R<unsigned char> peekOrEofString() {
    auto c = peek();
    if (!c) return std::unexpected(error("EOF while parsing a string"));
    return *c;
  }

  RS parseUnicodeEscape(std::string& out) {
    uint16_t n = KYN_TRY(decodeHexEscape());
    if (n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    if (n < 0xD800 || n > 0xDBFF) {
      appendUtf8(out, n);
      return {};
    }
    if (KYN_TRY(peekOrEofString()) != '\\') {
      // The unexpected byte is consumed first so that the position counts it; the second check
      // below does the same.
      eat();
      return std::unexpected(error("unexpected end of hex escape"));
    }
    eat();
    if (KYN_TRY(peekOrEofString()) != 'u') {
      eat();
      return std::unexpected(error("unexpected end of hex escape"));
    }
    eat();
    uint16_t n2 = KYN_TRY(decodeHexEscape());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    // Each half of the pair carries ten bits. D83D and DE00 give 0x3D shifted to 0xF400, combined
    // with 0x200 to 0xF600, and adding 0x10000 yields U+1F600.
    appendUtf8(out, ((static_cast<char32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
  }

  RS parseEscape(std::string& out) {
    auto c = next();
    if (!c) return std::unexpected(error("EOF while parsing a string"));
    switch (*c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        return parseUnicodeEscape(out);
      default:
        return std::unexpected(error("invalid escape"));
    }
    return {};
  }

  // Copies runs of plain bytes in one go and stops at a quote, a backslash or a control character.
  // Escapes are decoded into the same buffer, then the next run begins.
  R<std::string> parseStr() {
    std::string out;
    while (true) {
      size_t start = i_;
      while (i_ < s_.size()) {
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      out.append(s_.substr(start, i_ - start));
      if (i_ == s_.size()) return std::unexpected(error("EOF while parsing a string"));
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        // The check covers the whole decoded string and runs after the closing quote is consumed,
        // so bad bytes anywhere in the string are reported at its end.
        if (!validUtf8(out)) return std::unexpected(error("invalid unicode code point"));
        return out;
      }
      if (c == '\\') {
        ++i_;
        KYN_TRY(parseEscape(out));
        continue;
      }
      // The control character is consumed before the error is raised. ignoreStr leaves it unread,
      // so the same mistake in a skipped string is reported one byte earlier.
      ++i_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
  }

  RS ignoreEscape() {
    auto c = next();
    if (!c) return std::unexpected(error("EOF while parsing a string"));
    switch (*c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return {};
      case 'u':
        KYN_TRY(decodeHexEscape());
        return {};
      default:
        return std::unexpected(error("invalid escape"));
    }
  }

  // Finds the end of a string that nobody needs. Unlike parseStr it builds no copy and does not
  // test for valid UTF-8.
  RS ignoreStr() {
    while (true) {
      while (i_ < s_.size()) {
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ == s_.size()) return std::unexpected(error("EOF while parsing a string"));
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c == '\\') {
        ++i_;
        KYN_TRY(ignoreEscape());
        continue;
      }
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
  }

  // -- numbers --
  R<double> f64FromParts(bool positive, uint64_t significand, int32_t exponent) {
    double f = static_cast<double>(significand);
    const auto& pow10 = pow10Table();
    while (true) {
      // Negating after the cast to unsigned is well defined even for INT32_MIN, which
      // parseExponent can produce by clamping.
      uint32_t absExp = exponent < 0 ? -static_cast<uint32_t>(exponent) : static_cast<uint32_t>(exponent);
      if (absExp < pow10.size()) {
        if (exponent >= 0) {
          f *= pow10[absExp];
          if (std::isinf(f)) return std::unexpected(error("number out of range"));
        } else {
          f /= pow10[absExp];
        }
        break;
      }
      // Zero stays zero under any scaling, so 0e400 is accepted. This also ends the loop early
      // once repeated division has brought the value down to zero.
      if (f == 0.0) break;
      if (exponent >= 0) return std::unexpected(error("number out of range"));
      // Exponents below -308 are applied in steps. For 1e-320 the first step divides by 1e308 and
      // leaves -12, and the next pass divides by 1e12.
      f /= 1e308;
      exponent += 308;
    }
    return positive ? f : -f;
  }

  // Handles an exponent too big for 32 bits. A nonzero number with a positive exponent is out of
  // range; in the other cases the value is zero, and the remaining exponent digits still have to
  // be consumed so that reading resumes after the number.
  R<double> parseExponentOverflow(bool positive, bool zeroSignificand, bool positiveExp) {
    if (!zeroSignificand && positiveExp) return std::unexpected(error("number out of range"));
    while (isDigit(peekOrNull())) eat();
    return positive ? 0.0 : -0.0;
  }

  // Starts at the "e" and joins the written exponent with the one from the digits. For 1.5e3 the
  // significand is 15 and startingExp is -1, so the final exponent is 2 and the result 1500.
  R<double> parseExponent(bool positive, uint64_t significand, int32_t startingExp) {
    eat();
    bool positiveExp = true;
    if (peekOrNull() == '+') {
      eat();
    } else if (peekOrNull() == '-') {
      eat();
      positiveExp = false;
    }
    auto c = next();
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    if (!isDigit(*c)) return std::unexpected(error("invalid number"));
    int32_t exp = *c - '0';
    while (isDigit(peekOrNull())) {
      int32_t digit = peekOrNull() - '0';
      eat();
      if (overflows(static_cast<uint64_t>(exp), static_cast<uint64_t>(digit), INT32_MAX))
        return parseExponentOverflow(positive, significand == 0, positiveExp);
      exp = exp * 10 + digit;
    }
    int64_t finalExp = positiveExp ? int64_t(startingExp) + exp : int64_t(startingExp) - exp;
    // The sum is formed in 64 bits because it can leave the 32-bit range, then clamped. At such
    // sizes the outcome is the same: out of range or zero.
    finalExp = std::clamp<int64_t>(finalExp, INT32_MIN, INT32_MAX);
    return f64FromParts(positive, significand, static_cast<int32_t>(finalExp));
  }

  // The significand is full, so further fraction digits are consumed and dropped without changing
  // the exponent. They lie beyond the precision of a double.
  R<double> parseDecimalOverflow(bool positive, uint64_t significand, int32_t exponent) {
    while (isDigit(peekOrNull())) eat();
    if (peekOrNull() == 'e' || peekOrNull() == 'E') return parseExponent(positive, significand, exponent);
    return f64FromParts(positive, significand, exponent);
  }

  // Starts at the point. Every fraction digit joins the significand and lowers the exponent by
  // one: 12.34 becomes 1234 with exponent -2. expBefore is nonzero only when parseLongInteger has
  // dropped integer digits.
  R<double> parseDecimal(bool positive, uint64_t significand, int32_t expBefore) {
    eat();
    int32_t expAfter = 0;
    while (isDigit(peekOrNull())) {
      uint64_t digit = peekOrNull() - '0';
      if (overflows(significand, digit, UINT64_MAX))
        return parseDecimalOverflow(positive, significand, expBefore + expAfter);
      eat();
      significand = significand * 10 + digit;
      --expAfter;
    }
    // No digit followed the point, as in "1." or "1.e5". JSON requires at least one, and the
    // message depends on whether the text ends there.
    if (expAfter == 0) {
      if (peek()) return std::unexpected(peekError("invalid number"));
      return std::unexpected(peekError("EOF while parsing a value"));
    }
    int32_t exponent = expBefore + expAfter;
    if (peekOrNull() == 'e' || peekOrNull() == 'E') return parseExponent(positive, significand, exponent);
    return f64FromParts(positive, significand, exponent);
  }

  // Continues an integer whose next digit no longer fits in 64 bits. Each such digit is dropped
  // and raises the exponent instead, so 18446744073709551616 is taken as 1844674407370955161 times
  // 10. The result is a float even without a point.
  R<double> parseLongInteger(bool positive, uint64_t significand) {
    int32_t exponent = 0;
    while (true) {
      unsigned char c = peekOrNull();
      if (isDigit(c)) {
        eat();
        ++exponent;
      } else if (c == '.') {
        return parseDecimal(positive, significand, exponent);
      } else if (c == 'e' || c == 'E') {
        return parseExponent(positive, significand, exponent);
      } else {
        return f64FromParts(positive, significand, exponent);
      }
    }
  }

  R<Number> floatNumber(R<double> f) {
    if (!f) return std::unexpected(std::move(f).error());
    Number n;
    n.kind = Number::F64;
    n.f = *f;
    return n;
  }

  R<Number> parseNumber(bool positive, uint64_t significand) {
    unsigned char c = peekOrNull();
    if (c == '.') return floatNumber(parseDecimal(positive, significand, 0));
    if (c == 'e' || c == 'E') return floatNumber(parseExponent(positive, significand, 0));
    Number n;
    if (positive) {
      n.kind = Number::U64;
      n.u = significand;
      return n;
    }
    // The unsigned subtraction wraps, and the sign of the result shows whether the negative value
    // fits. 5 gives -5. Zero gives 0 and 9223372036854775809 gives a positive number, so both
    // become floats; -0 is therefore the float -0.0 and not an integer.
    int64_t neg = static_cast<int64_t>(0 - significand);
    if (neg >= 0) {
      n.kind = Number::F64;
      n.f = -static_cast<double>(significand);
    } else {
      n.kind = Number::I64;
      n.i = neg;
    }
    return n;
  }

  // Reads a number from its first digit; the caller has already eaten a minus sign and passes
  // positive as false.
  R<Number> parseInteger(bool positive) {
    auto c = next();
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    if (*c == '0') {
      // A leading zero must stand alone, so "01" is refused while "0", "0.5" and "0e1" go on to
      // parseNumber.
      if (isDigit(peekOrNull())) return std::unexpected(peekError("invalid number"));
      return parseNumber(positive, 0);
    }
    if (*c >= '1' && *c <= '9') {
      uint64_t significand = *c - '0';
      while (true) {
        unsigned char d = peekOrNull();
        if (!isDigit(d)) return parseNumber(positive, significand);
        uint64_t digit = d - '0';
        // The digit that does not fit is left unread, because parseLongInteger must count it in
        // the exponent.
        if (overflows(significand, digit, UINT64_MAX)) return floatNumber(parseLongInteger(positive, significand));
        eat();
        significand = significand * 10 + digit;
      }
    }
    return std::unexpected(error("invalid number"));
  }

  // The ignore functions for numbers check syntax only. An exponent of any size is accepted, so
  // 1e999 passes under an unknown key although parseInteger would call it out of range.
  RS ignoreExponent() {
    eat();
    if (peekOrNull() == '+' || peekOrNull() == '-') eat();
    auto c = next();
    if (!c || !isDigit(*c)) return std::unexpected(error("invalid number"));
    while (isDigit(peekOrNull())) eat();
    return {};
  }

  RS ignoreDecimal() {
    eat();
    bool digit = false;
    while (isDigit(peekOrNull())) {
      eat();
      digit = true;
    }
    if (!digit) return std::unexpected(peekError("invalid number"));
    if (peekOrNull() == 'e' || peekOrNull() == 'E') return ignoreExponent();
    return {};
  }

  RS ignoreInteger() {
    auto c = next();
    unsigned char first = c ? *c : 0;
    if (first == '0') {
      if (isDigit(peekOrNull())) return std::unexpected(peekError("invalid number"));
    } else if (first >= '1' && first <= '9') {
      while (isDigit(peekOrNull())) eat();
    } else {
      return std::unexpected(error("invalid number"));
    }
    if (peekOrNull() == '.') return ignoreDecimal();
    if (peekOrNull() == 'e' || peekOrNull() == 'E') return ignoreExponent();
    return {};
  }

  // -- containers --
  R<bool> enterNested() {
    if (--depth_ == 0) return std::unexpected(peekError("recursion limit exceeded"));
    eat();
    return true;
  }
  void leaveNested() { ++depth_; }

  // Moves to the next element of an array, eating the comma if one is due. The caller owns the
  // flag and must start it as true for each array. The closing bracket is seen but not eaten,
  // since endSeq does that.
  R<bool> seqHasNext(bool& first) {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing a list"));
    if (*c == ']') return false;
    if (*c == ',' && !first) {
      eat();
      c = ws();
    } else if (first) {
      // The first element needs no comma. In "[,1]" the comma is left in place, and the element
      // reader then refuses it.
      first = false;
    } else {
      return std::unexpected(peekError("expected `,` or `]`"));
    }
    if (!c) return std::unexpected(peekError("EOF while parsing a value"));
    if (*c == ']') return std::unexpected(peekError("trailing comma"));
    return true;
  }

  // Moves to the next member and returns its key, or an empty optional at the closing brace, which
  // is left for endMap. A key that is an empty string still counts as a key. The colon is not read
  // here: callers must use objectColon before the value.
  R<std::optional<std::string>> mapNextKey(bool& first) {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing an object"));
    if (*c == '}') return std::optional<std::string>();
    if (*c == ',' && !first) {
      eat();
      c = ws();
    } else if (first) {
      first = false;
    } else {
      return std::unexpected(peekError("expected `,` or `}`"));
    }
    if (!c) return std::unexpected(peekError("EOF while parsing a value"));
    if (*c == '"') {
      eat();
      return std::optional<std::string>(KYN_TRY(parseStr()));
    }
    if (*c == '}') return std::unexpected(peekError("trailing comma"));
    return std::unexpected(peekError("key must be a string"));
  }

  RS objectColon() {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing an object"));
    if (*c != ':') return std::unexpected(peekError("expected `:`"));
    eat();
    return {};
  }

  // Eats the closing bracket, or explains what stands in its place. Extra elements end up here
  // when a positional record has read all it needs: a third element in a Role gives "trailing
  // characters".
  RS endSeq() {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing a list"));
    if (*c == ']') {
      eat();
      return {};
    }
    if (*c == ',') {
      eat();
      auto d = ws();
      if (d && *d == ']') return std::unexpected(peekError("trailing comma"));
    }
    return std::unexpected(peekError("trailing characters"));
  }

  RS endMap() {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing an object"));
    if (*c == '}') {
      eat();
      return {};
    }
    if (*c == ',') return std::unexpected(peekError("trailing comma"));
    return std::unexpected(peekError("trailing characters"));
  }

  // Reads a bracketed container through `body`; the closing bracket is read even
  // when the body failed, which moves the position its errors are reported at.
  template <class T>
  R<T> container(bool isSeq, const std::function<R<T>()>& body) {
    KYN_TRY(enterNested());
    R<T> ret = body();
    leaveNested();
    RS end = isSeq ? endSeq() : endMap();
    // The body's error takes precedence. A body that stopped halfway usually makes the bracket
    // check fail too, and that second error would hide the cause.
    if (!ret) return ret;
    if (!end) return std::unexpected(std::move(end).error());
    return ret;
  }

  // Describes the value ahead for an "invalid type" error, reading scalars whole.
  ReadError peekInvalidType(std::string_view exp) {
    std::unexpected<ReadError> err = bare("");
    switch (peekOrNull()) {
      case 'n': {
        eat();
        if (auto r = parseIdent("ull"); !r) return r.error();
        err = invalidType(unexpUnit(), exp);
        break;
      }
      case 't': {
        eat();
        if (auto r = parseIdent("rue"); !r) return r.error();
        err = invalidType(unexpBool(true), exp);
        break;
      }
      case 'f': {
        eat();
        if (auto r = parseIdent("alse"); !r) return r.error();
        err = invalidType(unexpBool(false), exp);
        break;
      }
      case '-': {
        eat();
        auto n = parseInteger(false);
        if (!n) return n.error();
        err = invalidType(unexpNumber(*n), exp);
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        auto n = parseInteger(true);
        if (!n) return n.error();
        err = invalidType(unexpNumber(*n), exp);
        break;
      }
      case '"': {
        eat();
        auto s = parseStr();
        if (!s) return s.error();
        err = invalidType(unexpStr(*s), exp);
        break;
      }
      case '[':
        err = invalidType(unexpSeq(), exp);
        break;
      case '{':
        err = invalidType(unexpMap(), exp);
        break;
      default:
        return peekError("expected value");
    }
    return fix(std::move(err).error());
  }

  // Skips one value of any shape, checking its syntax and nesting.
  RS ignoreValue() {
    std::vector<unsigned char> stack;
    std::optional<unsigned char> enclosing;
    while (true) {
      auto c = ws();
      if (!c) return std::unexpected(peekError("EOF while parsing a value"));
      std::optional<unsigned char> frame;
      switch (*c) {
        case 'n':
          eat();
          KYN_TRY(parseIdent("ull"));
          break;
        case 't':
          eat();
          KYN_TRY(parseIdent("rue"));
          break;
        case 'f':
          eat();
          KYN_TRY(parseIdent("alse"));
          break;
        case '-':
          eat();
          KYN_TRY(ignoreInteger());
          break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          KYN_TRY(ignoreInteger());
          break;
        case '"':
          eat();
          KYN_TRY(ignoreStr());
          break;
        case '[':
        case '{': {
          // Counts the containers open within this value, including the new one, and compares with
          // the remaining budget. This gives the same limit as enterNested without touching
          // depth_: with 127 left, 126 levels pass and the next is refused.
          size_t nesting = stack.size() + (enclosing ? 1 : 0) + 1;
          if (static_cast<int>(nesting) >= depth_) return std::unexpected(peekError("recursion limit exceeded"));
          if (enclosing) stack.push_back(*enclosing);
          enclosing.reset();
          eat();
          frame = *c;
          break;
        }
        default:
          return std::unexpected(peekError("expected value"));
      }
      bool acceptComma;
      unsigned char current;
      // A container that was just opened may close at once or hold a first element, but may not
      // begin with a comma. After a finished value, a comma or the closing bracket must follow.
      if (frame) {
        acceptComma = false;
        current = *frame;
      } else if (enclosing) {
        acceptComma = true;
        current = *enclosing;
        enclosing.reset();
      } else if (!stack.empty()) {
        acceptComma = true;
        current = stack.back();
        stack.pop_back();
      } else {
        return {};
      }
      while (true) {
        auto d = ws();
        if (!d) {
          return std::unexpected(
              peekError(current == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
        }
        if (*d == ',' && acceptComma) {
          eat();
          break;
        }
        bool closes = (*d == ']' && current == '[') || (*d == '}' && current == '{');
        if (!closes) {
          if (acceptComma)
            return std::unexpected(peekError(current == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
          // Nothing closes a newly opened container here, so its first element or key comes next.
          // A wrong byte such as the comma in "[,1]" is refused when that element is read.
          break;
        }
        eat();
        if (stack.empty()) return {};
        current = stack.back();
        stack.pop_back();
        // The container that just closed is itself a finished value in its parent, so a comma may
        // follow it. Several brackets in a row, as in "]]}", are handled by repeating this loop.
        acceptComma = true;
      }
      // In an object the key and colon are read here, so the outer loop sees only values. A brace
      // after a comma fails as "key must be a string", not as the "trailing comma" that mapNextKey
      // reports.
      if (current == '{') {
        auto d = ws();
        if (!d) return std::unexpected(peekError("EOF while parsing an object"));
        if (*d != '"') return std::unexpected(peekError("key must be a string"));
        eat();
        KYN_TRY(ignoreStr());
        auto e = ws();
        if (!e) return std::unexpected(peekError("EOF while parsing an object"));
        if (*e != ':') return std::unexpected(peekError("expected `:`"));
        eat();
      }
      enclosing = current;
    }
  }

  // -- typed values --
  template <class T>
  R<T> deserializeStr(std::string_view exp, const std::function<R<T>(std::string)>& visit) {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing a value"));
    if (*c != '"') return std::unexpected(peekInvalidType(exp));
    eat();
    auto s = KYN_TRY(parseStr());
    return fixed(visit(std::move(s)));
  }

  R<std::string> deserializeString() {
    return deserializeStr<std::string>("a string", [](std::string s) -> R<std::string> { return s; });
  }

  // Only null gives an empty result. Anything else must be a string, and an error then says "a
  // string" without mentioning null.
  R<std::optional<std::string>> deserializeOptionString() {
    if (ws() == 'n') {
      eat();
      KYN_TRY(parseIdent("ull"));
      return std::optional<std::string>();
    }
    return std::optional<std::string>(KYN_TRY(deserializeString()));
  }

  // Accepts non-negative integers up to max. Floats are refused by kind even when whole, so 1.0
  // and 1e2 fail, and so does -0, which parseNumber delivers as a float.
  static R<uint64_t> visitUnsigned(const Number& n, std::string_view exp, uint64_t max) {
    switch (n.kind) {
      case Number::U64:
        if (n.u > max) return invalidValue(unexpUnsigned(n.u), exp);
        return n.u;
      case Number::I64:
        return invalidValue(unexpSigned(n.i), exp);
      case Number::F64:
        return invalidType(unexpFloat(n.f), exp);
    }
    return 0;
  }

  // Always returns 64 bits. Callers that narrow the result rely on max having bounded it, as
  // version does with UINT32_MAX.
  R<uint64_t> deserializeUnsigned(std::string_view exp, uint64_t max) {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing a value"));
    if (*c == '-') {
      eat();
      auto n = KYN_TRY(parseInteger(false));
      return fixed(visitUnsigned(n, exp, max));
    }
    if (isDigit(*c)) {
      auto n = KYN_TRY(parseInteger(true));
      return fixed(visitUnsigned(n, exp, max));
    }
    return std::unexpected(peekInvalidType(exp));
  }

  template <class T>
  R<std::vector<T>> deserializeVec(const std::function<R<T>()>& element) {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing a value"));
    if (*c != '[') return std::unexpected(peekInvalidType("a sequence"));
    return fixed(container<std::vector<T>>(true, [&]() -> R<std::vector<T>> {
      std::vector<T> out;
      bool first = true;
      while (KYN_TRY(seqHasNext(first))) out.push_back(KYN_TRY(element()));
      return out;
    }));
  }

  // A record may be written as an object with named members or as an array with the values in
  // fixed order. Each form has its own visitor, which reads the contents but not the closing
  // bracket.
  template <class T>
  R<T> deserializeStruct(std::string_view exp, const std::function<R<T>()>& visitMap,
                         const std::function<R<T>()>& visitSeq) {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing a value"));
    if (*c == '[') return fixed(container<T>(true, visitSeq));
    if (*c == '{') return fixed(container<T>(false, visitMap));
    return std::unexpected(peekInvalidType(exp));
  }

  // Returns the index of the name in the array. The match is exact, including case, and a miss
  // lists all accepted names.
  template <size_t N>
  R<size_t> deserializeVariant(const std::array<std::string_view, N>& names) {
    return deserializeStr<size_t>("variant identifier", [&](std::string s) -> R<size_t> {
      for (size_t k = 0; k < N; ++k)
        if (names[k] == s) return k;
      return unknownVariant(s, names);
    });
  }

  // A phase is written either as a plain string, "ready", or as an object with that name as its
  // only key and null as its value, {"ready":null}.
  R<Phase> deserializePhase() {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing a value"));
    if (*c == '"') return static_cast<Phase>(KYN_TRY(deserializeVariant(kPhases)));
    if (*c != '{') return std::unexpected(peekError("expected value"));
    KYN_TRY(enterNested());
    auto variant = KYN_TRY(deserializeVariant(kPhases));
    KYN_TRY(objectColon());
    // A unit variant holds null.
    auto d = ws();
    if (!d) return std::unexpected(peekError("EOF while parsing a value"));
    if (*d == 'n') {
      eat();
      KYN_TRY(parseIdent("ull"));
    } else {
      return std::unexpected(peekInvalidType("unit"));
    }
    leaveNested();
    auto e = ws();
    // From here on the errors use error and not peekError, so the position stops before the
    // offending byte. A second member also ends up at "expected value", because only the closing
    // brace is accepted.
    if (!e) return std::unexpected(error("EOF while parsing an object"));
    if (*e != '}') return std::unexpected(error("expected value"));
    eat();
    return static_cast<Phase>(variant);
  }

  R<Content> contentFromNumber(R<Number> n) {
    if (!n) return std::unexpected(std::move(n).error());
    Content c;
    c.kind = Content::Num;
    c.num = *n;
    return c;
  }

  // Reads any value into memory with full checks of strings, numbers and nesting. It is used for
  // event members, whose expected types are unknown until the event's type has been seen, since
  // "type" may come last.
  R<Content> deserializeContent() {
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing a value"));
    Content out;
    switch (*c) {
      case 'n':
        eat();
        KYN_TRY(parseIdent("ull"));
        // A fresh Content is already null, so there is nothing to set.
        return out;
      case 't':
        eat();
        KYN_TRY(parseIdent("rue"));
        out.kind = Content::Bool;
        out.b = true;
        return out;
      case 'f':
        eat();
        KYN_TRY(parseIdent("alse"));
        out.kind = Content::Bool;
        return out;
      case '-':
        eat();
        return contentFromNumber(parseInteger(false));
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return contentFromNumber(parseInteger(true));
      case '"':
        eat();
        out.kind = Content::Str;
        out.s = KYN_TRY(parseStr());
        return out;
      case '[':
        return fixed(container<Content>(true, [&]() -> R<Content> {
          Content seq;
          seq.kind = Content::Seq;
          bool first = true;
          while (KYN_TRY(seqHasNext(first))) seq.seq.push_back(KYN_TRY(deserializeContent()));
          return seq;
        }));
      case '{':
        return fixed(container<Content>(false, [&]() -> R<Content> {
          Content map;
          map.kind = Content::Map;
          bool first = true;
          // Repeated keys are stored side by side; whether they matter is decided later in
          // contentFields.
          while (auto key = KYN_TRY(mapNextKey(first))) {
            KYN_TRY(objectColon());
            map.map.emplace_back(std::move(*key), KYN_TRY(deserializeContent()));
          }
          return map;
        }));
      default:
        return std::unexpected(peekError("expected value"));
    }
  }

  // -- records --
  R<Role> deserializeRole() {
    return deserializeStruct<Role>(
        "struct Role",
        [&]() -> R<Role> {
          std::optional<std::string> name, coreRole;
          bool first = true;
          while (auto key = KYN_TRY(mapNextKey(first))) {
            if (*key == "name") {
              // The test comes before the colon is read, so the error is placed after the second
              // occurrence of the key and not after its value.
              if (name) return duplicateField("name");
              KYN_TRY(objectColon());
              name = KYN_TRY(deserializeString());
            } else if (*key == "core_role") {
              if (coreRole) return duplicateField("core_role");
              KYN_TRY(objectColon());
              coreRole = KYN_TRY(deserializeString());
            } else {
              KYN_TRY(objectColon());
              KYN_TRY(ignoreValue());
            }
          }
          // Checked in a fixed order, so when both are missing the message names "name".
          if (!name) return missingField("name");
          if (!coreRole) return missingField("core_role");
          return Role{std::move(*name), std::move(*coreRole)};
        },
        [&]() -> R<Role> {
          constexpr std::string_view exp = "struct Role with 2 elements";
          bool first = true;
          Role role;
          // The number passed on is the count of elements actually found before the array ended.
          if (!KYN_TRY(seqHasNext(first))) return invalidLength(0, exp);
          role.name = KYN_TRY(deserializeString());
          if (!KYN_TRY(seqHasNext(first))) return invalidLength(1, exp);
          role.core_role = KYN_TRY(deserializeString());
          return role;
        });
  }

  static R<std::string> contentString(const Content& c) {
    if (c.kind != Content::Str) return invalidType(unexpContent(c), "a string");
    return c.s;
  }

  // The string members of an event, from its buffered members.
  static R<std::vector<std::string>> contentFields(const Content& c, const std::vector<std::string_view>& fields,
                                                   std::string_view exp) {
    size_t n = fields.size();
    std::vector<std::string> out(n);
    if (c.kind == Content::Map) {
      std::vector<bool> seen(n, false);
      for (const auto& [key, value] : c.map) {
        auto it = std::find(fields.begin(), fields.end(), key);
        // Unknown members are dropped, and repeated unknown keys pass unnoticed.
        if (it == fields.end()) continue;
        size_t k = it - fields.begin();
        // Presence is tracked apart from the values because an empty string is a legitimate value.
        if (seen[k]) return duplicateField(fields[k]);
        out[k] = KYN_TRY(contentString(value));
        seen[k] = true;
      }
      for (size_t k = 0; k < n; ++k)
        if (!seen[k]) return missingField(fields[k]);
      return out;
    }
    if (c.kind == Content::Seq) {
      // Too few and too many elements are worded differently. With three fields, one element gives
      // "invalid length 1" and an expectation ending in "with 3 elements", while four give
      // "invalid length 4, expected 3 elements in sequence".
      std::string withLen = std::string(exp) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
      for (size_t k = 0; k < n; ++k) {
        if (k >= c.seq.size()) return invalidLength(k, withLen);
        out[k] = KYN_TRY(contentString(c.seq[k]));
      }
      if (c.seq.size() > n) return invalidLength(c.seq.size(), elementsInSeq(n));
      return out;
    }
    return invalidType(unexpContent(c), exp);
  }

  // An event split into the index of its type in kEventTypes and its other members, still
  // unchecked.
  struct Tagged {
    size_t tag = 0;
    Content rest;
  };

  // Separates the type from the other members. In an object "type" may stand anywhere; in an array
  // it must be the first element.
  R<Tagged> deserializeTagged() {
    constexpr std::string_view exp = "internally tagged enum Event";
    auto c = ws();
    if (!c) return std::unexpected(peekError("EOF while parsing a value"));
    if (*c == '[') {
      return fixed(container<Tagged>(true, [&]() -> R<Tagged> {
        bool first = true;
        if (!KYN_TRY(seqHasNext(first))) return missingField("type");
        Tagged t;
        t.tag = KYN_TRY(deserializeVariant(kEventTypes));
        t.rest.kind = Content::Seq;
        while (KYN_TRY(seqHasNext(first))) t.rest.seq.push_back(KYN_TRY(deserializeContent()));
        return t;
      }));
    }
    if (*c == '{') {
      return fixed(container<Tagged>(false, [&]() -> R<Tagged> {
        std::optional<size_t> tag;
        Tagged t;
        t.rest.kind = Content::Map;
        bool first = true;
        while (auto key = KYN_TRY(mapNextKey(first))) {
          if (*key == "type") {
            if (tag) return duplicateField("type");
            KYN_TRY(objectColon());
            tag = KYN_TRY(deserializeVariant(kEventTypes));
          } else {
            KYN_TRY(objectColon());
            t.rest.map.emplace_back(std::move(*key), KYN_TRY(deserializeContent()));
          }
        }
        if (!tag) return missingField("type");
        t.tag = *tag;
        return t;
      }));
    }
    // Any other value is read whole and then refused.
    auto value = KYN_TRY(deserializeContent());
    return std::unexpected(fix(invalidType(unexpContent(value), exp).error()));
  }

  // Builds an event from its buffered members. Errors raised here are bare and pass up through the
  // array of events, so they are placed where that array stopped reading: in
  // [{"type":"bound"},{"type":"quit"}] the missing "agent_id" is reported at column 18, behind the
  // comma.
  R<Event> deserializeEvent() {
    auto t = KYN_TRY(deserializeTagged());
    const Content& c = t.rest;
    // The case numbers are indexes into kEventTypes. Types with members are handled first, and the
    // rest share the default branch.
    switch (t.tag) {
      case 1: {
        auto f = KYN_TRY(contentFields(c, {"role"}, "struct variant Event::Started"));
        return events::Started{std::move(f[0])};
      }
      case 2: {
        auto f = KYN_TRY(contentFields(c, {"agent_id"}, "struct variant Event::Bound"));
        return events::Bound{std::move(f[0])};
      }
      case 3: {
        auto f = KYN_TRY(contentFields(c, {"role", "agent_id", "summary"}, "struct variant Event::Output"));
        return events::Output{std::move(f[0]), std::move(f[1]), std::move(f[2])};
      }
      case 4: {
        auto f = KYN_TRY(contentFields(c, {"from", "to", "summary"}, "struct Handoff"));
        return Handoff{std::move(f[0]), std::move(f[1]), std::move(f[2])};
      }
      default:
        // Types without members drop whatever else a member list holds; a
        // positional form must hold nothing beside the type.
        if (c.kind == Content::Seq && !c.seq.empty()) return invalidLength(c.seq.size(), elementsInSeq(0));
        switch (t.tag) {
          case 0:
            return events::Created{};
          case 5:
            return events::Paused{};
          case 6:
            return events::Resumed{};
          case 7:
            return events::Failed{};
          default:
            return events::Quit{};
        }
    }
  }

  // Reads the top-level record. Both forms use the same readers for each value, so a new member
  // has to be added to the object form, to the positional form in its right place, and to the
  // element count in the message.
  R<TeamSession> deserializeSession() {
    auto roles = [&] { return deserializeVec<Role>([&] { return deserializeRole(); }); };
    auto evs = [&] { return deserializeVec<Event>([&] { return deserializeEvent(); }); };
    return deserializeStruct<TeamSession>(
        "struct TeamSession",
        [&]() -> R<TeamSession> {
          std::optional<uint64_t> version, next;
          std::optional<std::string> id, task;
          std::optional<std::vector<Role>> roleList;
          std::optional<Phase> phase;
          // The outer optional records whether the key occurred, the inner one whether it held
          // null. Without the outer one a repeated "agent_id" after a null could not be detected.
          std::optional<std::optional<std::string>> agent;
          std::optional<std::vector<Event>> eventList;
          bool first = true;
          while (auto key = KYN_TRY(mapNextKey(first))) {
            const std::string& k = *key;
            if (k == "version") {
              if (version) return duplicateField(k);
              KYN_TRY(objectColon());
              version = KYN_TRY(deserializeUnsigned("u32", UINT32_MAX));
            } else if (k == "id") {
              if (id) return duplicateField(k);
              KYN_TRY(objectColon());
              id = KYN_TRY(deserializeString());
            } else if (k == "task") {
              if (task) return duplicateField(k);
              KYN_TRY(objectColon());
              task = KYN_TRY(deserializeString());
            } else if (k == "roles") {
              if (roleList) return duplicateField(k);
              KYN_TRY(objectColon());
              roleList = KYN_TRY(roles());
            } else if (k == "phase") {
              if (phase) return duplicateField(k);
              KYN_TRY(objectColon());
              phase = KYN_TRY(deserializePhase());
            } else if (k == "next") {
              if (next) return duplicateField(k);
              KYN_TRY(objectColon());
              next = KYN_TRY(deserializeUnsigned("usize", UINT64_MAX));
            } else if (k == "agent_id") {
              if (agent) return duplicateField(k);
              KYN_TRY(objectColon());
              agent = KYN_TRY(deserializeOptionString());
            } else if (k == "events") {
              if (eventList) return duplicateField(k);
              KYN_TRY(objectColon());
              eventList = KYN_TRY(evs());
            } else {
              KYN_TRY(objectColon());
              KYN_TRY(ignoreValue());
            }
          }
          // Only "agent_id" may be absent, so it has no check here. The order of these checks
          // decides which name is reported when several are missing.
          if (!version) return missingField("version");
          if (!id) return missingField("id");
          if (!task) return missingField("task");
          if (!roleList) return missingField("roles");
          if (!phase) return missingField("phase");
          if (!next) return missingField("next");
          if (!eventList) return missingField("events");
          TeamSession s;
          s.version = static_cast<uint32_t>(*version);
          s.id = std::move(*id);
          s.task = std::move(*task);
          s.roles = std::move(*roleList);
          s.phase = *phase;
          s.next = *next;
          // An absent key and an explicit null lead to the same empty value.
          s.agent_id = agent ? std::move(*agent) : std::nullopt;
          s.events = std::move(*eventList);
          return s;
        },
        [&]() -> R<TeamSession> {
          constexpr std::string_view exp = "struct TeamSession with 8 elements";
          bool first = true;
          TeamSession s;
          if (!KYN_TRY(seqHasNext(first))) return invalidLength(0, exp);
          s.version = static_cast<uint32_t>(KYN_TRY(deserializeUnsigned("u32", UINT32_MAX)));
          if (!KYN_TRY(seqHasNext(first))) return invalidLength(1, exp);
          s.id = KYN_TRY(deserializeString());
          if (!KYN_TRY(seqHasNext(first))) return invalidLength(2, exp);
          s.task = KYN_TRY(deserializeString());
          if (!KYN_TRY(seqHasNext(first))) return invalidLength(3, exp);
          s.roles = KYN_TRY(roles());
          if (!KYN_TRY(seqHasNext(first))) return invalidLength(4, exp);
          s.phase = KYN_TRY(deserializePhase());
          if (!KYN_TRY(seqHasNext(first))) return invalidLength(5, exp);
          s.next = KYN_TRY(deserializeUnsigned("usize", UINT64_MAX));
          if (!KYN_TRY(seqHasNext(first))) return invalidLength(6, exp);
          // In the positional form this element cannot be left out; null has to hold its place, or
          // the events would be read as the agent id.
          s.agent_id = KYN_TRY(deserializeOptionString());
          if (!KYN_TRY(seqHasNext(first))) return invalidLength(7, exp);
          s.events = KYN_TRY(evs());
          return s;
        });
  }

  std::string_view s_;
  // Index of the next unread byte. It never goes back and stays at or below the length of the
  // text, which the subtraction in decodeHexEscape depends on.
  size_t i_ = 0;
  // Levels left, counted down by enterNested and up by leaveNested.
  int depth_ = kMaxDepth;
};

}  // namespace

Result<TeamSession> ReadSessionFile(std::string_view text) {
  Parser parser(text);
  auto session = parser.Document();
  if (!session) {
    const auto& e = session.error();
    return Fail(e.msg + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column));
  }
  return std::move(*session);
}

}  // namespace kyn::team::core
