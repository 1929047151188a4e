/*
 * Tests the global search from the bottom up: the case-folding matcher, the snippet cutter, the
 * session and message search, and the walk through workspace files. The matcher is held against
 * foldedReference, a slow search over lower-cased text, at every scan width the processor runs.
 * Session and message tests reach SearchService through callbacks that read fakeCore's maps, while
 * file tests write a real folder tree and call searchWorkspaceFiles directly. Expected lists are
 * compared in order, so the walk order and the workspace order are part of what is pinned. The
 * limit tests sit right at a bound and check the truncated flag together with the hits.
 */
#include "app/search/global_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/core/test_support.h"
#include "app/search/text_fold.h"
#include "base/utf8.h"

namespace kyn::app {
namespace {

namespace fs = std::filesystem;

// kyn-core's sessions and messages for one search, per workspace.
struct fakeCore {
  // Keyed by workspace path. A workspace without an entry makes listSessions fail, which differs
  // from one that has an empty list.
  std::map<std::string, std::vector<SearchSession>> sessions;
  // Keyed by session id alone, as is `memory`: storedMessages ignores its workspace argument, so a
  // test must not reuse an id across workspaces.
  std::map<std::string, std::vector<SearchMessage>> stored;
  std::map<std::string, std::vector<SearchMessage>> memory;
  std::vector<std::string> runtime;
  std::string active;
  // Calls of storedMessages, failed ones included, so that a test can prove the store was left
  // alone.
  int loads = 0;

  // The callbacks hold `this`, so the fakeCore must stay in place and outlive the service built
  // from them. They read the members when called, so data added after deps() is still seen.
  SearchDeps deps() {
    return {.activeWorkspace = [this] { return active; },
            .runtimeWorkspaces = [this] { return runtime; },
            .listSessions = [this](const std::string& ws) -> Result<std::vector<SearchSession>> {
              if (!sessions.contains(ws)) return Fail("unknown workspace");
              return sessions[ws];
            },
            .memoryMessages = [this](const std::string& id) -> std::optional<std::vector<SearchMessage>> {
              // No entry stands for a session that is not loaded; an entry with an empty list
              // would come back as a present but empty copy.
              if (!memory.contains(id)) return std::nullopt;
              return memory[id];
            },
            .storedMessages = [this](const std::string&, const std::string& id) -> Result<std::vector<SearchMessage>> {
              ++loads;
              // Tests that store no messages still expect a successful result, so a failure here
              // must not fail the whole search.
              if (!stored.contains(id)) return Fail("no messages");
              return stored[id];
            }};
  }
};

// Flattens the hits to "kind:title" in result order, so one comparison checks kind, title, order
// and count.
std::vector<std::string> kinds(const GlobalSearchResult& r) {
  std::vector<std::string> out;
  for (const auto& h : r.hits) out.push_back(h.kind + ":" + h.title);
  return out;
}

// Where lower-casing the whole text and searching it finds `q`, as a byte offset in `text`.
size_t foldedReference(const std::string& text, const std::string& q) {
  std::string lowered = lowerText(text);
  size_t want = lowered.find(q);
  // Folding can change byte lengths but maps one character to one, so the position is carried over
  // as a character count. For "x\xc4\xb0\xc4\xb0 needle" the lowered text is "xii needle" with the
  // match at byte 4; four characters of the original take 1+2+2+1 bytes, which gives 6.
  return want == std::string::npos ? std::string::npos : byteOffsetOfChar(text, charCountOfPrefix(lowered, want));
}

TEST(TextFoldTest, LowerCasesBeyondAscii) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ABC", "abc"},
      {"ÄRGER", "ärger"},
      {"ΣΟΦΊΑ", "σοφία"},
      {"ПРИВЕТ", "привет"},
      {"中文 Mixed", "中文 mixed"},
      {"\xff\xfe"
       "A",
       "\xff\xfe"
       "a"},  // invalid bytes stay as they are
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lowerText(in), want) << in;
}

// The in-place matcher must find what lower-casing the whole text and searching it finds.
TEST(TextFoldTest, FindFoldedAgreesWithLowerCasingTheWholeText) {
  const std::vector<std::string> texts = {
      "",
      "Needle",
      "a needle in NEEDLE",
      "nEEdle",
      "nee dle needl",
      "\xc4\xb0stanbul Istanbul",  // U+0130 lower-cases to ASCII i
      "\xe2\x84\xaa"
      "elvin kelvin",        // U+212A (Kelvin sign) lower-cases to ASCII k
      "\xff\xfeNEEDLE\xc3",  // invalid bytes before and after
      "ÄRGER ärger Ärger",
      "中文 Mixed 中文 MIXED",
      "ΣΟΦΊΑ σοφία",
      "x\xc4\xb0\xc4\xb0 needle",  // byte lengths change before the match
      "Ｎｅｅｄｌｅ full width, then needle",
  };
  // The empty query must be found at 0 in every text, the empty one too. "needle\xc3" ends in an
  // incomplete character and, not being ASCII, takes the path that lower-cases the whole text.
  const std::vector<std::string> queries = {"needle", "n",          "e",     "istanbul",   "i", "kelvin",       "k",
                                            "ärger",  "中文 mixed", "σοφία", "needle\xc3", "x", "ｎｅｅｄｌｅ", "",
                                            " "};
  for (const auto& text : texts) {
    for (const auto& q : queries) {
      SCOPED_TRACE(::testing::Message() << "text " << ::testing::PrintToString(text) << " query " << q);
      EXPECT_EQ(findFolded(text, q), foldedReference(text, q));
    }
  }
}

// Widest is resolved to one of the other three at run time; listing it as well covers that choice.
const std::vector<std::pair<ScanWidth, const char*>> kWidths = {
    {ScanWidth::Bytes, "bytes"}, {ScanWidth::Sse2, "sse2"}, {ScanWidth::Avx2, "avx2"}, {ScanWidth::Widest, "widest"}};

// Long texts go through the matcher's wide paths, 16 or 32 starts at a time: matches on either side
// of a block's edge, at the very end, in either case, next to bytes that differ from a letter only
// in 0x20, and behind an ASCII-folding character near or far from the match. Every width the
// processor runs must agree with lower-casing the whole text.
TEST(TextFoldTest, FindFoldedAgreesOnLongTextsAndAtBlockEdges) {
  // '@' and '`', like '[' and '{', are 0x20 apart without being letters. A block test that sets
  // that bit in every byte takes one for the other, so the whole comparison has to reject such
  // candidates.
  const std::string filler = "Line 12 Lorem IPSUM dolor sit amet @[`{ ";
  std::vector<std::string> texts;
  // The lengths straddle the 16- and 32-byte blocks and their multiples, which leaves tails from
  // none to almost a full block for the byte-by-byte loop.
  for (size_t len : {15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 65u, 96u, 100u, 257u}) {
    std::string base;
    while (base.size() < len) base += filler;
    base.resize(len);
    texts.push_back(base);
    for (const char* needle : {"NeedLe", "needle", "@[", "`{", "i", "k", "q@"}) {
      // The last position leaves one byte after the needle; a match that ends exactly with the
      // text comes from the "NEEDLE" appended below.
      for (size_t at : {size_t{0}, len / 2, len > 0 ? len - 1 : 0}) {
        std::string t = base;
        t.insert(std::min(at, t.size()), needle);
        texts.push_back(t);
      }
    }
    texts.push_back(base + "NEEDLE");
    texts.push_back("\xc4\xb0" + base + "needle");  // İ far before the match
    // "index" can be found here only through the folding character, so the match starts on a
    // two-byte character that the ASCII pass cannot see.
    texts.push_back(base +
                    "\xc4\xb0"
                    "ndex needle");  // İ just before it
    // The query "needle" must not be moved by the sign behind it, while for "k" the sign is itself
    // the first match, since the filler holds no k.
    texts.push_back(base + "needle" +
                    "\xe2\x84\xaa"
                    "ind");  // K after it
    texts.push_back(base +
                    "\xe2\x84\xaa"
                    "ey");  // K as the only k
  }
  const std::vector<std::string> queries = {"needle", "@[",          "`{",     "ne", "e", "q@", "index",
                                            "key",    "lorem ipsum", "amet @", "i",  "k", "[`"};
  for (const auto& [width, name] : kWidths) {
    // Running AVX2 code on a processor without it would fault, so such a width is skipped. Bytes
    // and Widest run everywhere, so the loop never ends up testing nothing.
    if (!scanWidthRuns(width)) continue;
    for (const auto& text : texts) {
      for (const auto& q : queries)
        EXPECT_EQ(findFolded(text, q, width), foldedReference(text, q)) << name << ": " << text << " / " << q;
    }
  }
}

// A file's contents: a zero byte anywhere, before, inside or after the match, in any block or
// the tail, makes it binary; else the match is findFolded's, whatever the lead bytes of the
// characters that lower-case to i and k (or only look like them) stop the pass at.
TEST(TextFoldTest, ContentMatchTellsBinaryFilesAndAgreesWithFindFolded) {
  const std::string filler = "Line 12 Lorem IPSUM dolor sit amet, ";
  std::vector<std::string> texts;
  for (size_t len : {1u, 16u, 31u, 32u, 33u, 64u, 200u}) {
    std::string base;
    while (base.size() < len) base += filler;
    base.resize(len);
    for (size_t at : {size_t{0}, len / 2, len}) {
      // Strings with a zero byte need an explicit length, or they would end at it. "\xc4\x84" and
      // the curly quotes share their lead byte with U+0130 and U+212A but do not fold to i or k:
      // they stop the pass, and the fallback must still find the right match.
      for (const std::string& insert : std::vector<std::string>{"Needle", std::string("\0", 1),
                                                                std::string("need\0le", 7), "\xc4\xb0ndex", "\xc4\x84",
                                                                "\xe2\x84\xaa"
                                                                "ey",
                                                                "\xe2\x80\x9c"
                                                                "key"
                                                                "\xe2\x80\x9d",
                                                                "中文 kEy"}) {
        std::string t = base;
        t.insert(at, insert);
        texts.push_back(t);
        // The variants put an in-place match after the insert, then one before it, then a zero
        // byte at the very end, where a pass that returns at its first match would miss it.
        texts.push_back(t + "NEEDLE index key");
        texts.push_back("needle " + t);
        texts.push_back(t + std::string("\0", 1));
      }
    }
  }
  // One-byte, empty and non-ASCII queries, and "needle index" on texts shorter than its 12 bytes,
  // bypass the combined pass and go through a separate zero-byte check followed by findFolded.
  const std::vector<std::string> queries = {"needle", "index", "key",      "ey", "ne",
                                            "e",      "k",     "中文 key", "",   "needle index"};
  for (const auto& [width, name] : kWidths) {
    if (!scanWidthRuns(width)) continue;
    for (const auto& text : texts) {
      const bool binary = text.find('\0') != std::string::npos;
      for (const auto& q : queries) {
        SCOPED_TRACE(::testing::Message() << name << ": " << ::testing::PrintToString(text) << " / " << q);
        ContentMatch got = findFoldedInContent(text, q, width);
        EXPECT_EQ(got.binary, binary);
        // For binary content just the flag is set, so `at` carries no position worth comparing.
        if (!binary) {
          EXPECT_EQ(got.at, foldedReference(text, q));
        }
      }
    }
  }
}

TEST(SnippetTest, CutsWholeCharactersAroundTheMatch) {
  // 60 and 100 characters exceed the window of 40 and 80, so the snippet is cut on both sides.
  std::string before, after;
  for (int i = 0; i < 60; ++i) before += "前";
  for (int i = 0; i < 100; ++i) after += "后";
  std::string text = before + "目标" + after;
  // The position is in bytes (60 * 3 = 180), the query length in characters.
  std::string s = snippetAround(text, before.size(), 2);
  // 40 characters before, the match, 80 after: 122 characters, all whole.
  EXPECT_TRUE(utf8::IsValid(s));
  EXPECT_EQ(utf8::CountRunes(s), 122u);
  EXPECT_EQ(s.rfind("前前前", 0), 0u);
  // Each character here takes three bytes in UTF-8, so the match starts at byte 120 and is six
  // bytes long.
  EXPECT_EQ(s.substr(40 * 3, 6), "目标");
}

// The window is found from the match backwards; it must hold the same characters as counting
// from the start would, whatever the widths and stray bytes before the match.
TEST(SnippetTest, FortyCharactersBeforeTheMatchWhateverTheirWidth) {
  struct Case {
    std::string name;
    std::vector<std::string> units;  // one character each
  };
  // In the mixed case a stray \x80 follows a complete emoji and must count as a character of its
  // own. \xe6 announces a three-byte character that never comes; as unit 299 % 6 = 5 it also
  // stands right before the match.
  for (const auto& c : std::vector<Case>{{"two bytes", {"é"}},
                                         {"four bytes", {"😀"}},
                                         {"stray continuation bytes", {"\x80"}},
                                         {"mixed", {"a", "汉", "😀", "\x80", "é", "\xe6"}}}) {
    SCOPED_TRACE(c.name);
    std::string before, after, want;
    for (int i = 0; i < 300; ++i) {
      before += c.units[i % c.units.size()];
      // Of the 300 characters before the match, 260 to 299 are the 40 that belong in the window.
      if (i >= 260) want += c.units[i % c.units.size()];
    }
    want += "needle";
    for (int i = 0; i < 100; ++i) {
      after += c.units[i % c.units.size()];
      if (i < 80) want += c.units[i % c.units.size()];
    }
    EXPECT_EQ(snippetAround(before + "needle" + after, before.size(), 6), want);
  }
}

TEST(SnippetTest, TrimsJoinsLinesAndCapsAt160) {
  // The window reaches the blanks at both ends, which are trimmed, and the line feed becomes a
  // blank.
  EXPECT_EQ(snippetAround("  line one\nline two  ", 2, 4), "line one line two");
  std::string longText(400, 'a');
  std::string s = snippetAround(longText, 100, 100);
  // The window would be 40 + 100 + 80 = 220 characters. It is cut to 160, and the ellipsis comes
  // on top of those.
  EXPECT_EQ(s, std::string(160, 'a') + "…");
  EXPECT_EQ(snippetAround("", 0, 0), "");
}

TEST(GlobalSearchTest, TrimmedQueryMatchesTitlesIgnoringCaseAndKeepsItsCapitals) {
  fakeCore core;
  core.active = "/ws";
  // s2 has a blank title, so it can match by its preview alone and is listed under the placeholder
  // title; s3 matches in neither field.
  core.sessions["/ws"] = {{"s1", "release notes", "draft"}, {"s2", "   ", "the Release plan"}, {"s3", "other", "x"}};
  SearchService svc(core.deps());
  auto r = svc.GlobalSearch("  RELEASE ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->query, "RELEASE");
  EXPECT_EQ(kinds(*r), (std::vector<std::string>{"session:release notes", "session:未命名会话"}));
  EXPECT_EQ(r->hits[1].snippet, "the Release plan");
  EXPECT_EQ(r->hits[1].id, "session:s2");
  EXPECT_FALSE(r->truncated);
}

TEST(GlobalSearchTest, BlankQueryAnswersAtOnce) {
  fakeCore core;
  SearchService svc(core.deps());
  auto r = svc.GlobalSearch("   ");
  ASSERT_TRUE(r);
  // Comparing as JSON also pins the field names and that empty hits are written as an empty array,
  // not left out.
  EXPECT_EQ(Json(*r), (Json{{"query", ""}, {"hits", Json::array()}, {"truncated", false}}));
  EXPECT_EQ(core.loads, 0);
}

TEST(GlobalSearchTest, MessagesAreSearchedInContentItemsAndReasoning) {
  fakeCore core;
  core.active = "/ws";
  core.sessions["/ws"] = {{"s1", "t", ""}};
  // The text arrives already joined by a line feed, which the snippet shows as a blank.
  core.stored["s1"] = {{"m1", "user", "nothing here"}, {"m2", "assistant", "plan\nthe hidden Needle in reasoning"}};
  SearchService svc(core.deps());
  auto r = svc.GlobalSearch("needle");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->hits.size(), 1u);
  EXPECT_EQ(r->hits[0].id, "message:s1:m2");
  EXPECT_EQ(r->hits[0].detail, "assistant");
  EXPECT_EQ(r->hits[0].snippet, "plan the hidden Needle in reasoning");
}

TEST(GlobalSearchTest, InMemoryMessagesWinOverStoredOnes) {
  fakeCore core;
  core.active = "/ws";
  core.sessions["/ws"] = {{"s1", "t", ""}};
  // Both copies contain the word, so reading the wrong one, or merging them, would show up as
  // another id or a second hit.
  core.memory["s1"] = {{"m1", "user", "fresh word"}};
  core.stored["s1"] = {{"m9", "user", "stale word"}};
  SearchService svc(core.deps());
  auto r = svc.GlobalSearch("word");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->hits.size(), 1u);
  EXPECT_EQ(r->hits[0].messageId, "m1");
  EXPECT_EQ(core.loads, 0);
}

TEST(GlobalSearchTest, SessionAndMessageLimits) {
  struct Case {
    std::string name;
    int sessions;
    int matchingMessages;  // in the first session
    size_t wantHits;
    bool wantTruncated;
  };
  // In the second case the 41st session is never looked at. In the third the sessions already fill
  // all 40 places, so one more match is enough to set the flag. In the last the title "topic 0"
  // matches too, so there are 46 matches for 40 places.
  const std::vector<Case> cases = {
      {"40 matching sessions", 40, 0, 40, false},
      {"41 sessions stop before the 41st", 41, 0, 40, true},
      {"one matching message more than 40 hits", 40, 1, 40, true},
      {"40 message hits stop the search", 1, 45, 40, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeCore core;
    core.active = "/ws";
    for (int i = 0; i < c.sessions; ++i)
      core.sessions["/ws"].push_back({"s" + std::to_string(i), "topic " + std::to_string(i), ""});
    for (int i = 0; i < c.matchingMessages; ++i)
      core.stored["s0"].push_back({"m" + std::to_string(i), "user", "topic"});
    SearchService svc(core.deps());
    auto r = svc.GlobalSearch("topic");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hits.size(), c.wantHits);
    EXPECT_EQ(r->truncated, c.wantTruncated);
  }
}

TEST(GlobalSearchTest, At400MessagesTheFilesAreNotSearched) {
  fakeCore core;
  core.active = "/ws";
  core.sessions["/ws"] = {{"s1", "a", ""}, {"s2", "b", ""}};
  // These spend the whole kSearchMaxMessages budget without a match. The budget is shared by the
  // sessions, so the needle in s2, message 401, is not reached.
  for (int i = 0; i < 400; ++i) core.stored["s1"].push_back({"m" + std::to_string(i), "user", "nothing"});
  core.stored["s2"] = {{"late", "user", "needle"}};
  SearchService svc(core.deps());
  auto r = svc.GlobalSearch("needle");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->hits.empty());
  EXPECT_TRUE(r->truncated);
}

TEST(GlobalSearchTest, WorkspacesComeFromTheActiveOneThenKynCoreWithoutRepeats) {
  fakeCore core;
  // The active path must be trimmed before it is looked up and compared: " /a " has no sessions
  // here, and the "/a" from the runtime list has to count as a repeat. The empty entry and the
  // second "/b" drop out as well.
  core.active = " /a ";
  core.runtime = {"/b", "/a", "", "/c", "/b"};
  for (const char* ws : {"/a", "/b", "/c"}) core.sessions[ws] = {{std::string("s") + ws, std::string("hit") + ws, ""}};
  SearchService svc(core.deps());
  auto r = svc.GlobalSearch("hit");
  ASSERT_TRUE(r);
  EXPECT_EQ(kinds(*r), (std::vector<std::string>{"session:hit/a", "session:hit/b", "session:hit/c"}));
}

// Provides a workspace folder `proj` below root_, so that a sibling folder of it lies outside the
// workspace.
class FileSearchTest : public testing::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    ws = (root_ / "proj").string();
    fs::create_directories(ws);
  }
  // Callers pass paths in folders that do not exist yet, so this relies on writeFile creating
  // them.
  void put(const std::string& rel, const std::string& body) { writeFile(ws + "/" + rel, body); }
  // A path match has the bare relative path as its detail, a content match has a prefix before it,
  // so the list shows order and kind of match at once.
  std::vector<std::string> details(const FileSearchOutcome& o) {
    std::vector<std::string> out;
    for (const auto& h : o.hits) out.push_back(h.detail);
    return out;
  }
  std::string ws;
};

TEST_F(FileSearchTest, PathMatchesComeWithoutSnippetAndContentMatchesWithOne) {
  // Matches by path and by content, yet gives one hit: the path match wins and carries no snippet.
  put("docs/needle.md", "needle inside too");
  put("src/main.cpp", "int main() { // Needle here }");
  put("node_modules/pkg/needle.js", "needle");
  put(".git/needle", "needle");
  // Skipped names are compared whole and apply to folders, so this file is searched although
  // "build" is on the list.
  put("build.txt", "needle");
  // 204800 bytes of filler exceed kSearchMaxContentBytes (131072), so the needle at the end must
  // stay unfound.
  put("big.txt", std::string(200 * 1024, 'a') + "needle");
  put("empty.txt", "");
  put("binary.bin", std::string("needle\0x", 8));
  auto o = searchWorkspaceFiles(ws, "needle");
  EXPECT_EQ(details(o),
            (std::vector<std::string>{"内容匹配 · build.txt", "docs/needle.md", "内容匹配 · src/main.cpp"}));
  ASSERT_EQ(o.hits.size(), 3u);
  EXPECT_EQ(o.hits[1].snippet, "");
  EXPECT_EQ(o.hits[1].id, "file:docs/needle.md");
  EXPECT_EQ(o.hits[1].title, "needle.md");
  EXPECT_EQ(o.hits[2].snippet, "int main() { // Needle here }");
  EXPECT_FALSE(o.truncated);
}

TEST_F(FileSearchTest, WalkStopsAtThe4001stFile) {
  // Numbers of equal width sort by value, and "f" sorts before "z-needle.txt", which makes the
  // needle file number 4001. The files are empty, so the content limit plays no part.
  for (int i = 0; i < 4000; ++i) put("f/" + std::to_string(10000 + i), "");
  put("z-needle.txt", "");
  auto o = searchWorkspaceFiles(ws, "needle");
  EXPECT_TRUE(o.hits.empty());
  EXPECT_TRUE(o.truncated);
  // With one file fewer the needle is the 4000th and still within the limit, so nothing is cut
  // off.
  fs::remove(ws + "/f/10000");
  o = searchWorkspaceFiles(ws, "needle");
  EXPECT_EQ(details(o), std::vector<std::string>{"z-needle.txt"});
  EXPECT_FALSE(o.truncated);
}

TEST_F(FileSearchTest, ReadsAtMost80Contents) {
  // The names run from c100 to c180; the 80th is c179, and c180 is the one left unread.
  for (int i = 0; i < 81; ++i) put("c" + std::to_string(100 + i) + ".txt", "the needle");
  auto o = searchWorkspaceFiles(ws, "needle");
  EXPECT_EQ(o.hits.size(), 80u);
  EXPECT_EQ(o.hits.back().path, "c179.txt");
  EXPECT_TRUE(o.truncated);
}

// Files are read while the walk goes on; the hits still come in walk order, and binary files and
// path matches still leave the content limit to the text files after them.
TEST_F(FileSearchTest, ContentLimitAndOrderHoldAcrossFoldersWithBinaryFiles) {
  std::vector<std::string> want;
  size_t read = 0;
  bool leftUnread = false;
  for (int i = 0; i < 120; ++i) {
    std::string name = std::to_string(100 + i);
    // Names in walk order: folders d10 to d27, files by number.
    std::string rel = "d" + std::to_string(10 + i / 7) + "/" + name + (i % 11 == 5 ? "-needle" : "") + ".txt";
    // The remainders overlap on purpose-free terms: a file can be both a path match and binary, as
    // at i = 27, and then the path match decides.
    bool pathHit = i % 11 == 5, binary = i % 5 == 2, holds = i % 3 != 0;
    std::string body = binary ? std::string("needle\0bin", 10) : holds ? "a Needle " + name : "plain ";
    // The padding grows to 119 * 300 = 35700 bytes, well below kSearchMaxContentBytes, so no file
    // drops out for its size.
    put(rel, body + std::string(i * 300, 'x'));
    if (pathHit) {
      want.push_back(rel);
    } else if (!binary && read == 80) {
      // A path match or a binary file does not use up one of the 80 reads, so the count advances
      // for text files alone, whether they hold the needle or not.
      leftUnread = true;
    } else if (!binary) {
      ++read;
      if (holds) want.push_back("内容匹配 · " + rel);
    }
  }
  // Makes sure the data really exceeds the limit: of 120 files 11 match by path and 22 others are
  // binary, which leaves 87 for 80 reads.
  ASSERT_TRUE(leftUnread);
  // Neither order nor selection may depend on which read finishes first; repeating the search
  // gives the timing a chance to vary.
  for (int round = 0; round < 5; ++round) {
    auto o = searchWorkspaceFiles(ws, "needle");
    ASSERT_EQ(details(o), want);
    EXPECT_TRUE(o.truncated);
    // The first hit is file 101. Of the 80 characters after the match, " 101" takes four and the
    // padding the other 76.
    EXPECT_EQ(o.hits[0].snippet, "a Needle 101" + std::string(76, 'x'));
  }
}

// Truncated only when a file that would have been read was left unread.
TEST_F(FileSearchTest, ContentLimitSetsTruncatedOnlyWhenAFileIsLeftUnread) {
  struct Case {
    std::string name, lastBody;
    bool wantTruncated;
  };
  for (const auto& c : std::vector<Case>{{"81st holds text", "no match", true},
                                         {"81st is empty", "", false},
                                         {"81st is too big", std::string(200 * 1024, 'a'), false}}) {
    SCOPED_TRACE(c.name);
    // Files left from the previous case would shift the count, so each case starts from nothing.
    fs::remove_all(ws);
    // These use up all 80 content reads. z.txt sorts after them, and an empty or oversized file
    // needs no read, so leaving it out does not count as truncation.
    for (int i = 0; i < 80; ++i) put("c" + std::to_string(100 + i) + ".txt", "plain");
    put("z.txt", c.lastBody);
    auto o = searchWorkspaceFiles(ws, "needle");
    EXPECT_TRUE(o.hits.empty());
    EXPECT_EQ(o.truncated, c.wantTruncated);
  }
}

TEST_F(FileSearchTest, LinksNeverLeadOutsideTheWorkspace) {
  writeFile((root_ / "outside" / "secret.txt").string(), "needle");
  // No link name contains the needle, so a hit could come only from content read through the link.
  fs::create_symlink(root_ / "outside" / "secret.txt", ws + "/to-secret.txt");
  fs::create_directory_symlink(root_ / "outside", ws + "/to-outside");
  // Following this link would find inner.txt again under another path, and could go round without
  // end.
  fs::create_directory_symlink(ws, ws + "/loop");
  put("inner.txt", "needle");
  // The target lies inside the workspace, so the file is read and reported a second time under the
  // link's own path.
  fs::create_symlink(ws + "/inner.txt", ws + "/to-inner.txt");
  auto o = searchWorkspaceFiles(ws, "needle");
  EXPECT_EQ(details(o), (std::vector<std::string>{"内容匹配 · inner.txt", "内容匹配 · to-inner.txt"}));
}

TEST_F(FileSearchTest, SkippedFolderAsWorkspaceGivesNoHits) {
  // The skip list also applies to the workspace folder itself; otherwise needle.txt would match by
  // its path.
  std::string build = (root_ / "build").string();
  writeFile(build + "/needle.txt", "needle");
  EXPECT_TRUE(searchWorkspaceFiles(build, "needle").hits.empty());
  EXPECT_TRUE(searchWorkspaceFiles("", "needle").hits.empty());
}

TEST_F(FileSearchTest, ChineseContentSnippetStartsFortyCharactersBefore) {
  std::string text;
  // Ten more characters than the window takes, so the snippet has to start in the middle of the
  // run, on a character boundary.
  for (int i = 0; i < 50; ++i) text += "汉";
  text += "关键词";
  for (int i = 0; i < 100; ++i) text += "字";
  put("notes.md", text);
  auto o = searchWorkspaceFiles(ws, "关键词");
  ASSERT_EQ(o.hits.size(), 1u);
  const std::string& s = o.hits[0].snippet;
  EXPECT_TRUE(utf8::IsValid(s));
  EXPECT_EQ(utf8::CountRunes(s), 40u + 3 + 80);
  // The 40 characters before the match take three bytes each, and the query is nine bytes long.
  EXPECT_EQ(s.substr(40 * 3, 9), "关键词");
}

}  // namespace
}  // namespace kyn::app
