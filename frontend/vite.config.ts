/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// Build stamp shown beside the version: UTC minutes, or SOURCE_DATE_EPOCH for reproducible builds.
function buildStamp(): string {
  const epoch = process.env.SOURCE_DATE_EPOCH;
  const d = epoch ? new Date(Number(epoch) * 1000) : new Date();
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}${p(d.getUTCHours())}${p(d.getUTCMinutes())}`;
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: { __BUILD_STAMP__: JSON.stringify(buildStamp()) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // The entry page may carry exactly one inline script (its hash goes into the server's CSP).
    modulePreload: false,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Page tests render whole pages under jsdom; on a busy machine 5 s is not enough for the slowest,
    // and a test must outlast its longest wait (asyncUtilTimeout in testSetup.ts).
    testTimeout: 60_000,
    setupFiles: ['src/testSetup.ts'],
  },
});
