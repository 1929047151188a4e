// @vitest-environment node
import { describe, expect, it } from "vitest";
import { displayAddress, editableAddress, hasPage, normalizeAddress } from "./address";

describe("the address bar", () => {
  it.each([
    ["example.com", "https://example.com"],
    ["  example.com/path?q=1  ", "https://example.com/path?q=1"],
    ["https://a.test", "https://a.test"],
    ["HTTP://A.test", "HTTP://A.test"],
    ["about:blank", "about:blank"],
    ["localhost:3000", "http://localhost:3000"],
    ["127.0.0.1:8765/x", "http://127.0.0.1:8765/x"],
    ["localhost", "http://localhost"],
    ["app.localhost/a", "http://app.localhost/a"],
    ["192.168.1.20:8080", "http://192.168.1.20:8080"],
    ["10.0.0.5/x?y=1", "http://10.0.0.5/x?y=1"],
    ["172.20.1.1", "http://172.20.1.1"],
    ["172.32.1.1", "https://172.32.1.1"],
    ["8.8.8.8", "https://8.8.8.8"],
    ["[::1]:3000/", "http://[::1]:3000/"],
    ["localhost.example.com", "https://localhost.example.com"],
    ["127.0.0.1.evil.test", "https://127.0.0.1.evil.test"],
    ["example.com:8080/x", "example.com:8080/x"],
    ["/tmp/report final.html", "file:///tmp/report%20final.html"],
    ["/tmp/a#b?.pdf", "file:///tmp/a%23b%3F.pdf"],
    ["C:\\Users\\me\\page.html", "file:///C:/Users/me/page.html"],
    ["d:/docs/a b.pdf", "file:///d:/docs/a%20b.pdf"],
    ["/", "https:///"],
    ["", ""],
    ["   ", ""],
    ["search words", "https://search words"],
  ])("%j opens %j", (typed, want) => {
    expect(normalizeAddress(typed)).toBe(want);
  });

  it.each([
    ["https://a.test/", "a.test"],
    ["https://a.test/x/", "a.test/x"],
    ["file:///tmp/a.html", "/tmp/a.html"],
    ["about:blank", "blank"],
  ])("shows %j as %j", (url, want) => {
    expect(displayAddress(url)).toBe(want);
  });

  it.each([
    ["about:blank", ""],
    [undefined, ""],
    ["https://a.test/x", "https://a.test/x"],
  ])("edits %j as %j", (url, want) => {
    expect(editableAddress(url)).toBe(want);
  });

  it("counts no address and about:blank as no page", () => {
    expect(hasPage("")).toBe(false);
    expect(hasPage(" about:blank ")).toBe(false);
    expect(hasPage(undefined)).toBe(false);
    expect(hasPage("https://a.test")).toBe(true);
  });
});
