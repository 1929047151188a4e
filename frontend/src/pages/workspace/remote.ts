// Why opening a remote repository failed, in the user's words: kyn-core's own text is
// English and often wrapped in its protocol's error, which the page never shows.
import { errorText, rawErrorText } from "../../bridge/errors";

const REASONS: Array<[RegExp, string]> = [
  [/could not resolve|resolve host|network is unreachable|no route to host|connection (refused|reset|timed out)|timed? ?out|offline|temporary failure in name resolution|dial tcp/i, "无法连接远程仓库，请检查网络连接"],
  [/authentication|unauthori[sz]ed|permission denied|forbidden|\b40[13]\b|credential|login/i, "没有访问该仓库的权限，请检查账号登录"],
  [/not found|no such|does not exist|\b404\b/i, "找不到该远程仓库，请检查仓库名称或地址"],
];

export function remoteOpenFailureText(err: unknown): string {
  const raw = rawErrorText(err);
  for (const [pattern, reason] of REASONS) if (pattern.test(raw)) return `打开远程仓库失败：${reason}`;
  const shown = errorText(err);
  return shown && !/^请求失败/.test(shown) ? `打开远程仓库失败：${shown}` : "打开远程仓库失败：请求失败，请稍后重试";
}
