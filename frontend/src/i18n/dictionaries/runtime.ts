// Fixed texts the back end writes into the state in Chinese: the steps and summaries of a
// reply, request failures and the readiness of the chat. Its keyed texts come from its
// translation table (i18n/backend.ts).
export const DICTIONARY: Record<string, string> = {
  调用工具: "Calling a tool",
  执行工具步骤: "Running a tool step",
  工具完成: "Tool finished",
  正在生成计划: "Planning",
  等待用户输入: "Waiting for your input",
  检测到重复步骤: "Repeated steps detected",
  正在总结现有结果: "Summarising the results so far",
  正在推理: "Reasoning",
  // A reply that has not written anything yet.
  思考中: "Thinking",
  // The preview of a chat with nothing in it.
  等待会话内容: "Nothing in this chat yet",
  等待发送第一条消息: "Waiting for the first message",
  "Agent 已启动": "Agent started",
  "Agent 正在运行": "Agent running",
  "Agent 已完成": "Agent finished",
  "Agent 执行失败": "Agent failed",
  请求已完成: "Request completed",
  请求超时: "Request timed out",
  运行步骤: "Step",
  正在确认工作区: "Checking the workspace",
  请求启动失败: "The request could not start",
  流式响应异常结束: "The streamed reply ended unexpectedly",
  "会话已中止，审批失效": "The session was stopped; the approval no longer applies",
  需要确认计划问题: "A planning question needs your answer",
  "请回答以下问题以继续规划。": "Answer the questions below to continue planning.",
  会话无响应: "The session is not responding",
  "会话无响应，请重试": "The session is not responding. Try again.",
  "会话无响应，已强制结束": "The session was not responding and has been ended",
  已停止生成: "Stopped generating",
  模型连接中断: "The model connection dropped",
  "模型连接中断，自动重试中": "The model connection dropped; retrying",
};
