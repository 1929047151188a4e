// Texts of the terminal drawer.
export const DICTIONARY: Record<string, string> = {
  "启动 Bash 终端失败": "Starting the Bash terminal failed",
  "关闭 Bash 线程失败": "Closing the Bash terminal failed",
  尚未启动线程: "No terminals yet",
  "按 F6 离开终端": "Press F6 to leave the terminal",
  新建终端: "New terminal",
  "终端抽屉已就位，点击右上角加号即可启动当前工作区 Bash。": "The terminal drawer is ready; click + at the top right to start Bash in the current workspace.",
  终端输入失败: "Sending input to the terminal failed",
  终端尺寸更新失败: "Resizing the terminal failed",
};
