import { describe, expect, it } from "vitest";
import { displayAddress, hasPage, normalizeAddress } from "./address";

describe("the address bar", () => {
  it.each([
    ["example.com", "https://example.com"],
    ["  example.com/path?q=1  ", "https://example.com/path?q=1"],
    ["https://a.test", "https://a.test"],
    ["HTTP://A.test", "HTTP://A.test"],
    ["about:blank", "about:blank"],
    ["localhost:3000", "localhost:3000"],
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

  it("counts no address and about:blank as no page", () => {
    expect(hasPage("")).toBe(false);
    expect(hasPage(" about:blank ")).toBe(false);
    expect(hasPage(undefined)).toBe(false);
    expect(hasPage("https://a.test")).toBe(true);
  });
});
