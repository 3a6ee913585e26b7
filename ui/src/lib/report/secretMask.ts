// Hides secrets in text that leaves this computer (a chat's reading copy, a problem report):
// private keys, providers' API keys, tokens, credentials in URLs and values assigned to names
// that say they are secret are replaced by "••••".

const kMask = '••••';

// Prefixes kept, the rest of the key masked: AI providers' keys need 16 key characters after
// the prefix, GitHub tokens 20.
const kKeyPatterns: RegExp[] = [
  /\b(sk-ant-(?:api|admin)\d{2}-|sk-proj-|sk-or-v1-|sk-)[A-Za-z0-9_-]{16,}/g,
  /\b(gsk_|xai-|pplx-|hf_|r8_|AIza)[A-Za-z0-9_-]{16,}/g,
  /\b(ghp_|gho_|ghu_|ghs_|ghr_|github_pat_)[A-Za-z0-9_]{20,}/g,
  /\b(AKIA|ASIA)[A-Z0-9]{16}\b/g,
  /\b(xox[abprs]-)[A-Za-z0-9-]{10,}/g,
];

const kPrivateKey = /-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?(?:-----END [A-Z0-9 ]*PRIVATE KEY-----|$)/g;
const kAuthValue = /\b(Bearer|Basic)\s+([A-Za-z0-9._~+/=-]{16,})/g;
const kUrlPassword = /(\b[a-z][a-z0-9+.-]*:\/\/[^\s:/@]+:)([^\s@/]+)(@)/gi;
const kAssigned =
  /((?:api_key|apikey|api-key|secret|token|password|passwd|pwd|access_key|private_key)[A-Za-z0-9_-]*["']?\s*[:=]\s*["']?)([^\s"',;]{6,})/gi;

function secretLooking(value: string): boolean {
  return /[A-Za-z]/.test(value) && (/\d/.test(value) || value.length >= 20) && !value.includes(kMask);
}

export function maskSecrets(text: string): string {
  let out = text.replace(kPrivateKey, `[private key ${kMask}]`);
  for (const pattern of kKeyPatterns) out = out.replace(pattern, (_all, prefix: string) => `${prefix}${kMask}`);
  out = out.replace(kAuthValue, (_all, scheme: string) => `${scheme} ${kMask}`);
  out = out.replace(kUrlPassword, (_all, head: string, _password: string, at: string) => `${head}${kMask}${at}`);
  out = out.replace(kAssigned, (all, head: string, value: string) => (secretLooking(value) ? `${head}${kMask}` : all));
  return out;
}
