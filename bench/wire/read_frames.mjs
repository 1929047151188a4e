// Reads a file of Content-Length frames through vscode-jsonrpc's stream reader, as fast
// as the reader takes them, and prints {"messages":n,"bytes":b,"seconds":s}, the seconds
// being this process's CPU time (user and system, every thread of it).
// Usage: node read_frames.mjs FILE EXPECTED_MESSAGES
import fs from 'node:fs';
import rpc from 'vscode-jsonrpc/node.js';

const [file, expectedText] = process.argv.slice(2);
const expected = Number(expectedText);
const bytes = fs.statSync(file).size;
const reader = new rpc.StreamMessageReader(fs.createReadStream(file));
let messages = 0;
const start = process.cpuUsage();
const finish = () => {
  const used = process.cpuUsage(start);
  const seconds = (used.user + used.system) / 1e6;
  process.stdout.write(JSON.stringify({ messages, bytes, seconds }) + '\n');
  process.exit(messages === expected ? 0 : 1);
};
reader.onError((e) => {
  process.stderr.write(`read error: ${e}\n`);
  process.exit(2);
});
reader.onClose(finish);
reader.listen(() => {
  if (++messages === expected) finish();
});
