import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The program serves dist/index.html and dist/assets/* only, so every file the page needs
// (the icon included) must land in assets/.
export default defineConfig({
  plugins: [react()],
  base: '/',
  publicDir: false,
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 700,
  },
  server: {
    // `npm run dev` talks to a running ai-drovale-server (make dev) on its default port.
    proxy: { '/api': `http://127.0.0.1:${process.env.AI_DROVALE_PORT ?? '7777'}` },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Past the 5 s default, which a loaded machine can miss; it ends only a hanging test.
    testTimeout: 60_000,
  },
});
