/*
 * Derives a session title from the user's request with fixed word tables. The request is flattened
 * to one line, its first clause loses polite openings and fillers and has phrases rewritten, then
 * a detected action word is put in front and the result is cut to 64 characters. The tables are
 * walked in order, so the order of their rows is part of the behaviour. The remaining functions
 * pick preview text, clean string lists and copy sessions, filling blank message fields in the
 * copies.
 */
#include "app/conversation/session_title.h"

#include <array>
#include <utility>

#include "app/conversation/status_text.h"
#include "app/core/path_text.h"
#include "base/utf8.h"

namespace kyn::app::conv {
namespace {

constexpr std::string_view kPlaceholderTitle = "新对话";

// Each opening gets one turn, from left to right, so a longer one must stand ahead of a shorter
// one it begins with. With 先 ahead of 先帮我, the text 先帮我修复 would keep 帮我, whose turn has passed by
// then.
constexpr std::array<std::string_view, 17> kPoliteOpenings = {
    "请帮我",   "请你",     "麻烦你",   "麻烦",       "帮我",   "帮忙", "你先", "你再", "你",
    "我想让你", "我想请你", "可以帮我", "能不能帮我", "先帮我", "先",   "把",   "将"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kRewrites = {{
    {"分析一下", "分析"},
    {"测试一下", "测试"},
    {"优化一下", "优化"},
    {"修一下", "修复"},
    {"修一修", "修复"},
    {"改一下", "调整"},
    {"看一下", "查看"},
    {"看一眼", "查看"},
    {"创建一个单独的文件夹", "创建文件夹"},
    {"创建一个文件夹", "创建文件夹"},
    {"新建一个文件夹", "创建文件夹"},
    {"根目录下", "根目录"},
    {"在根目录", "根目录"},
    {"软件使用上有哪些问题", "软件问题"},
    {"使用上有哪些问题", "问题"},
    {"有哪些问题", "问题"},
    {"输出报告", "写报告"},
    {"分析报告", "报告"},
    {"菜单里面", "菜单"},
    {"设置的菜单", "设置菜单"},
    {"工作区里面", "工作区"},
    {"当前目录的情况", "当前目录"},
}};

constexpr std::array<std::string_view, 28> kFillers = {
    "一下",   "现在",   "当前", "这个",   "那个",     "里面", "里边", "一下子", "帮忙",     "给我",
    "帮我",   "还会",   "应该", "正常",   "怎么",     "有个", "有些", "看着",   "不太合理", "比例不太合理",
    "的问题", "问题是", "是否", "是不是", "一下看看", "比例", "的",   "了"};

// Rows rank by their place here and not by where the word stands in the text: a request holding
// both 分析 and 修复 yields 修复.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kActions = {{
    {"修复", "修复"}, {"修一下", "修复"}, {"修一修", "修复"}, {"修", "修复"},   {"排查", "排查"}, {"分析", "分析"},
    {"测试", "测试"}, {"优化", "优化"},   {"重构", "重构"},   {"整理", "整理"}, {"创建", "创建"}, {"新建", "创建"},
    {"编写", "编写"}, {"实现", "实现"},   {"设计", "设计"},   {"提炼", "提炼"}, {"同步", "同步"}, {"调整", "调整"},
    {"恢复", "恢复"}, {"删除", "删除"},   {"命名", "命名"},   {"总结", "总结"}, {"记录", "记录"}, {"查看", "查看"},
}};

constexpr std::array<std::string_view, 20> kActionPrefixes = {"修复", "排查", "分析", "测试", "优化", "重构", "整理",
                                                              "创建", "编写", "实现", "设计", "提炼", "同步", "调整",
                                                              "恢复", "删除", "命名", "总结", "记录", "查看"};

constexpr std::array<std::string_view, 13> kSeparators = {"，", ",", "。",   "；",   ";",    "！",  "!",
                                                          "？", "?", "然后", "并且", "同时", "顺便"};

constexpr std::array<std::string_view, 12> kEdgeStrip = {" ",  "，", ",", "。", "；", ";",
                                                         "：", ":",  "!", "！", "?",  "？"};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Scripts written without spaces between words: Han, kana, CJK punctuation and full-width forms.
bool unspacedScript(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Splits on white space and joins the words with single spaces. `closeUp` leaves out the
// space between two words of such scripts (the gaps that removed filler words leave in
// Chinese), so English keeps its words.
std::string joinFields(std::string_view s, bool closeUp) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i == start) continue;
    std::string_view word = s.substr(start, i - start);
    // Both neighbours must be in such a script: "修复 登录" closes up to "修复登录", while "fix 登录" keeps
    // its space.
    bool closed = closeUp && unspacedScript(utf8::LastRune(out)) && unspacedScript(utf8::FirstRune(word));
    if (!out.empty() && !closed) out += ' ';
    out.append(word);
  }
  return out;
}

// Searches the original text only, so a match formed where two remaining pieces meet stays:
// removing "ab" from "aabb" leaves "ab". The word must not be empty, or the search would never
// advance.
void removeAll(std::string& s, std::string_view word) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(word, pos)) != std::string::npos; pos = hit + word.size()) {
    out.append(s, pos, hit - pos);
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

std::string stripEdges(std::string s) {
  // Goes round until a whole pass cuts nothing, since one cut can bare a mark whose turn is over.
  // In "x 。" the full stop goes in the first pass and the space before it in the second.
  bool changed = true;
  while (changed && !s.empty()) {
    changed = false;
    for (auto cut : kEdgeStrip) {
      if (s.starts_with(cut)) {
        s.erase(0, cut.size());
        changed = true;
      }
      if (s.ends_with(cut)) {
        s.erase(s.size() - cut.size());
        changed = true;
      }
    }
  }
  return s;
}

std::string sessionTitleOrPlaceholder(const sessionState& session) {
  std::string t = trimSpace(session.Title);
  return t.empty() ? std::string(kPlaceholderTitle) : t;
}

}  // namespace

bool isAutoSessionPlaceholderTitle(std::string_view title) {
  std::string t = trimSpace(title);
  // A title typed by the user that happens to equal one of these texts counts as a placeholder
  // too.
  return t.empty() || t == kPlaceholderTitle || toLowerASCII(t) == "new chat";
}

std::string autoSessionTitle(const sessionState& session, std::string_view request) {
  std::string req = trimSpace(request);
  if (req.empty()) return sessionTitleOrPlaceholder(session);
  std::string title = summarizeSessionTitleInput(req);
  // When the request boils down to nothing, the session keeps the title it has.
  return title.empty() ? sessionTitleOrPlaceholder(session) : title;
}

std::string summarizeSessionTitleInput(std::string_view request) {
  std::string norm = trimSpace(request);
  for (char& c : norm) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  norm = joinFields(norm, false);
  if (norm.empty()) return {};
  std::string clause = simplifySessionTitleClause(firstSessionTitleClause(norm));
  // The first clause may consist of nothing but openings and fillers; the whole request then gets
  // a try.
  if (clause.empty()) clause = simplifySessionTitleClause(norm);
  std::string action = detectSessionTitleAction(norm);
  // The action is looked up in the whole request, so it may come from a later clause: "登录页报错，帮我修复"
  // has the clause 登录页报错 and the action 修复, which gives 修复登录页报错. An action already at the front of
  // the clause is not doubled.
  if (!action.empty() && !clause.starts_with(action)) {
    std::string rest = trimSessionTitleActionPrefix(clause);
    if (!rest.empty()) clause = action + rest;
  }
  return clampSessionTitle(clause, 64);
}

std::string firstSessionTitleClause(std::string_view text) {
  for (auto sep : kSeparators) {
    // A separator at the very start gives an empty clause, which makes summarizeSessionTitleInput
    // fall back to the whole text.
    if (auto at = text.find(sep); at != std::string_view::npos) return trimSpace(text.substr(0, at));
  }
  return trimSpace(text);
}

std::string simplifySessionTitleClause(std::string_view text) {
  std::string s = trimSpace(text);
  if (s.empty()) return {};
  for (auto opening : kPoliteOpenings) {
    while (s.starts_with(opening)) s = trimSpace(std::string_view(s).substr(opening.size()));
  }
  // One pass from left to right in which replaced text is not looked at again. A phrase that
  // starts earlier beats one inside it: 软件使用上有哪些问题 becomes 软件问题 before the row for 有哪些问题 can
  // match.
  std::string rewritten;
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    for (const auto& [from, to] : kRewrites) {
      if (std::string_view(s).substr(i).starts_with(from)) {
        rewritten += to;
        i += from.size();
        hit = true;
        break;
      }
    }
    // Copies one byte at a time. No phrase can match in the middle of a character, because UTF-8
    // lead bytes differ from continuation bytes.
    if (!hit) rewritten += s[i++];
  }
  // The fillers are removed one after another, so taking out one can join text into a word that a
  // later one removes.
  for (auto filler : kFillers) removeAll(rewritten, filler);
  return joinFields(stripEdges(std::move(rewritten)), true);
}

std::string detectSessionTitleAction(std::string_view text) {
  for (const auto& [word, action] : kActions) {
    if (text.find(word) != std::string_view::npos) return std::string(action);
  }
  return {};
}

std::string trimSessionTitleActionPrefix(std::string_view text) {
  std::string_view s = text;
  // A single pass in table order: 修复分析日志 becomes 日志, while 分析修复日志 becomes 修复日志, because the turn
  // of 修复 is over when 分析 is cut.
  for (auto prefix : kActionPrefixes) {
    if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  }
  return trimSpace(s);
}

std::string clampSessionTitle(std::string_view text, size_t maxChars) {
  std::string t = trimSpace(text);
  if (t.empty()) return {};
  // The limit counts characters, not bytes, and the ellipsis comes on top of it.
  if (utf8::CountRunes(t) > maxChars) return std::string(utf8::TruncateRunes(t, maxChars)) + "…";
  return t;
}

std::string previewFromMessages(const std::vector<ChatMessage>& messages) {
  // Newest message first, and its newest item first. Reasoning and tool calls are passed over, and
  // Content is used only when no item of the three kinds has text.
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    for (auto it = m->Items.rbegin(); it != m->Items.rend(); ++it) {
      if (it->Kind != "agent_message" && it->Kind != "plan" && it->Kind != "status") continue;
      std::string text = trimSpace(it->Text);
      if (!text.empty()) return text;
    }
    std::string content = trimSpace(m->Content);
    if (!content.empty()) return content;
  }
  return "等待会话内容";
}

std::vector<std::string> compactStrings(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    std::string t = trimSpace(v);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::optional<sessionState> cloneSessionState(const sessionState* session) {
  if (!session) return std::nullopt;
  sessionState copy = *session;
  // Replaces the plain copies of the messages with ones whose blank fields are filled.
  copy.Messages = cloneMessages(session->Messages);
  return copy;
}

std::vector<ChatMessage> cloneMessages(const std::vector<ChatMessage>& messages) {
  std::vector<ChatMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    ChatMessage c = m;
    if (trimSpace(c.UpdatedAt).empty()) c.UpdatedAt = c.CreatedAt;
    if (trimSpace(c.RuntimeSummary).empty()) c.RuntimeSummary = runtimeSummaryForMessage(c);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace kyn::app::conv
