// The capability sections of the settings page, in the order of its side list.

import type { SettingsSectionEntry } from "../settings/sections";
import { McpSection } from "./McpSection";
import { LspSection } from "./LspSection";
import { RulesSection } from "./RulesSection";
import {
  MemorySection,
  PermissionSection,
  ResourcesSection,
  TasksSection,
  UsageSection,
  VersionsSection,
} from "./InsightSections";

export const CAPABILITY_SECTIONS: SettingsSectionEntry[] = [
  { id: "mcp", title: "MCP 服务器", render: (ctx) => <McpSection ctx={ctx} /> },
  { id: "lsp", title: "LSP 语言服务", render: (ctx) => <LspSection ctx={ctx} /> },
  { id: "rules", title: "规则", render: (ctx) => <RulesSection ctx={ctx} /> },
  { id: "permission", title: "权限", render: (ctx) => <PermissionSection ctx={ctx} /> },
  { id: "tasks", title: "任务与待办", render: (ctx) => <TasksSection ctx={ctx} /> },
  { id: "plan-memory", title: "计划与记忆", render: (ctx) => <MemorySection ctx={ctx} /> },
  { id: "usage", title: "用量与费用", render: (ctx) => <UsageSection ctx={ctx} /> },
  { id: "versions", title: "文件版本", render: (ctx) => <VersionsSection ctx={ctx} /> },
  { id: "resources", title: "资源检查", render: (ctx) => <ResourcesSection ctx={ctx} /> },
];
