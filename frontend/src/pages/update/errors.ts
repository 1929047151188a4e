// Raw update errors become one short text the user can act on; the raw text stays
// behind "查看详情".

export type UpdatePhase = "check" | "update";

interface Rule {
  test: RegExp;
  check: string;
  update: string;
}

const same = (test: RegExp, text: string): Rule => ({ test, check: text, update: text });

const RULES: Rule[] = [
  same(/no space left|disk (is )?full|磁盘空间不足/i, "磁盘空间不足，请清理空间后重试。"),
  same(
    /permission denied|access is denied|read-only file system|拒绝访问/i,
    "无法保存更新文件，请检查下载目录的写入权限。",
  ),
  same(/校验失败|校验未通过|完整性校验|(digest|checksum|sha-?256).*(mismatch|不匹配)/i, "更新文件校验未通过，请重新下载。"),
  same(/x509|certificate|证书/i, "安全连接未能建立，请检查系统时间或网络代理后重试。"),
  same(/transfer stalled|no data for/i, "更新服务器长时间没有发送数据，请检查网络或代理后重试。"),
  {
    test: /deadline exceeded|timeout|timed out|time out|超时/i,
    check: "连接更新服务超时，请检查网络或代理后重试。",
    update: "连接超时，请稍后重试。",
  },
  {
    test: /unexpected status 404|http\s*404|状态码.*404/i,
    check: "暂时无法获取版本信息，请稍后重试。",
    update: "更新文件暂时不可用，请稍后重新检查更新。",
  },
  same(/(unexpected status|http)\s*(429|5\d\d)\b/i, "更新服务暂时繁忙，请稍后重试。"),
  {
    // "resolve host" and "connect to" are how this system's HTTP library says "no such host" and "dial tcp".
    test: /dial tcp|no such host|resolve host|failed to connect|network (is )?unreachable|network.*(lost|offline)|connection (reset|refused|closed)|unexpected eof|stream error|断网|网络.*(中断|不可用|不可达)/i,
    check: "无法连接更新服务，请检查网络或代理后重试。",
    update: "网络连接中断，请检查网络后重试。",
  },
];

const FALLBACK = {
  check: "暂时无法获取版本信息，请稍后重试。",
  update: "暂时无法完成更新，请稍后重试，或查看详情。",
};

const URL_PATTERN = /\b[a-z][a-z0-9+.-]*:\/\/[^\s"'）)]+/gi;

export function updateErrorText(raw: string, phase: UpdatePhase): string {
  const text = raw.replace(URL_PATTERN, "");
  for (const rule of RULES) if (rule.test.test(text)) return rule[phase];
  return FALLBACK[phase];
}
