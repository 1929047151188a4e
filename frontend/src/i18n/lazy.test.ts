// @vitest-environment node
import { describe, expect, it, vi } from "vitest";

// The back end's table stands for all the translator's tables: they are made together.
vi.mock("./backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("./backend")>();
  return { ...real, backendTable: vi.fn(real.backendTable) };
});

describe("translator tables", () => {
  it("are made on the first lookup that needs them, once", async () => {
    const { backendTable } = await import("./backend");
    const { canonical, isStatusText, translate } = await import("./translate");
    // A page in Chinese whose views write Chinese reads none of them.
    expect(translate("zh", "设置")).toBe("设置");
    expect(canonical("无 Git 仓库")).toBe("无 Git 仓库");
    expect(canonical("预览 · 周报.md")).toBe("预览 · 周报.md");
    expect(backendTable).not.toHaveBeenCalled();

    expect(canonical("Settings")).toBe("设置");
    expect(translate("en", "设置")).toBe("Settings");
    expect(isStatusText("Settings")).toBe(false);
    expect(backendTable).toHaveBeenCalled();
    // Every later read returns the same table.
    expect(backendTable()).toBe(backendTable());
  });
});
