import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

// Output names are what the host embeds: assets/index-{hash}.js, assets/index-{hash}.css and
// the lazily imported window controls as assets/window-{hash}.js.
export default defineConfig({
  plugins: [preact()],
  // Build settings arrive from CMake as INSTALLER_* variables (see cmake/BuildSettings.cmake).
  envPrefix: 'INSTALLER_',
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
