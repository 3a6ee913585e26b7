// Drives lumo_permit with the official MCP TypeScript client, as Claude Code and Codex speak to
// it: connect (initialize and the initialized notification), ping, list the tools, then make
// each call of the plan in turn. Prints one JSON report on standard output; exits 1 with the
// error on standard error when anything fails.
//
//   node drive_lumo_permit.mjs '<plan json>'
//   plan: {"server": path, "args": [...], "env": {...}, "calls": [{"name": ..., "arguments": {...}}]}
//   a call may carry "pad": N, N bytes of content put into its arguments' input (a file an agent
//   writes); its failure is then reported as {"error": message} in place of its result.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const plan = JSON.parse(process.argv[2]);
const transport = new StdioClientTransport({
  command: plan.server,
  args: plan.args ?? [],
  env: plan.env ?? {},
  stderr: "pipe",
});
let serverStderr = "";
transport.stderr?.on("data", (chunk) => (serverStderr += chunk));
let serverExit = null;
const client = new Client({ name: "lumo-test-client", version: "1.0.0" });

try {
  await client.connect(transport);
  const report = {
    serverInfo: client.getServerVersion(),
    capabilities: client.getServerCapabilities(),
    ping: await client.ping(),
    tools: (await client.listTools()).tools,
    results: [],
  };
  for (const { pad, ...call } of plan.calls ?? []) {
    if (pad) call.arguments.input.content = "x".repeat(pad);
    // A question or permission waits for the user: no client-side time-out beyond the test's own.
    try {
      report.results.push(await client.callTool(call, undefined, { timeout: 60000 }));
    } catch (error) {
      if (!pad) throw error;
      report.results.push({ error: String(error?.message ?? error) });
    }
  }
  const child = transport._process;
  const exited = new Promise((resolve) => child?.on("exit", (code) => resolve(code)) ?? resolve(null));
  await client.close();
  serverExit = await exited;
  report.serverExit = serverExit;
  report.serverStderr = serverStderr;
  process.stdout.write(JSON.stringify(report) + "\n");
} catch (error) {
  process.stderr.write(`mcp client failed: ${error?.stack ?? error}\nserver stderr: ${serverStderr}\n`);
  process.exit(1);
}
