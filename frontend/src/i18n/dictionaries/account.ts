// Texts of the account menu.
export const DICTIONARY: Record<string, string> = {
  登录: "Sign in",
  已登录: "Signed in",
  "登录后可同步外观并使用内部插件市场。": "Sign in to sync your appearance and use the internal plugin market.",
  在浏览器中登录: "Sign in with the browser",
  "正在等待浏览器中完成登录…": "Waiting for the sign-in in the browser…",
  重新打开登录页面: "Open the sign-in page again",
  管理账户: "Manage account",
  订阅与账单: "Subscriptions and billing",
  重新读取账户资料: "Reload account details",
  退出登录: "Sign out",
  "账户会话切换尚未完成，请稍后重试。": "The account session could not finish switching. Try again shortly.",
  "已登录，账户资料暂时未能同步，请稍后重新读取。": "Signed in. Account details could not sync. Reload them shortly.",
  "请在 KYN Agent 桌面应用中登录。": "Sign in from the KYN Agent desktop app.",
  "登录已过期，请重新登录。": "Sign-in expired. Please try again.",
  "无法连接账户服务，请检查网络后重试。": "Cannot reach the account service. Check your connection and retry.",
  "无法保存或读取登录状态，请检查本机凭据存储后重新登录。":
    "Cannot save or read your session. Check local credential storage and sign in again.",
  "账户操作未完成，请重试。": "Could not complete the account request. Please retry.",
};
