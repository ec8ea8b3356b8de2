// Drives Brisklane's MCP server with the official MCP SDK client and prints one JSON summary line.
// Usage: node mcp_client.mjs http <url> <token>
//        node mcp_client.mjs stdio <bridge program>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [mode, target, token] = process.argv.slice(2);
const transport =
  mode === 'http'
    ? new StreamableHTTPClientTransport(new URL(target), {
        requestInit: { headers: { Authorization: `Bearer ${token}` } },
      })
    : new StdioClientTransport({ command: target, args: [], env: { ...process.env }, stderr: 'inherit' });

const client = new Client({ name: 'interop-client', version: '1.0.0' });
await client.connect(transport);

const text = (result) => result.content.map((c) => c.text).join('');
const tools = await client.listTools();
const hosts = await client.callTool({ name: 'list_hosts', arguments: {} });
const exec = await client.callTool({ name: 'exec', arguments: { host: 'web', command: 'echo interop-$((40+2))' } });

// Two slow calls at once: they must run side by side, not one after the other.
const started = Date.now();
const parallel = await Promise.all(
  ['a', 'b'].map((tag) =>
    client.callTool({ name: 'exec', arguments: { host: 'web', command: `sleep 1; echo ${tag}` } }),
  ),
);
const parallelMs = Date.now() - started;

// A command in an open terminal whose shell marks its commands: its output and exit status when it ends.
const terminals = JSON.parse(text(await client.callTool({ name: 'list_terminals', arguments: {} })));
const terminal =
  terminals.length === 0
    ? null
    : JSON.parse(
        text(
          await client.callTool({
            name: 'terminal_send',
            arguments: { terminal_id: terminals[0].terminal_id, text: 'echo sdk-$((6*7)); false', enter: true, wait: 20 },
          }),
        ),
      );

console.log(
  JSON.stringify({
    server: client.getServerVersion(),
    tools: tools.tools.map((t) => t.name),
    hosts: JSON.parse(text(hosts)),
    exec: JSON.parse(text(exec)),
    execError: exec.isError,
    parallel: parallel.map((r) => JSON.parse(text(r)).stdout),
    parallelMs,
    terminal,
  }),
);
await client.close();
