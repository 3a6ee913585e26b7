// Builds the page that every window loads into dist/, which the core embeds, and runs the unit tests.
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [svelte()],
  // Every URL in the built page is relative to the page's own address: the server serves the page
  // and its files under a per-run secret path prefix that only the page's own requests carry.
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The web views support module preloading natively; the polyfill would only add bytes.
    modulePreload: { polyfill: false },
    // Every script and stylesheet is a file: the pages' content security policy allows no inline code.
    assetsInlineLimit: 0,
    rolldownOptions: {
      // The bridge is also an entry of its own, "/assets/bridge.js", that keeps its exports: tools
      // that drive a page from outside (the browser tests) import it in the page and call the core
      // through the page's own connection, exactly as a view does. The page itself never loads it.
      input: { index: 'index.html', bridge: 'src/lib/bridge/index.ts' },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: (chunk) => (chunk.name === 'bridge' ? 'assets/bridge.js' : 'assets/[name]-[hash].js'),
      },
    },
  },
  // The views' tests mount components in a simulated page: Svelte's browser build.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : {},
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // The test files share their workers' module graph rather than each loading it afresh: the
    // tests take a few seconds, loading and setting up the modules per file most of a minute of
    // processor time. The tests leave no state behind them (they pass in any order, shuffled).
    isolate: false,
  },
});
