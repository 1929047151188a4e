// @vitest-environment node
import { describe, expect, it } from "vitest";
import { remoteOpenFailureText } from "./remote";

describe("remote repository failures", () => {
  it.each([
    ["jsonrpc error -32000: git clone: Could not resolve host: github.com", "打开远程仓库失败：无法连接远程仓库，请检查网络连接"],
    ["jsonrpc error -32000: dial tcp 140.82.112.3:443: connect: network is unreachable", "打开远程仓库失败：无法连接远程仓库，请检查网络连接"],
    ["jsonrpc error -32000: remote workspace not found: acme/widgets", "打开远程仓库失败：找不到该远程仓库，请检查仓库名称或地址"],
    ["jsonrpc error -32000: authentication required", "打开远程仓库失败：没有访问该仓库的权限，请检查账号登录"],
    ["jsonrpc error -32603: internal", "打开远程仓库失败：请求失败，请稍后重试"],
    ["仓库地址不合法", "打开远程仓库失败：仓库地址不合法"],
  ])("%s", (message, shown) => expect(remoteOpenFailureText(new Error(message))).toBe(shown));
});
