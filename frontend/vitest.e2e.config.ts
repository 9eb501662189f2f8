import { defineConfig } from 'vitest/config';

// Browser flows against the real server binary; one file at a time, each with its own server.
// The bounds are generous: they end only failing runs, and a loaded machine is slow.
export default defineConfig({
  test: {
    include: ['e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 180_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
