import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import tailwindcss from "@tailwindcss/vite";
import { svelteTesting } from "@testing-library/svelte/vite";

// The four font faces keep the names the page is known by, with the content hash
// the build adds.
const FONT_NAMES = {
  "IBMPlexSans_400Regular.ttf": "IBMPlexSans-Regular",
  "IBMPlexSans_700Bold.ttf": "IBMPlexSans-Bold",
  "IBMPlexSans_700Bold_Italic.ttf": "IBMPlexSans-BoldItalic",
  "IBMPlexSans_500Medium_Italic.ttf": "IBMPlexSans-MediumItalic",
};

function assetFileNames(asset) {
  const name = (asset.originalFileNames?.[0] ?? asset.names?.[0] ?? "").split("/").pop();
  const font = FONT_NAMES[name];
  return font ? `assets/${font}-[hash][extname]` : "assets/[name]-[hash][extname]";
}

// The shell serves the built files from its embedded table; a development build
// of the shell loads them from this server instead.
export default defineConfig({
  plugins: [svelte(), tailwindcss(), svelteTesting()],
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true, target: "es2022", rollupOptions: { output: { assetFileNames } } },
  test: { environment: "node", include: ["src/**/*.test.ts"] },
});
