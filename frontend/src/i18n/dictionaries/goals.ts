// Texts of the goal strip.
export const DICTIONARY: Record<string, string> = {
  目标: "Goal",
  设定目标: "Set a goal",
  设定: "Set",
  进行中: "In progress",
  已暂停: "Paused",
  已完成: "Completed",
  预算已用尽: "Budget used up",
  暂停目标: "Pause goal",
  继续目标: "Resume goal",
  清除目标: "Clear goal",
  请填写目标: "Enter a goal",
  令牌预算须为整数: "The token budget must be a whole number",
  "目标：代理跨多轮朝它推进": "Goal: the agent works towards it across turns",
  "令牌预算（可选）": "Token budget (optional)",
};
