// Browser profiles and login-state import as kyn-core reports them.

export interface ProfileRecord {
  name: string;
  dir: string;
  note: string;
  headless: boolean | undefined;
}

export function readProfiles(value: unknown): ProfileRecord[] | null {
  if (!Array.isArray(value)) return null;
  return value
    .filter((p) => p && typeof p === "object" && typeof (p as any).name === "string")
    .map((p: any) => ({
      name: p.name,
      dir: typeof p.dir === "string" ? p.dir : "",
      note: typeof p.note === "string" ? p.note : "",
      headless: typeof p.headless === "boolean" ? p.headless : undefined,
    }));
}

export const profileMode = (p: ProfileRecord) => (p.headless === false ? "有头 · 外部窗口" : "无头 · 内置视口");

// Domains split at commas (either width) and white space; none means all.
export function splitDomains(text: string): string[] {
  return text
    .split(/[,，\s]+/)
    .map((d) => d.trim())
    .filter(Boolean);
}

export function importSummary(r: unknown): string {
  const v = (r && typeof r === "object" ? r : {}) as Record<string, unknown>;
  const n = (x: unknown) => (typeof x === "number" ? x : 0);
  return `导入完成：成功 ${n(v.imported)} 条、跳过 ${n(v.skipped)} 条（来源 ${String(v.source ?? "")}）`;
}
