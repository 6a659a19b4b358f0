import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The page is built into the client; KYT_PAGE_OUT names the folder the build embeds.
export default defineConfig({
  plugins: [svelte()],
  base: '/',
  build: {
    outDir: process.env.KYT_PAGE_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
