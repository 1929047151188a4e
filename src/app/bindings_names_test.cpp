// The names the page can call, compared with the registry. A name the front end's
// bridge client can call without a binding fails here, unless testdata/
// unbound_names.txt lists it under the feature that will bind it; an entry there
// that is bound, or that the page no longer calls, fails too, so the list only
// shrinks.
//
// The page can call: every entry of ORDERED_METHODS and PLAIN_METHODS in
// frontend/src/bridge/client.ts mapped through the client's own rule (boundName:
// ORDERED_RENAMES, then PLAIN_RENAMES, else the first letter upper-cased, after
// "BridgeService."), and every literal "BridgeService.X" string in the front end's
// sources outside tests. Names the program entry (src/gui) binds itself count as
// bound.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/bindings.h"
#include "app/bridge_service_test_support.h"
#include "base/error.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"

namespace kyn::app {
namespace {

namespace fs = std::filesystem;

// --- A small TypeScript reader --------------------------------------------------------
// Enough of the language to find declarations, string literals and punctuation:
// comments are skipped, strings, template literals and regular-expression literals
// are read whole, so a quote or a "//" inside them never derails the reader.

struct Token {
  // Regex is a kind of its own so that quotes or brackets inside a pattern never reach the readers
  // as strings or punctuation.
  enum Kind { Ident, String, Number, Regex, Punct } kind;
  std::string text;  // a string's contents, without quotes or escapes
};

bool identStart(char c) {
  return IsAsciiAlpha(c) || c == '_' || c == '$';
}
bool identPart(char c) {
  return identStart(c) || IsAsciiDigit(c);
}

// Whether a "/" after `prev` starts a regular expression rather than a division.
bool regexMayFollow(const std::vector<Token>& tokens) {
  // At the start of the source there is no left operand, so a slash cannot be a division.
  if (tokens.empty()) return true;
  const Token& prev = tokens.back();
  // After a plain identifier a slash divides, as in a / b; after these keywords an expression has
  // to begin, as in return /x/.
  if (prev.kind == Token::Ident)
    return prev.text == "return" || prev.text == "typeof" || prev.text == "case" || prev.text == "in" ||
           prev.text == "of" || prev.text == "void" || prev.text == "delete";
  if (prev.kind != Token::Punct) return false;
  return prev.text != ")" && prev.text != "]" && prev.text != "}";
}

// The operators that matter: "=" alone marks an initialiser; "...", "=>", "==" do not.
std::string operatorAt(std::string_view rest) {
  // The first match wins, so longer operators stand before their own prefixes: "===" is tried
  // before "==". Since ">>" is not listed, nested generics close with one ">" token per level,
  // which the bracket counting in initialiserOf relies on.
  for (std::string_view op : {"...", "===", "!==", "==", "!=", "=>", "<=", ">=", "??", "?."})
    if (rest.starts_with(op)) return std::string(op);
  return std::string(1, rest.front());
}

// One pass over the source in which each branch consumes a whole token and leaves i just past it.
// A comment, string, template or regular expression that never ends returns an error with the line
// it began on, because everything read after it would be wrong.
Result<std::vector<Token>> tokenize(std::string_view src) {
  std::vector<Token> out;
  size_t i = 0, n = src.size();
  auto line = [&](size_t at) { return std::to_string(1 + std::count(src.begin(), src.begin() + at, '\n')); };
  while (i < n) {
    char c = src[i];
    if (IsAsciiSpace(c)) {
      ++i;
    } else if (src.substr(i, 2) == "//") {
      while (i < n && src[i] != '\n') ++i;
    } else if (src.substr(i, 2) == "/*") {
      size_t end = src.find("*/", i + 2);
      if (end == std::string_view::npos) return Fail("unterminated comment at line " + line(i));
      i = end + 2;
    } else if (c == '"' || c == '\'') {
      size_t start = i++;
      std::string text;
      while (i < n && src[i] != c) {
        if (src[i] == '\n') return Fail("unterminated string at line " + line(start));
        // The backslash is dropped and the next character taken as it stands, so an escaped quote
        // does not end the string. An escaped newline also passes, because the newline check above
        // has already looked at the backslash.
        if (src[i] == '\\' && i + 1 < n) ++i;
        text += src[i++];
      }
      if (i >= n) return Fail("unterminated string at line " + line(start));
      ++i;
      out.push_back({Token::String, std::move(text)});
    } else if (c == '`') {
      // A template literal, kept raw; substitutions are skipped by their braces.
      size_t start = i++;
      std::string text;
      // Counts open braces inside a substitution. For `a${f({x: 1})}b` it goes 1, 2, 1, 0, and
      // only at 0 can a backtick end the literal, so a template nested in a substitution stays
      // part of the outer token.
      int depth = 0;
      while (i < n && (depth > 0 || src[i] != '`')) {
        if (src[i] == '\\' && i + 1 < n) {
          // Both characters are copied, keeping the text raw, so an escaped backtick cannot end
          // the literal and an escaped "${" cannot open a substitution.
          text += src.substr(i, 2);
          i += 2;
          continue;
        }
        if (depth == 0 && src.substr(i, 2) == "${") {
          depth = 1;
          // The substitution's code stays in the token's text because checkBoundNameRule looks for
          // the rename maps there.
          text += "${";
          i += 2;
          continue;
        }
        if (depth > 0 && src[i] == '{') ++depth;
        if (depth > 0 && src[i] == '}') --depth;
        text += src[i++];
      }
      if (i >= n) return Fail("unterminated template literal at line " + line(start));
      ++i;
      out.push_back({Token::String, std::move(text)});
    } else if (c == '/' && regexMayFollow(out)) {
      size_t start = i++;
      // A slash inside a character class does not end the expression, so [/] is read as part of
      // the pattern.
      bool inClass = false;
      while (i < n && (inClass || src[i] != '/')) {
        if (src[i] == '\n') return Fail("unterminated regular expression at line " + line(start));
        // Together with the increment below this skips the escaped character, so neither \/ nor \]
        // is taken for a delimiter.
        if (src[i] == '\\')
          ++i;
        else if (src[i] == '[')
          inClass = true;
        else if (src[i] == ']')
          inClass = false;
        ++i;
      }
      if (i >= n) return Fail("unterminated regular expression at line " + line(start));
      ++i;
      while (i < n && identPart(src[i])) ++i;  // flags
      out.push_back({Token::Regex, std::string(src.substr(start, i - start))});
    } else if (identStart(c)) {
      size_t start = i;
      while (i < n && identPart(src[i])) ++i;
      out.push_back({Token::Ident, std::string(src.substr(start, i - start))});
    } else if (IsAsciiDigit(c)) {
      // Taking identifier characters and dots keeps forms such as 0x1F, 1_000, 10n and 1.5 in one
      // token. The value is never interpreted.
      size_t start = i;
      while (i < n && (identPart(src[i]) || src[i] == '.')) ++i;
      out.push_back({Token::Number, std::string(src.substr(start, i - start))});
    } else {
      std::string op = operatorAt(src.substr(i));
      i += op.size();
      out.push_back({Token::Punct, std::move(op)});
    }
  }
  return out;
}

bool isPunct(const Token& t, std::string_view p) {
  return t.kind == Token::Punct && t.text == p;
}
bool isIdent(const Token& t, std::string_view s) {
  return t.kind == Token::Ident && t.text == s;
}

// The index of the first token of `name`'s initialiser, from its one declaration
// `const|let|var name [: Type] = ...`.
Result<size_t> initialiserOf(const std::vector<Token>& t, std::string_view name) {
  // Collects every matching declaration instead of stopping at the first, so that a name declared
  // twice is an error rather than a silent choice between them.
  std::vector<size_t> found;
  // Starts at 1 and stops one short of the end because the body looks at the tokens on both sides
  // of i.
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    if (!isIdent(t[i], name)) continue;
    if (!isIdent(t[i - 1], "const") && !isIdent(t[i - 1], "let") && !isIdent(t[i - 1], "var")) continue;
    size_t j = i + 1;
    if (isPunct(t[j], ":")) {  // a type annotation, up to the "=" outside brackets
      // In Record<string, string> = the depth goes to 1 and back to 0, and the "=" after it is the
      // one wanted. An arrow in a type is the single token "=>", so its ">" does not lower the
      // depth.
      int depth = 0;
      for (++j; j < t.size(); ++j) {
        const std::string& p = t[j].text;
        if (t[j].kind != Token::Punct) continue;
        if (p == "<" || p == "(" || p == "[" || p == "{") ++depth;
        if (p == ">" || p == ")" || p == "]" || p == "}") --depth;
        // A semicolon outside brackets ends a declaration that has no value; the check below then
        // does not record it.
        if (depth == 0 && (p == "=" || p == ";")) break;
      }
    }
    if (j < t.size() && isPunct(t[j], "=")) found.push_back(j + 1);
  }
  if (found.empty()) return Fail("no declaration of " + std::string(name) + " with an initialiser");
  if (found.size() > 1) return Fail(std::string(name) + " is declared more than once");
  // The source may end right after the "=", which would leave the recorded index outside the
  // vector.
  if (found.front() >= t.size()) return Fail(std::string(name) + " has no initialiser");
  return found.front();
}

// `name = [ "a", 'b', ... ]` (a trailing "as const" is allowed); nothing but string
// literals, since anything else cannot be read without running the page.
Result<std::vector<std::string>> stringArray(const std::vector<Token>& t, std::string_view name) {
  // The index points at the opening bracket, and the loop starts one past it.
  size_t i = KYN_TRY(initialiserOf(t, name));
  if (!isPunct(t[i], "[")) return Fail(std::string(name) + " is not an array literal");
  std::vector<std::string> out;
  // Alternates between expecting a string and expecting a comma. "]" is accepted in either state,
  // which allows an empty array and a trailing comma, while two commas in a row or two strings
  // side by side fail.
  bool wantValue = true;
  for (++i; i < t.size(); ++i) {
    if (isPunct(t[i], "]")) return out;
    if (wantValue && t[i].kind == Token::String) {
      out.push_back(t[i].text);
      wantValue = false;
    } else if (!wantValue && isPunct(t[i], ",")) {
      wantValue = true;
    } else {
      return Fail(std::string(name) + " holds something other than string literals: '" + t[i].text + "'");
    }
  }
  return Fail(std::string(name) + " is not closed");
}

// `name = { key: "value", "key": 'value', ... }`.
Result<std::map<std::string, std::string>> stringMap(const std::vector<Token>& t, std::string_view name) {
  size_t i = KYN_TRY(initialiserOf(t, name));
  if (!isPunct(t[i], "{")) return Fail(std::string(name) + " is not an object literal");
  std::map<std::string, std::string> out;
  // Each turn reads a key, a colon and a value, three tokens, and then an optional comma, so the
  // loop advances i itself. Keys may be bare or quoted; a spread, a shorthand key or a computed
  // value is an error.
  for (++i; i < t.size();) {
    if (isPunct(t[i], "}")) return out;
    if (i + 2 >= t.size() || (t[i].kind != Token::Ident && t[i].kind != Token::String) || !isPunct(t[i + 1], ":") ||
        t[i + 2].kind != Token::String)
      return Fail(std::string(name) + " holds something other than key: \"value\" entries near '" + t[i].text + "'");
    // In a script the later of two equal keys would win, but emplace keeps the first, so a repeat
    // is rejected instead of being read differently from the page.
    if (!out.emplace(t[i].text, t[i + 2].text).second) return Fail(std::string(name) + " repeats " + t[i].text);
    i += 3;
    if (i < t.size() && isPunct(t[i], ",")) ++i;
  }
  return Fail(std::string(name) + " is not closed");
}

// The rule this check mirrors must still be the client's: boundName looks in
// ORDERED_RENAMES, then PLAIN_RENAMES, and puts "BridgeService." in front.
Status checkBoundNameRule(const std::vector<Token>& t) {
  // The word boundaries keep a longer identifier that merely contains one of the names from
  // counting as a use of the map.
  static const std::regex maps(R"(\b(ORDERED_RENAMES|PLAIN_RENAMES)\b)");
  size_t i = KYN_TRY(initialiserOf(t, "boundName"));
  // Order and number both matter: the list must be exactly the two maps, once each, ordered one
  // first. Reversing the lookup or naming a map again fails the comparison at the end.
  std::vector<std::string> seen;
  bool prefixed = false;
  int depth = 0;
  for (; i < t.size(); ++i) {
    if (t[i].kind == Token::Punct) {
      const std::string& p = t[i].text;
      if (p == "(" || p == "[" || p == "{") ++depth;
      if (p == ")" || p == "]" || p == "}") --depth;
      // A semicolon ends the initialiser only outside brackets, so one inside a function body does
      // not cut the scan short.
      if (depth <= 0 && p == ";") break;
    }
    // Without a semicolon the start of the next declaration ends the scan; otherwise a later use
    // of the maps elsewhere in the file would be added to seen.
    if (depth == 0 && t[i].kind == Token::Ident &&
        (t[i].text == "const" || t[i].text == "let" || t[i].text == "export" || t[i].text == "function"))
      break;
    // The maps are named in code or inside a template literal's substitutions.
    if (t[i].kind == Token::Ident || t[i].kind == Token::String)
      for (std::sregex_iterator m(t[i].text.begin(), t[i].text.end(), maps), end; m != end; ++m)
        seen.push_back(m->str());
    // In the fixture the whole template literal is one token that begins with the prefix and also
    // holds both map names, so that single token satisfies both halves of the rule.
    if (t[i].kind == Token::String && t[i].text.starts_with("BridgeService.")) prefixed = true;
  }
  if (seen != std::vector<std::string>{"ORDERED_RENAMES", "PLAIN_RENAMES"} || !prefixed)
    return Fail(
        "boundName no longer maps through ORDERED_RENAMES, then PLAIN_RENAMES, after \"BridgeService.\"; "
        "make this check follow the client's rule");
  return Ok();
}

// Every "BridgeService.X" in a string literal of a script, a package qualifier in
// front allowed; comments do not count. A forgiving scan rather than the reader
// above, since JSX text is not JavaScript: a quote opened in text ends at the line's
// end, so it can hide nothing beyond its line.
std::set<std::string> literalNames(std::string_view src) {
  std::string code;  // the source without its comments
  char quote = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == '\n') {
      // Only a backtick string may span lines. An apostrophe in JSX text, or a quote inside a
      // regular expression, is forgotten here, so a comment on the following line is still
      // recognised.
      if (quote != '`') quote = 0;
      code += c;
    } else if (quote) {
      code += c;
      // Copies an escaped character along with its backslash so that it cannot close the quote. A
      // newline is left for the branch above, which must see it to reset the state.
      if (c == '\\' && i + 1 < src.size() && src[i + 1] != '\n')
        code += src[++i];
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      code += c;
    } else if (src.substr(i, 2) == "//") {
      while (i + 1 < src.size() && src[i + 1] != '\n') ++i;
    } else if (src.substr(i, 2) == "/*") {
      size_t end = src.find("*/", i + 2);
      for (size_t j = i; j < std::min(end, src.size()); ++j)
        if (src[j] == '\n') code += '\n';
      // Stops on the closing slash, since the loop's own increment steps past it. When the comment
      // never closes, the rest of the source is dropped.
      i = end == std::string_view::npos ? src.size() : end + 1;
    } else {
      code += c;
    }
  }
  // The optional middle part allows a qualifier ending in a dot, as in
  // "kyn/internal/app.BridgeService.Qualified". The name must begin with a letter or underscore,
  // so the client's own `BridgeService.${...}` template yields nothing.
  static const std::regex literal(R"re(["'`](?:[^"'`\s]*\.)?BridgeService\.([A-Za-z_][A-Za-z0-9_]*))re");
  std::set<std::string> out;
  for (std::sregex_iterator m(code.begin(), code.end(), literal), end; m != end; ++m)
    out.insert("BridgeService." + (*m)[1].str());
  return out;
}

// The names the client can call, read from client.ts's text.
Result<std::set<std::string>> clientCallableNames(std::string_view clientTs) {
  // The lists, the rename maps and the rule must all be readable, and the first failure is
  // returned. A client file that has changed shape therefore stops the check instead of yielding a
  // shorter set of names.
  auto tokens = KYN_TRY(tokenize(clientTs));
  auto ordered = KYN_TRY(stringArray(tokens, "ORDERED_METHODS"));
  auto plain = KYN_TRY(stringArray(tokens, "PLAIN_METHODS"));
  auto orderedRenames = KYN_TRY(stringMap(tokens, "ORDERED_RENAMES"));
  auto plainRenames = KYN_TRY(stringMap(tokens, "PLAIN_RENAMES"));
  KYN_TRY(checkBoundNameRule(tokens));
  // Begins with the names written out in full in the client, to which the mapped method names are
  // added; the set removes any overlap.
  std::set<std::string> out = literalNames(clientTs);
  for (const auto* list : {&ordered, &plain}) {
    for (const std::string& m : *list) {
      // Checked before m[0] is used below, since an empty name has no first letter to raise.
      if (m.empty()) return Fail("an empty method name in client.ts");
      std::string name;
      // The ordered map is asked first even for an entry of the plain list, because boundName does
      // not know which list a method came from. With the fixture, sendChat becomes
      // SendChatWithReasoning, and getStatus, found in neither map, becomes GetStatus.
      if (auto r = orderedRenames.find(m); r != orderedRenames.end())
        name = r->second;
      else if (auto p = plainRenames.find(m); p != plainRenames.end())
        name = p->second;
      else
        name = std::string(1, AsciiUpper(m[0])) + m.substr(1);
      out.insert("BridgeService." + name);
    }
  }
  return out;
}

Result<std::string> readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot read " + path.string());
  std::stringstream ss;
  // For an empty file this marks only the string stream as failed, which nothing tests, so the
  // result is an empty string and not an error.
  ss << in.rdbuf();
  return ss.str();
}

bool isTestFile(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.find(".test.") != std::string::npos || name.find(".bench.") != std::string::npos) return true;
  // Compares whole path components, so a folder whose name merely contains one of these words is
  // not left out.
  for (const auto& part : path)
    if (part == "__tests__" || part == "__mocks__") return true;
  return false;
}

// Literal "BridgeService.X" strings in the script sources under `root`, tests left out.
Result<std::set<std::string>> literalNamesInTree(const fs::path& root) {
  std::error_code ec;
  // Checked up front so that a wrong path is named plainly; an empty result would look like a page
  // that calls nothing.
  if (!fs::is_directory(root, ec)) return Fail(root.string() + " is not a folder");
  std::set<std::string> out;
  // Both the constructor and increment report through ec, which ends the loop; the test after the
  // loop turns that into a failure, so a half-finished walk never passes for a complete one.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory() && it->path().filename() == "node_modules") {
      // Keeps the iterator from entering the folder on its next step. It has to be called before
      // the increment that continue leads to.
      it.disable_recursion_pending();
      continue;
    }
    static const std::set<std::string> scripts{".ts", ".tsx", ".mts", ".cts", ".js", ".jsx", ".mjs", ".cjs"};
    if (!it->is_regular_file() || !scripts.contains(it->path().extension().string()) || isTestFile(it->path()))
      continue;
    // An unreadable source fails the whole scan, because skipping it could hide a call that has no
    // binding.
    std::string text = KYN_TRY(readText(it->path()));
    out.merge(literalNames(text));
  }
  if (ec) return Fail("walking " + root.string() + ": " + ec.message());
  return out;
}

// Names the program entry binds itself: `Bind("BridgeService.X"` in its C++ sources.
Result<std::set<std::string>> programEntryBindings(const fs::path& root) {
  // The word boundary leaves out longer names that end in Bind, and the \s* parts let the call be
  // broken over several lines. The captured group already includes the "BridgeService." prefix.
  static const std::regex bind(R"re(\bBind\s*\(\s*"(BridgeService\.[A-Za-z_][A-Za-z0-9_]*)")re");
  std::set<std::string> out;
  std::error_code ec;
  // Looks at the folder itself and not at its subfolders.
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.path().extension() != ".cpp" || entry.path().filename().string().ends_with("_test.cpp")) continue;
    std::string text = KYN_TRY(readText(entry.path()));
    for (std::sregex_iterator m(text.begin(), text.end(), bind), end; m != end; ++m) out.insert((*m)[1].str());
  }
  if (ec) return Fail("listing " + root.string() + ": " + ec.message());
  return out;
}

// --- The unbound list -----------------------------------------------------------------
// One name a line ("X" or "BridgeService.X"), each under a "# feature" comment line
// naming the work that will bind it; blank lines are ignored.

using UnboundList = std::map<std::string, std::string>;  // bound name -> feature

Result<UnboundList> parseUnboundList(std::string_view text) {
  // Used with regex_match, so the whole trimmed line must fit: an upper-case first letter, then
  // letters, digits or underscores, with the prefix optional.
  static const std::regex shape(R"((BridgeService\.)?[A-Z][A-Za-z0-9_]*)");
  UnboundList out;
  std::string feature;
  std::istringstream in{std::string(text)};
  std::string line;
  // Counts blank and comment lines too, so the number in a message matches the line an editor
  // shows.
  for (int number = 1; std::getline(in, line); ++number) {
    auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    // Trims both ends, including the carriage return that a file with CRLF line endings leaves on
    // each line.
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    std::string at = "line " + std::to_string(number) + ": ";
    if (line.front() == '#') {
      auto text = line.find_first_not_of("# \t");
      // A bare "#" clears the feature, so names below it are refused until another comment line
      // names one.
      feature = text == std::string::npos ? "" : line.substr(text);
      continue;
    }
    if (!std::regex_match(line, shape)) return Fail(at + "'" + line + "' is not a bound method name");
    if (feature.empty()) return Fail(at + line + " is not under a comment line naming its feature");
    // Both spellings are brought to the full form before the insert, so "X" and "BridgeService.X"
    // count as the same entry listed twice.
    std::string name = line.starts_with("BridgeService.") ? line : "BridgeService." + line;
    if (!out.emplace(name, feature).second) return Fail(at + line + " is listed twice");
  }
  return out;
}

// --- The comparison -------------------------------------------------------------------

struct NameReport {
  std::vector<std::string> unbound;             // called, not bound, not listed
  std::vector<std::string> listedButBound;      // stale: bound now
  std::vector<std::string> listedButNotCalled;  // stale: the page no longer calls it

  bool ok() const { return unbound.empty() && listedButBound.empty() && listedButNotCalled.empty(); }
  std::string text() const {
    std::string s;
    // An empty group adds neither title nor lines, so the report shows only what needs attention.
    auto section = [&](const char* title, const std::vector<std::string>& names) {
      if (names.empty()) return;
      s += title;
      for (const auto& n : names) s += "\n  " + n;
      s += "\n";
    };
    section("Called by the page but not bound (bind it, or list it under the feature that will):", unbound);
    section("Listed as unbound but bound now (remove it from the list):", listedButBound);
    section("Listed as unbound but no longer called by the page (remove it from the list):", listedButNotCalled);
    return s;
  }
};

NameReport compareNames(const std::set<std::string>& callable, const std::set<std::string>& bound,
                        const UnboundList& listed) {
  NameReport r;
  // Names that are bound but never called go unreported; only the page's side is required to be
  // covered.
  for (const auto& name : callable)
    if (!bound.contains(name) && !listed.contains(name)) r.unbound.push_back(name);
  for (const auto& [name, feature] : listed) {
    // The two tests are independent, so an entry that is both bound and no longer called appears
    // in both groups. Set and map iterate in order, which makes each group sorted.
    if (bound.contains(name)) r.listedButBound.push_back(name + " (" + feature + ")");
    if (!callable.contains(name)) r.listedButNotCalled.push_back(name + " (" + feature + ")");
  }
  return r;
}

// --- The check on this repository -----------------------------------------------------

class BoundNames : public testing::BridgeTest {};

TEST_F(BoundNames, EveryNameThePageCanCallIsBoundOrListedAsLaterWork) {
  auto client = readText(KYN_FRONTEND_CLIENT_TS);
  ASSERT_TRUE(client) << client.error().Message();
  auto callable = clientCallableNames(*client);
  ASSERT_TRUE(callable) << KYN_FRONTEND_CLIENT_TS << ": " << callable.error().Message();
  auto literals = literalNamesInTree(KYN_FRONTEND_SRC);
  ASSERT_TRUE(literals) << literals.error().Message();
  // Names called directly from other sources join those read from the client; those present in
  // both are kept once.
  callable->merge(*literals);

  startSucceeds();
  auto methods = BridgeServiceBindingsChecked(make());
  ASSERT_TRUE(methods) << methods.error().Message();
  std::set<std::string> bound;
  for (const auto& [name, fn] : *methods) bound.insert(name);
  auto entry = programEntryBindings(KYN_GUI_SRC);
  ASSERT_TRUE(entry) << entry.error().Message();
  // Added to the facade's names before the comparison; otherwise a name bound only by the program
  // entry would be reported as unbound.
  bound.merge(*entry);

  fs::path listPath = fs::path(KYN_APP_TESTDATA) / "unbound_names.txt";
  auto listText = readText(listPath);
  ASSERT_TRUE(listText) << listText.error().Message();
  auto listed = parseUnboundList(*listText);
  ASSERT_TRUE(listed) << listPath.string() << ": " << listed.error().Message();

  NameReport report = compareNames(*callable, bound, *listed);
  // The report's text is the failure message, so one run shows every name to fix and the kind of
  // change it needs.
  EXPECT_TRUE(report.ok()) << report.text();
}

// --- The check itself, on a small client.ts-like fixture ------------------------------

constexpr std::string_view kFixture = R"ts(
// Front-end name -> bound method.
const ORDERED_RENAMES: Record<string, string> = {
  sendChat: "SendChatWithReasoning",
  "setApprovalMode": 'SetApprovalModeForUI',
};
export const ORDERED_METHODS = [
  "createSession", "sendChat", /* "commentedOut", */
  "setApprovalMode",
] as const;
const PLAIN_RENAMES: Record<string, string> = { saveTextFile: "SaveTextFileDialog" };
export const PLAIN_METHODS = ["getStatus", 'saveTextFile',] as const;
const upper = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);
export const boundName = (method: string) =>
  `BridgeService.${ORDERED_RENAMES[method] ?? PLAIN_RENAMES[method] ?? upper(method)}`;
const slash = /["'`]\/\//g;  // a regular expression holding quotes
// "BridgeService.InAComment" is not a call.
client.loadBootstrap = () => call("BridgeService.LoadBootstrap");
)ts";

std::string fixtureWith(std::string_view from, std::string_view to) {
  std::string s(kFixture);
  auto at = s.find(from);
  // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal form.
  // A fixture that no longer holds the text is reported with that text and returned unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// What the fixture's lists give after the renames, five names, plus LoadBootstrap from its literal
// call.
const std::set<std::string> kFixtureBound{
    "BridgeService.CreateSession", "BridgeService.SendChatWithReasoning", "BridgeService.SetApprovalModeForUI",
    "BridgeService.GetStatus",     "BridgeService.SaveTextFileDialog",    "BridgeService.LoadBootstrap",
};

TEST(BoundNamesCheck, ReadsTheClientAndReportsWhatIsMissingOrStale) {
  struct Case {
    std::string name;
    std::string clientTs;
    std::set<std::string> bound;
    std::string list;
    std::vector<std::string> unbound;
    std::vector<std::string> listedButBound;
    std::vector<std::string> listedButNotCalled;
    std::string error;  // a prefix of the parse error, when the file cannot be read
  };
  // Each case changes one thing in the fixture, the bound set or the list, and members left out
  // stay empty. The expected names are in sorted order, since compareNames produces them that way
  // and the vectors are compared element by element.
  const std::vector<Case> cases{
      {.name = "all bound", .clientTs = std::string(kFixture), .bound = kFixtureBound},
      {.name = "a name added without a binding is reported",
       .clientTs = fixtureWith("\"getStatus\"", "\"getStatus\", \"dismissNotification\""),
       .bound = kFixtureBound,
       .unbound = {"BridgeService.DismissNotification"}},
      {.name = "a listed name is allowed",
       .clientTs = fixtureWith("\"getStatus\"", "\"getStatus\", \"dismissNotification\""),
       .bound = kFixtureBound,
       .list = "# automations and commands\nDismissNotification\n"},
      {.name = "renames are applied, the front-end name is not required",
       .clientTs = std::string(kFixture),
       .bound = {"BridgeService.CreateSession", "BridgeService.SendChat", "BridgeService.SetApprovalMode",
                 "BridgeService.GetStatus", "BridgeService.SaveTextFile", "BridgeService.LoadBootstrap"},
       .unbound = {"BridgeService.SaveTextFileDialog", "BridgeService.SendChatWithReasoning",
                   "BridgeService.SetApprovalModeForUI"}},
      {.name = "a literal call in the file counts; one in a comment does not",
       .clientTs = fixtureWith("\"BridgeService.LoadBootstrap\"", "'BridgeService.CheckForUpdatesManually'"),
       .bound = kFixtureBound,
       .unbound = {"BridgeService.CheckForUpdatesManually"}},
      {.name = "a listed name that is bound now is stale",
       .clientTs = std::string(kFixture),
       .bound = kFixtureBound,
       .list = "# system\nBridgeService.GetStatus\n",
       .listedButBound = {"BridgeService.GetStatus (system)"}},
      {.name = "a listed name the page no longer calls is stale",
       .clientTs = std::string(kFixture),
       .bound = kFixtureBound,
       .list = "# terminal\nCreateTerminalSession\n",
       .listedButNotCalled = {"BridgeService.CreateTerminalSession (terminal)"}},
      {.name = "reformatting changes nothing",
       .clientTs = fixtureWith("export const PLAIN_METHODS = [\"getStatus\", 'saveTextFile',] as const;",
                               "export const PLAIN_METHODS\n  = [\n    // status\n    'getStatus',\n"
                               "    \"saveTextFile\"\n  ]\n  as const"),
       .bound = kFixtureBound},
      {.name = "a missing array fails loudly",
       .clientTs = fixtureWith("export const PLAIN_METHODS =", "export const PLAIN_METHOD_NAMES ="),
       .error = "no declaration of PLAIN_METHODS"},
      {.name = "an array that is not all literals fails loudly",
       .clientTs = fixtureWith("\"getStatus\",", "...MORE, \"getStatus\","),
       .error = "PLAIN_METHODS holds something other than string literals"},
      {.name = "a rename map that cannot be read fails loudly",
       .clientTs = fixtureWith("{ saveTextFile: \"SaveTextFileDialog\" }", "{ ...RENAMES }"),
       .error = "PLAIN_RENAMES holds something other than key"},
      {.name = "a changed naming rule fails loudly",
       .clientTs = fixtureWith("ORDERED_RENAMES[method] ?? PLAIN_RENAMES[method]",
                               "PLAIN_RENAMES[method] ?? ORDERED_RENAMES[method]"),
       .error = "boundName no longer maps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto callable = clientCallableNames(c.clientTs);
    if (!c.error.empty()) {
      ASSERT_FALSE(callable);
      // Compares only the beginning, so the offending token or a later explanation in the message
      // can change without touching the cases.
      EXPECT_TRUE(callable.error().Message().starts_with(c.error)) << callable.error().Message();
      continue;
    }
    ASSERT_TRUE(callable) << callable.error().Message();
    auto listed = parseUnboundList(c.list);
    ASSERT_TRUE(listed) << listed.error().Message();
    NameReport r = compareNames(*callable, c.bound, *listed);
    EXPECT_EQ(r.unbound, c.unbound);
    EXPECT_EQ(r.listedButBound, c.listedButBound);
    EXPECT_EQ(r.listedButNotCalled, c.listedButNotCalled);
  }
}

TEST(BoundNamesCheck, TheListNamesEachEntryOnceUnderItsFeature) {
  struct Case {
    std::string list;
    std::string error;  // empty: accepted
  };
  for (const auto& c : std::vector<Case>{
           {"# terminal\nCreateTerminalSession\n\n# updates\nBridgeService.InstallUpdate\n", ""},
           {"CreateTerminalSession\n", "line 1: CreateTerminalSession is not under a comment line"},
           {"# terminal\nCreateTerminalSession\n# again\nCreateTerminalSession\n",
            "line 4: CreateTerminalSession is listed twice"},
           {"# terminal\ncreate terminal\n", "line 2: 'create terminal' is not a bound method name"},
       }) {
    SCOPED_TRACE(c.list);
    auto r = parseUnboundList(c.list);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
    }
  }
}

TEST(BoundNamesCheck, LiteralNamesAreFoundInTheTreeOutsideTests) {
  kyn::testing::TempDir tmp;
  const fs::path root = tmp.path();
  auto write = [&](const fs::path& rel, std::string_view text) {
    fs::create_directories((root / rel).parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the tree is walked.
    std::ofstream(root / rel) << text;
  };
  // The apostrophe in Don't opens a quote that the next call's own quote then closes. FromJsx is
  // still found, because the pattern runs over the copied text and does not depend on the quote
  // state.
  write("pages/a.tsx",
        "call(\"BridgeService.FromPage\"); // \"BridgeService.Commented\"\n"
        "/* call('BridgeService.BlockComment')\n */ <p>Don't</p>{call('BridgeService.FromJsx')}\n");
  write("deep/er/b.ts", "const n = `kyn/internal/app.BridgeService.Qualified`;\n");
  write("pages/a.test.tsx", "call(\"BridgeService.FromTest\");\n");
  write("__tests__/c.ts", "call(\"BridgeService.FromTestFolder\");\n");
  write("styles.css", "/* \"BridgeService.NotAScript\" */\n");
  // A script by its extension, so only the skipped folder keeps its name out of the result.
  write("node_modules/x/index.js", "call(\"BridgeService.FromDependency\");\n");
  auto names = literalNamesInTree(root);
  ASSERT_TRUE(names) << names.error().Message();
  // Exact equality checks both directions: the three page calls are found, and names from
  // comments, tests, styles and dependencies are absent.
  EXPECT_EQ(*names,
            (std::set<std::string>{"BridgeService.FromJsx", "BridgeService.FromPage", "BridgeService.Qualified"}));
}

}  // namespace
}  // namespace kyn::app
