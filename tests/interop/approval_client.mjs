// Calls exec through Brisklane's MCP server with the official MCP SDK client, so that each call waits for
// the user's answer in the app, and prints one JSON line: [{"text": …, "isError": …}, …] in call order.
// Usage: node approval_client.mjs <url> <token> <host> seq|par <command>...
//   seq: one call after the other; par: all calls at once.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token, host, mode, ...commands] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: 'Approval Client', version: '1.0.0' });
await client.connect(transport);

// The SDK's own request time-out is 60 s; a user may think for longer, as the server allows.
const call = async (command) => {
  const result = await client.callTool({ name: 'exec', arguments: { host, command } }, undefined, {
    timeout: 300000,
  });
  return { text: result.content.map((c) => c.text).join(''), isError: result.isError === true };
};

let results = [];
if (mode === 'par') {
  results = await Promise.all(commands.map(call));
} else {
  for (const command of commands) results.push(await call(command));
}
console.log(JSON.stringify(results));
await client.close();
