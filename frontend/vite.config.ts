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

export default defineConfig({
  plugins: [iconsByModule(), solid()],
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
