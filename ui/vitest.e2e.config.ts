import { defineConfig } from 'vitest/config';

// Browser flows: Debian's chromium through playwright-core against the built page (dist/), one
// file at a time (each drives a browser of its own).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 90_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
