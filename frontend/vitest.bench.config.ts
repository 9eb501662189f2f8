import { defineConfig } from 'vitest/config';

// The front end's benchmarks (bench/frontend.sh); not part of the tests.
export default defineConfig({
  test: { include: ['bench/**/*.test.ts'], environment: 'node', testTimeout: 300_000, hookTimeout: 60_000, fileParallelism: false },
});
