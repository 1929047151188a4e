// Texts of desktop control: the strip and the settings group.
export const DICTIONARY: Record<string, string> = {
  "让 AI 操作桌面": "Let AI use your desktop",
  "桌面应用 · 实验性功能": "Desktop app · Experimental",
  "开启后，AI 可根据你的任务自动查找并选择可操作的后台窗口。":
    "When enabled, AI can automatically find and select a supported background window for your task.",
  "允许 AI 桌面控制": "Allow AI desktop control",
  "关闭后，所有聊天都无法继续控制桌面。": "Turning this off stops desktop control across all chats.",
  已关闭: "Off",
  已开启: "On",
  "正在检查权限并开启…": "Checking access and enabling…",
  "正在关闭所有桌面控制…": "Turning off all desktop control…",
  "暂时无法确认控制状态，请关闭后重试。": "Control status is unconfirmed. Turn it off before trying again.",
  "正在检查可用性…": "Checking availability…",
  "仅支持受支持的桌面应用，网页预览无法控制桌面。":
    "Only available in the app on a supported desktop. Browser preview cannot control your desktop.",
  "需要开启系统的辅助功能（无障碍）支持并允许 KYN。": "Turn on your desktop's accessibility support and allow KYN.",
  "仅通过辅助功能操作后台窗口，不移动系统鼠标或向前台输入。目标应用可能自行切换焦点；检测到后会停止操作。":
    "Uses Accessibility for background windows without moving your mouse or typing into the foreground. Apps may change focus themselves; detected changes stop the operation.",
  "每次启动默认关闭。请保持目标窗口未最小化；不支持的控件会明确报错。":
    "Off by default on each launch. Keep target windows unminimized; unsupported controls report an error.",
  当前目标: "Current target",
  关闭桌面控制: "Turn off desktop control",
  桌面控制状态: "Desktop control status",
  暂不可用: "Unavailable",
  "本次开启时，允许将选中的窗口截图发送给当前 AI 模型":
    "For this activation, allow selected window images to be sent to the current AI model",
  "可选，默认关闭。需要另行授予屏幕截取权限。包含安全输入框或无法完整检查的窗口会拒绝截图；其他可见内容也可能包含敏感信息。关闭桌面控制后图像授权失效。":
    "Optional, off by default. Requires separate screen capture permission. Windows with secure fields or incomplete inspection are refused; other visible content may also be sensitive. Turning off desktop control revokes image access.",
  "本次已授权窗口截图，可发送给当前模型。": "Selected window images may be sent to the current model for this activation.",
  "截图需要单独图像授权和屏幕截取权限，请检查后重新开启。":
    "Images require separate consent and screen capture permission. Check access and enable again.",
  "窗口包含安全控件或无法完整检查，已拒绝截图并停止。":
    "The window has secure controls or incomplete inspection. Capture refused and control stopped.",
  "无法确认截图窗口身份或窗口已变化，已停止。": "The image target is ambiguous or changed. Control stopped.",
  "需要辅助功能权限。请开启系统的辅助功能支持，然后重新开启。":
    "Accessibility permission is needed. Turn on your desktop's accessibility support, then try again.",
  "此平台暂不支持桌面控制。": "Desktop control is not supported on this platform.",
  "AI 内核暂不可用，请稍后重新开启。": "The AI core is unavailable. Try enabling again shortly.",
  "无法访问辅助功能，请检查权限后重新开启。": "Accessibility could not be reached. Check permission and try again.",
  "目标窗口已切到前台，操作已停止。": "The target moved to the foreground. Operation stopped.",
  "目标窗口已最小化，操作已停止。": "The target was minimized. Operation stopped.",
  "无法确认操作结果，已停止。请检查目标应用后重试。":
    "The action outcome is unconfirmed. Check the target app before trying again.",
  "桌面控制暂不可用，请关闭后重试。": "Desktop control is unavailable. Turn it off and try again.",
  桌面控制: "Desktop control",
  测试版: "Beta",
};
