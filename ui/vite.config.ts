import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The build output (dist/) is compiled into the program; the page is served from the shell's own
// scheme, so asset URLs stay absolute ("/assets/...").
export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 4096, reportCompressedSize: false },
  // Page unit tests run in jsdom with a scripted back end (src/test/); the browser flows in
  // e2e/ have their own configuration (vitest.e2e.config.ts).
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // Above the 15 s waits of src/test/setup.ts: on a loaded machine a flow may take a while.
    testTimeout: 30_000,
  },
});
