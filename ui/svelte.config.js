// Svelte compiler options shared by the build, the tests and svelte-check.
export default {
  compilerOptions: { runes: true },
};
