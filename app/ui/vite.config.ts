import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

// Two documents share one bridge module: "index.html" (window "main") and
// "pip.html" (window "pip"). Asset paths stay absolute: they are the keys of
// the embedded asset table.
export default defineConfig({
  base: "/",
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        pip: resolve(import.meta.dirname, "pip.html"),
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
