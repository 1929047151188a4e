// Provider logos from the lobe-icons set, monochrome so they follow the theme's text colour.
import anthropic from "@lobehub/icons-static-svg/icons/anthropic.svg?raw";
import deepseek from "@lobehub/icons-static-svg/icons/deepseek.svg?raw";
import doubao from "@lobehub/icons-static-svg/icons/doubao.svg?raw";
import gemini from "@lobehub/icons-static-svg/icons/gemini.svg?raw";
import kimi from "@lobehub/icons-static-svg/icons/kimi.svg?raw";
import minimax from "@lobehub/icons-static-svg/icons/minimax.svg?raw";
import mistral from "@lobehub/icons-static-svg/icons/mistral.svg?raw";
import moonshot from "@lobehub/icons-static-svg/icons/moonshot.svg?raw";
import ollama from "@lobehub/icons-static-svg/icons/ollama.svg?raw";
import openai from "@lobehub/icons-static-svg/icons/openai.svg?raw";
import openrouter from "@lobehub/icons-static-svg/icons/openrouter.svg?raw";
import qwen from "@lobehub/icons-static-svg/icons/qwen.svg?raw";
import zhipu from "@lobehub/icons-static-svg/icons/zhipu.svg?raw";

const LOGOS: Record<string, string> = {
  anthropic,
  claude: anthropic,
  deepseek,
  doubao,
  volcengine: doubao,
  gemini,
  google: gemini,
  kimi,
  moonshot,
  minimax,
  mistral,
  ollama,
  openai,
  openrouter,
  qwen,
  dashscope: qwen,
  zhipu,
  glm: zhipu,
};

// The logo of a provider id, else of a provider named in the model id; "" when none is known.
export function providerLogo(providerId: string, model = ""): string {
  const id = providerId.trim().toLowerCase();
  if (LOGOS[id]) return LOGOS[id];
  const m = model.toLowerCase();
  const hit = Object.keys(LOGOS).find((k) => m.includes(k));
  if (hit) return LOGOS[hit];
  if (/^gpt|^o\d/.test(m)) return LOGOS.openai;
  return "";
}
