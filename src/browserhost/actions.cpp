/*
 * Builds the JavaScript that carries out browser actions on a page, and reads the arguments for
 * them. Each action builder returns an immediately called function whose value is a JSON string
 * with an ok flag, which evalFlagOK looks for in the reply. findElJS supplies the expression that
 * locates the element, and caller text enters the scripts JSON-encoded, so quotes in it cannot end
 * a literal. Clicking, typing and pressing record their element in window.__kynKeyboardTarget,
 * where a later key press without a target of its own can find it.
 */
#include "browserhost/actions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/text.h"

namespace kyn::browserhost {
namespace {

// Maps a spelling to the DOM key name and its legacy key code. name must be lower case, because
// mainKeyDef folds its input before comparing.
struct NamedKey {
  const char* name;
  const char* key;
  int keyCode;
};
constexpr std::array<NamedKey, 21> kNamedKeys{{
    {"enter", "Enter", 13},
    {"return", "Enter", 13},
    {"tab", "Tab", 9},
    {"escape", "Escape", 27},
    {"esc", "Escape", 27},
    {"space", " ", 32},
    {"spacebar", " ", 32},
    {"backspace", "Backspace", 8},
    {"delete", "Delete", 46},
    {"arrowup", "ArrowUp", 38},
    {"up", "ArrowUp", 38},
    {"arrowdown", "ArrowDown", 40},
    {"down", "ArrowDown", 40},
    {"arrowleft", "ArrowLeft", 37},
    {"left", "ArrowLeft", 37},
    {"arrowright", "ArrowRight", 39},
    {"right", "ArrowRight", 39},
    {"home", "Home", 36},
    {"end", "End", 35},
    {"pageup", "PageUp", 33},
    {"pagedown", "PageDown", 34},
}};

// Folds the spellings of a modifier into the four names that kModifierDefs and pressJS know. As
// above, name must be lower case.
struct ModifierAlias {
  const char* name;
  const char* modifier;
};
constexpr std::array<ModifierAlias, 10> kModifierAliases{{
    {"ctrl", "ctrl"},
    {"control", "ctrl"},
    {"alt", "alt"},
    {"option", "alt"},
    {"shift", "shift"},
    {"meta", "meta"},
    {"cmd", "meta"},
    {"command", "meta"},
    {"win", "meta"},
    {"super", "meta"},
}};

// A JavaScript object literal that pressJS indexes by modifier. A modifier in kModifierAliases
// without an entry here would hand __kynKey an undefined definition, and the script would throw.
constexpr const char* kModifierDefs =
    "{ctrl:{key:'Control',code:'ControlLeft',keyCode:17},alt:{key:'Alt',code:'AltLeft',keyCode:18},"
    "shift:{key:'Shift',code:'ShiftLeft',keyCode:16},meta:{key:'Meta',code:'MetaLeft',keyCode:91}}";

// WebKit ignores the legacy keyCode/which members of the event init; they are
// pinned on the event so that pages reading them see the key.
constexpr const char* kKeyEventJS =
    "function __kynKey(type,d,f){var o={key:d.key,code:d.code,keyCode:d.keyCode,which:d.keyCode,bubbles:true,"
    "cancelable:true,ctrlKey:!!f.ctrl,altKey:!!f.alt,shiftKey:!!f.shift,metaKey:!!f.meta};"
    "var ev=new KeyboardEvent(type,o);"
    "if(ev.keyCode!==d.keyCode){try{Object.defineProperty(ev,'keyCode',{get:function(){return d.keyCode;}});"
    "Object.defineProperty(ev,'which',{get:function(){return d.keyCode;}});}catch(_){}}"
    "return ev;}";

// A complete statement, placed right after an if(!el) in the scripts.
constexpr const char* kNotFound = "return JSON.stringify({ok:false,error:'not found'});";

std::string lower(std::string s) {
  s = AsciiLower(s);
  return s;
}

std::string num(double v) {
  // Infinity and NaN would be printed as inf and nan, which are not JavaScript numbers.
  if (!std::isfinite(v)) return "0";
  char buf[64];
  // to_chars ignores the locale, so the decimal separator is a point; a comma would split one
  // script argument into two.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Returns the canonical name from the static table, or nullptr when the word is not a modifier;
// parseComboKeys depends on both answers.
const char* modifierFor(const std::string& part) {
  std::string l = lower(part);
  for (const auto& m : kModifierAliases)
    if (l == m.name) return m.modifier;
  return nullptr;
}

}  // namespace

// A missing key, a value of another type and arguments that are no object all read as "", so
// callers cannot tell them from an empty string.
std::string argString(const Json& args, const char* key) {
  if (!args.is_object()) return "";
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

double argNumber(const Json& args, const char* key) {
  if (!args.is_object()) return 0;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return 0;
  return it->get<double>();
}

int64_t argInt(const Json& args, const char* key) {
  if (!args.is_object()) return 0;
  auto it = args.find(key);
  return it == args.end() ? 0 : json::SaturatedInteger<int64_t>(*it);
}

// A ref wins over the selector, which is then ignored even if the ref finds nothing. The ref is
// looked up in the page's window.__kynRefs first and then by its data-kyn-ref attribute. With
// neither given the expression is null, which keeps the surrounding script valid.
std::string findElJS(const std::string& ref, const std::string& selector) {
  if (!ref.empty()) {
    return "(function(){try{var r=window.__kynRefs;if(r&&typeof r.get==='function'){var e=r.get(" + JsonString(ref) +
           ");if(e)return e;}}catch(_){}return document.querySelector(" + JsonString("[data-kyn-ref=\"" + ref + "\"]") +
           ");})()";
  }
  if (!selector.empty()) return "document.querySelector(" + JsonString(selector) + ")";
  return "null";
}

// The point is used only when no element was found, and (0, 0) counts as no point given; (0, 40)
// is still looked up. The box is measured after scrolling, so it tells where the element now is,
// and before the click, which may remove the element.
std::string clickJS(const std::string& ref, const std::string& selector, double x, double y) {
  std::string X = num(x), Y = num(y);
  return "(function(){var el=" + findElJS(ref, selector) + ";if(!el&&!(" + X + "===0&&" + Y +
         "===0)){el=document.elementFromPoint(" + X + "," + Y + ");}if(!el)" + kNotFound +
         "try{el.scrollIntoView({block:'center',inline:'center'});}catch(_){}"
         "var r=el.getBoundingClientRect();var box=[Math.round(r.left+r.width/2),Math.round(r.top+r.height/2)];"
         "window.__kynKeyboardTarget=el;"
         "try{el.click();}catch(e){return JSON.stringify({ok:false,error:String(e&&e.message||e),box:box});}"
         "return JSON.stringify({ok:true,box:box});})()";
}

std::string typeJS(const std::string& ref, const std::string& selector, const std::string& text, bool submit) {
  std::string T = JsonString(text);
  // The target is recorded even when the document lacks focus and focus() is skipped, so that a
  // later pressJS still reaches this element. Elements without a value property get their
  // textContent replaced instead.
  std::string s = "(function(){var el=" + findElJS(ref, selector) + ";if(!el)" + kNotFound +
                  "window.__kynKeyboardTarget=el;if(document.hasFocus()){try{el.focus();}catch(_){}}"
                  "if('value' in el){"
                  // The prototype's setter keeps frameworks that track the value in step;
                  // it only applies to its own element kind.
                  "var p=(el instanceof HTMLTextAreaElement)?HTMLTextAreaElement.prototype:"
                  "((el instanceof HTMLInputElement)?HTMLInputElement.prototype:null);"
                  "var d=p?Object.getOwnPropertyDescriptor(p,'value'):null;"
                  "if(d&&d.set){d.set.call(el," +
                  T + ");}else{el.value=" + T +
                  ";}"
                  "el.dispatchEvent(new Event('input',{bubbles:true}));"
                  "el.dispatchEvent(new Event('change',{bubbles:true}));"
                  "}else{el.textContent=" +
                  T + ";}";
  // Submitting means sending Enter to the element as keydown and keyup events; what follows is up
  // to the page's listeners. The helper is added only here because the rest of the script does not
  // use it.
  if (submit) {
    s += std::string(kKeyEventJS) +
         "var k={key:'Enter',code:'Enter',keyCode:13};el.dispatchEvent(__kynKey('keydown',k,{}));"
         "el.dispatchEvent(__kynKey('keyup',k,{}));";
  }
  return s + "return JSON.stringify({ok:true});})()";
}

// Expects modifiers under the canonical names that parseComboKeys produces. They go down in the
// given order and come up in reverse around the main key, as on a real keyboard.
std::string pressJS(const std::string& ref, const std::string& selector, const ComboKeys& combo) {
  KeyDef main = mainKeyDef(combo.Main);
  Json mods = combo.Modifiers;
  // Lists all four flags as a JavaScript object; Ctrl+A gives
  // {ctrl:true,alt:false,shift:false,meta:false}. Each event of the combination carries the same
  // flags.
  std::string flags = "{";
  for (const char* m : {"ctrl", "alt", "shift", "meta"}) {
    bool on = std::find(combo.Modifiers.begin(), combo.Modifiers.end(), m) != combo.Modifiers.end();
    flags += std::string(m) + ":" + (on ? "true" : "false") + ",";
  }
  // Overwrites the trailing comma left by the loop.
  flags.back() = '}';
  // Without a found element, a focused document uses its active element. An unfocused one prefers
  // the remembered target, provided it is still in the page, and then the active element or the
  // body.
  return "(function(){" + std::string(kKeyEventJS) + "var MODIFIER_DEFS=" + kModifierDefs + ";var mods=" + mods.dump() +
         ";var f=" + flags + ";var main={key:" + JsonString(main.Key) + ",code:" + JsonString(main.Code) +
         ",keyCode:" + std::to_string(main.KeyCode) + "};var found=" + findElJS(ref, selector) +
         ";var el=found;"
         "if(!el){if(document.hasFocus()&&document.activeElement){el=document.activeElement;}else{"
         "var t=window.__kynKeyboardTarget;if(t&&t.isConnected){el=t;}else{el=document.activeElement||document.body;}}}"
         "if(!el)return JSON.stringify({ok:false,error:'no target'});"
         "window.__kynKeyboardTarget=el;if(found&&document.hasFocus()){try{el.focus();}catch(_){}}"
         "for(var i=0;i<mods.length;i++)el.dispatchEvent(__kynKey('keydown',MODIFIER_DEFS[mods[i]],f));"
         "el.dispatchEvent(__kynKey('keydown',main,f));el.dispatchEvent(__kynKey('keyup',main,f));"
         "for(var j=mods.length-1;j>=0;j--)el.dispatchEvent(__kynKey('keyup',MODIFIER_DEFS[mods[j]],f));"
         "return JSON.stringify({ok:true});})()";
}

std::string scrollJS(const std::string& ref, const std::string& selector, double dx, double dy) {
  // An element takes precedence: it is brought to the centre of the view and dx and dy are not
  // used.
  if (!ref.empty() || !selector.empty()) {
    return "(function(){var el=" + findElJS(ref, selector) + ";if(!el)" + kNotFound +
           "el.scrollIntoView({block:'center',inline:'center'});return JSON.stringify({ok:true});})()";
  }
  return "(function(){window.scrollBy(" + num(dx) + "," + num(dy) + ");return JSON.stringify({ok:true});})()";
}

std::string hoverJS(const std::string& ref, const std::string& selector) {
  return "(function(){var el=" + findElJS(ref, selector) + ";if(!el)" + kNotFound +
         "el.dispatchEvent(new MouseEvent('mouseover',{bubbles:true}));return JSON.stringify({ok:true});})()";
}

// Each wanted entry takes the first option whose value is identical or whose text agrees apart
// from case and outer blanks. In a single select a hit first clears the other options; in a
// multiple one it adds to those already selected. Entries without a match are listed in missing,
// and the action fails only when none matched. The input and change events follow once, after all
// selections.
std::string selectJS(const std::string& ref, const std::string& selector, const std::vector<std::string>& values) {
  Json want = values;
  return "(function(){var el=" + findElJS(ref, selector) + ";if(!el)" + kNotFound +
         "if(String(el.tagName).toUpperCase()!=='SELECT')return JSON.stringify({ok:false,error:'not a select'});"
         "var want=" +
         DumpJson(want) +
         ";var selected=[],missing=[];var opts=Array.prototype.slice.call(el.options);"
         "function norm(s){return String(s).trim().toLowerCase();}"
         "want.forEach(function(v){var hit=null;for(var i=0;i<opts.length;i++){var o=opts[i];"
         "if(o.value===v||norm(o.text)===norm(v)){hit=o;break;}}"
         "if(hit){if(!el.multiple){opts.forEach(function(o){o.selected=false;});}hit.selected=true;"
         "if(selected.indexOf(hit.value)<0)selected.push(hit.value);}else if(missing.indexOf(v)<0)missing.push(v);});"
         "if(!selected.length)return JSON.stringify({ok:false,error:'no match',missing:missing});"
         "el.dispatchEvent(new Event('input',{bubbles:true}));el.dispatchEvent(new Event('change',{bubbles:true}));"
         "return JSON.stringify({ok:true,selected:selected,missing:missing});})()";
}

// Looks once, for an exact, case-sensitive piece of the body's text; a page without a body counts
// as empty text.
std::string waitTextJS(const std::string& text) {
  return "(function(){var b=document.body;var t=b?(b.innerText||b.textContent||''):'';return "
         "JSON.stringify({ok:t.indexOf(" +
         JsonString(text) + ")>=0});})()";
}

// Tests for presence in the document only; a hidden element satisfies it as well.
std::string waitSelectorJS(const std::string& selector) {
  return "(function(){return JSON.stringify({ok:!!document.querySelector(" + JsonString(selector) + ")});})()";
}

Result<ComboKeys> parseComboKeys(const std::string& combo) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at each '+', keeping empty pieces: "Ctrl+A+" gives "Ctrl", "A" and "".
  while (true) {
    size_t p = combo.find('+', start);
    parts.push_back(combo.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  ComboKeys out;
  int mainAt = -1;
  // The last piece that is not blank is the main key, so a trailing '+' does no harm; a
  // combination of blanks and '+' alone leaves mainAt at -1 and fails.
  for (int i = int(parts.size()) - 1; i >= 0; --i) {
    if (!Trim(parts[i]).empty()) {
      mainAt = i;
      out.Main = Trim(parts[i]);
      break;
    }
  }
  if (mainAt < 0) return Fail("无效组合键 " + Quote(combo) + "：需要形如 'Enter' 或 'Ctrl+A'");
  for (int i = 0; i < int(parts.size()); ++i) {
    if (i == mainAt) continue;
    std::string p = Trim(parts[i]);
    // Blank pieces and repeats of the main key are skipped, so "A+A" is plain A. Other pieces must
    // be modifiers.
    if (p.empty() || p == out.Main) continue;
    const char* m = modifierFor(p);
    if (!m) return Fail("无效组合键 " + Quote(combo) + "：" + Quote(p) + " 不是修饰键（ctrl/alt/shift/meta）");
    out.Modifiers.push_back(m);
  }
  // "Ctrl+Shift" gets this far with Shift as its main key and is refused here.
  if (modifierFor(out.Main)) return Fail("无效组合键 " + Quote(combo) + "：缺少主键（形如 'Ctrl+A'）");
  return out;
}

// Named keys match in any case. Other text is passed on unchanged, with a key code only for a
// single ASCII letter or digit: 'a' and 'A' both give 65, because the legacy code names the key
// and not the character; the rest get 0.
KeyDef mainKeyDef(const std::string& key) {
  std::string l = lower(key);
  for (const auto& k : kNamedKeys)
    if (l == k.name) return {k.key, k.key, k.keyCode};
  KeyDef d{key, key, 0};
  if (key.size() == 1) {
    char c = key[0];
    if (c >= 'a' && c <= 'z')
      d.KeyCode = c - 'a' + 'A';
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      d.KeyCode = c;
  }
  return d;
}

// timeout_ms comes first, then duration_ms, then the mode's default; zero, negative and missing
// values count as not given. The clamp comes last, so a request for 50 becomes 200 when waiting
// for an element and 100 otherwise.
int64_t waitTimeoutMs(const Json& args, WaitMode mode) {
  int64_t v = argInt(args, "timeout_ms");
  if (v <= 0) v = argInt(args, "duration_ms");
  if (mode == WaitMode::Element) {
    if (v <= 0) v = 8000;
    return std::clamp<int64_t>(v, 200, 120000);
  }
  if (v <= 0) v = 3000;
  return std::clamp<int64_t>(v, 100, 60000);
}

// Searches the reply as text, with or without one blank after the colon. The reply must be the
// script's JSON itself: encoded once more as a string, its quotes carry backslashes and the flag
// is not found.
bool evalFlagOK(const std::string& reply) {
  return reply.find("\"ok\":true") != std::string::npos || reply.find("\"ok\": true") != std::string::npos;
}

}  // namespace kyn::browserhost
