// Texts of the plugin search and install panel.
export const DICTIONARY: Record<string, string> = {
  搜索插件: "Search plugins",
  "搜索中…": "Searching…",
  没有匹配的插件: "No matching plugins",
  安装: "Install",
  "安装中…": "Installing…",
  确认插件权限: "Confirm plugin permissions",
  "仅在信任该插件来源时确认。": "Confirm only if you trust where this plugin comes from.",
  取消: "Cancel",
  确认并安装: "Confirm and install",
  插件安装失败: "Plugin install failed",
  搜索插件失败: "Plugin search failed",
};
