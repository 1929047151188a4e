/*
 * Builds the constant prompt list and migration rows that buildBootstrap puts into each snapshot.
 * Neither function takes input or touches shared state, and both return fresh vectors, so a caller
 * owns the result and may change or move it. The row helper gives each migration entry the same
 * four JSON keys.
 */
#include "app/snapshot/bootstrap_fixed.h"

namespace kyn::app {

// The test expects 16 entries and no duplicates, so adding or dropping a prompt also means
// changing the count there.
std::vector<std::string> defaultInputSuggestions() {
  return {
      "用 HTML+JS 生成一个俄罗斯方块游戏，单文件可直接在浏览器运行，支持计分和键盘控制",
      "用 HTML+JS 写一个贪吃蛇小游戏，带计分、方向键控制和撞墙结束",
      "做一个 2048 小游戏，单 HTML 文件，方向键操作，支持重新开始",
      "用 HTML+Canvas 做一个打砖块游戏，单文件可运行",
      "用 React + Vite 创建一个待办事项应用，支持新增、完成、删除并用 localStorage 保存",
      "搭建一个 Markdown 在线预览器，左侧编辑右侧实时渲染，单页应用",
      "做一个番茄钟计时器网页，带开始、暂停、25 分钟倒计时和提醒",
      "做一个网页计算器，支持加减乘除、连续运算和清空",
      "写一个 Python 脚本，统计指定目录下各类文件的数量和总大小",
      "写一个 Node.js 脚本，把一个文件夹里的图片批量压缩并输出到新目录",
      "用 Python 写一个命令行 JSON 美化工具，支持从管道或文件读取",
      "在当前工作区初始化一个 Go 命令行工具，支持 --help 和至少一个子命令",
      "用 Python + matplotlib 读取 CSV 并画出柱状图和折线图",
      "写一个 HTML 页面，用 Canvas 实时绘制一条跳动的折线图",
      "生成当前项目目录结构的树状图，输出为 Markdown 格式",
      "用 Python 写一个脚本，统计一段文本的词频并输出 Top 20",
  };
}

namespace {
// The two string lists become JSON arrays, which the test checks along with the key names.
MigrationBoundary row(const char* name, const char* scope, std::vector<std::string> targets,
                      std::vector<std::string> notes) {
  return Json{{"name", name}, {"scope", scope}, {"targets", targets}, {"notes", notes}};
}
}  // namespace

// The test fixes the number of rows at four and rejects an empty name, scope, target list or note
// list.
std::vector<MigrationBoundary> migrationBoundaries() {
  return {
      row("桌面壳层与窗口生命周期", "Wails 窗口创建、自定义标题栏、窗口控制与状态回传",
          {"main", "bridge_service", "frontend/src/workbench", "frontend/src/styles"},
          {"Task2 已完成标题栏和窗口控制", "Task4 补齐窗口状态与导出链路"}),
      row("核心主流程迁移", "线程、会话、聊天、输入、工作区、任务、会话内确认、会话内变更、Bash 与命令面板",
          {"bridge_service", "frontend/src/workbench", "internal/adapter/core", "internal/adapter/runtime_core"},
          {"Task8 将核心工作流页回补到正式工作台", "通过统一状态快照保持桥接同步"}),
      row("工具与管理页面回补", "Models、MCP、LSP、Skills、Plugins、Context、Cost、Rules、Settings 与 Versions 页面",
          {"bridge_pages", "frontend/src/workbench", "internal/adapter/core", "internal/adapter/runtime_core"},
          {"Task9 将工具管理页接回真实 bridge / adapter 能力", "Worktree 专用 API 仍待共享核心后续补齐"}),
      row("本地原生能力桥接", "文件对话框、剪贴板、日志、崩溃报告与诊断包导出",
          {"bridge_service", "bridge_pages", "internal/app/diagnostic_bundle", "internal/app/crash_report",
           "internal/app/logging"},
          {"Task4 将原生能力切换到 Wails 路径", "前端通过服务调用消费这些能力"}),
  };
}

}  // namespace kyn::app
