// Why the back end could not send a feedback report or one of its attachments.
export const DICTIONARY: Record<string, string> = {
  反馈内容不能为空: "The feedback is empty",
  组装反馈失败: "The feedback could not be put together",
  构造请求失败: "The request could not be built",
  "网络配置异常，提交失败": "The network settings are not usable; the feedback was not sent",
  "网络异常，提交失败": "Network error; the feedback was not sent",
  "网络配置异常，上传失败": "The network settings are not usable; the attachment was not uploaded",
  "网络异常，上传失败": "Network error; the attachment was not uploaded",
  "服务端响应异常，请稍后重试": "The server's answer was not understood; try again later",
  "仅支持图片（JPG/PNG/GIF/WebP）与视频（MP4/WebM/MOV）": "Only images (JPG/PNG/GIF/WebP) and videos (MP4/WebM/MOV) can be attached",
  附件内容解码失败: "The attachment's content could not be decoded",
  "图片最大 10MB": "Images can be at most 10 MB",
  "视频最大 50MB": "Videos can be at most 50 MB",
};
