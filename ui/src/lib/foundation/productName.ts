// The product name every page shows: set by the core's page script, else the shell's application
// name, else "Lumo".

export const kFallbackProduct = 'Lumo';

export async function resolveProductName(fromPage: unknown, askShell: () => Promise<unknown>): Promise<string> {
  if (typeof fromPage === 'string' && fromPage.trim() !== '') return fromPage.trim();
  try {
    const name = await askShell();
    if (typeof name === 'string' && name.trim() !== '') return name.trim();
  } catch {
    // The shell could not tell; the fixed name stands in.
  }
  return kFallbackProduct;
}
