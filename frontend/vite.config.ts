// @ts-expect-error -- the config runs in Node; the app's types leave its modules out.
import { readFileSync } from "node:fs";
import { defineConfig, type Plugin } from "vitest/config";
import solid from "vite-plugin-solid";

// The icon package's index pulls in every one of its thousands of icons: each test file's fresh module
// graph paid seconds for it, and the build transformed them all only to drop most. Each icon is imported
// from its own module instead; the binding is the same default export the index re-exports.
function iconsByModule(): Plugin {
  const source = new URL("./node_modules/lucide-solid/dist/source/", import.meta.url);
  const moduleOf = new Map<string, string>();
  for (const index of ["icons/index.jsx", "aliases/aliases.jsx", "aliases/prefixed.jsx", "aliases/suffixed.jsx"]) {
    const text = readFileSync(new URL(index, source), "utf8");
    const file = new Map<string, string>();
    for (const m of text.matchAll(/import\s*\{\s*default as (\w+)\s*\}\s*from\s*"(?:\.\.\/icons\/|\.\/)([\w-]+)"/g)) {
      file.set(m[1], m[2]);
    }
    for (const block of text.matchAll(/export\s*\{([^}]*)\}/g)) {
      for (const m of block[1].matchAll(/(\w+) as (\w+)/g)) {
        const stem = file.get(m[1]);
        if (stem) moduleOf.set(m[2], stem);
      }
    }
  }
  return {
    name: "kyn:icons-by-module",
    enforce: "pre",
    transform(code, id) {
      if (id.includes("/node_modules/") || !code.includes('"lucide-solid"')) return null;
      return code.replace(/import\s*\{([^}]*)\}\s*from\s*"lucide-solid";?/g, (statement, names: string) => {
        const direct: string[] = [];
        const rest: string[] = [];
        for (const spec of names.split(",").map((s) => s.trim()).filter(Boolean)) {
          const [imported, local = imported] = spec.split(/\s+as\s+/);
          const stem = moduleOf.get(imported);
          if (stem) direct.push(`import ${local} from "lucide-solid/icons/${stem}";`);
          else rest.push(spec);
        }
        if (rest.length) direct.push(`import { ${rest.join(", ")} } from "lucide-solid";`);
        // Same line count, so stack traces still point at the test's own lines.
        return direct.join(" ") + "\n".repeat(statement.split("\n").length - 1);
      });
    },
  };
}

// A dictionary ships as JSON: the engine reads one JSON text far more cheaply than an object
// literal of hundreds of members, which it compiles in every page that loads it.
export function dictionariesAsJson(): Plugin {
  const file = /\/src\/i18n\/(dictionary|dictionaries\/[\w-]+)\.ts$/;
  const only = /(?:^|\n)export const DICTIONARY: Record<string, string> = (\{[\s\S]*\});\s*$/;
  return {
    name: "kyn:dictionaries-as-json",
    apply: "build",
    enforce: "pre",
    transform(code, id) {
      if (!file.test(id)) return null;
      const m = only.exec(code);
      const shape = `${id}: a dictionary holds only "export const DICTIONARY: Record<string, string> = {…};" of literal texts`;
      // Before it, only comments: anything else would be dropped.
      if (!m || !/^(?:[ \t]*(?:\/\/.*)?\n)*$/.test(code.slice(0, m.index) + "\n")) this.error(shape);
      let texts: Record<string, unknown>;
      try {
        texts = new Function(`"use strict"; return (${m[1]});`)();
      } catch (e) {
        this.error(`${shape} (${e})`);
      }
      for (const [key, value] of Object.entries(texts)) {
        if (typeof value !== "string") this.error(`${id}: the text of ${JSON.stringify(key)} is not a string`);
      }
      return { code: `export const DICTIONARY = JSON.parse(${JSON.stringify(JSON.stringify(texts))});\n`, map: null };
    },
  };
}

export default defineConfig({
  plugins: [iconsByModule(), dictionariesAsJson(), solid()],
  build: {
    target: "es2022",
    // Preloading of lazy modules works in every webview through Vite's polyfill.
    modulePreload: { polyfill: true },
    chunkSizeWarningLimit: 2048,
  },
  // The highlight worker loads its grammars lazily, which needs a module worker.
  worker: { format: "es" },
  test: {
    // A DOM costs its start-up in every file; files of pure logic say `@vitest-environment node`.
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // Once transforms are cached the main process mostly waits: one worker per core, not one less.
    maxWorkers: "100%",
    // Tests wait for what they need with generous limits; a loaded machine must not hit this one.
    testTimeout: 30_000,
  },
});
