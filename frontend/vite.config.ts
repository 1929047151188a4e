import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";

export default defineConfig({
  plugins: [solid()],
  build: {
    target: "es2022",
    // Preloading of lazy modules works in every webview through Vite's polyfill.
    modulePreload: { polyfill: true },
    chunkSizeWarningLimit: 2048,
  },
  // The highlight worker loads its grammars lazily, which needs a module worker.
  worker: { format: "es" },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // Tests wait for what they need with generous limits; a loaded machine must not hit this one.
    testTimeout: 30_000,
  },
});
