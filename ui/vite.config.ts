import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';
import { readFileSync } from 'node:fs';

// The version is the CMake project's: handed in by the build, or read from CMakeLists.txt when the
// page is built or tested on its own.
function projectVersion(): string {
  if (process.env.INSTALLER_VERSION) return process.env.INSTALLER_VERSION;
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /project\([^)]*\bVERSION\s+([0-9.]+)/.exec(cmake);
  if (!found) throw new Error('CMakeLists.txt names no project VERSION');
  return found[1];
}

// Output names are what the host embeds: assets/index-{hash}.js, assets/index-{hash}.css and
// the lazily imported window controls as assets/window-{hash}.js.
export default defineConfig({
  plugins: [preact()],
  // Build settings arrive from CMake as INSTALLER_* variables (see cmake/BuildSettings.cmake).
  envPrefix: 'INSTALLER_',
  define: { 'import.meta.env.INSTALLER_VERSION': JSON.stringify(projectVersion()) },
  base: '/',
  build: {
    outDir: process.env.INSTALLER_PAGE_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/test/setup.ts'],
  },
});
