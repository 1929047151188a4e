// Texts of the notice of a stored file the app could not read.
export const DICTIONARY: Record<string, string> = {
  "它不是普通文件，而是{kind}": "it is not a regular file but a {kind}",
  "它不是普通文件": "it is not a regular file",
  命名管道: "FIFO",
  套接字: "socket",
  文件夹: "folder",
  设备文件: "device",
  "它超过了 {limit} 的大小上限": "it is larger than the {limit} limit",
  "它不是有效的 JSON（第 {line} 行第 {column} 列）": "it is not valid JSON (line {line}, column {column})",
  "它不是有效的 JSON": "it is not valid JSON",
  "它的内容不是 JSON 对象": "its content is not a JSON object",
  "其中 {member} 的值无法使用": "the value of {member} in it cannot be used",
  "其中有无法使用的值": "it holds a value that cannot be used",
  没有读取它的权限: "there is no permission to read it",
  读取时出错: "reading it failed",
  "设置已按默认值打开；修复或移走该文件之前，保存设置会被拒绝。":
    "Settings opened with their defaults; saving settings is refused until the file is mended or moved away.",
  "其中的自动化暂不显示；修复或移走该文件之前，不会写入它。":
    "The automations it holds are not shown; it is not written until it is mended or moved away.",
  "规则以模板显示；修复或移走该文件之前，不会写入它。":
    "The rules show the template; the file is not written until it is mended or moved away.",
  "无法读取 {path}：{reason}。": "Cannot read {path}: {reason}.",
  "已在 {copy} 保留一份副本。": "A copy of it was kept at {copy}.",
  "无法写入 {path}：{reason}。": "Cannot write to {path}: {reason}.",
  磁盘空间已满: "the disk is full",
  所在的磁盘或文件夹是只读的: "its disk or folder is read-only",
  没有写入它的权限: "there is no permission to write to it",
  写入时出错: "writing to it failed",
  "在解决之前，保存设置和自动化会失败并说明原因；已保存的内容不受影响。":
    "Until this is resolved, saving settings and automations fails with the reason; what is already saved is kept.",
};
