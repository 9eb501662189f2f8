import { defineConfig } from 'vitest/config';

// Browser flows against the real server binary; one file at a time, each with its own server.
export default defineConfig({
  test: {
    include: ['e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
