// Reads a file of Content-Length frames through vscode-jsonrpc's stream reader, as fast
// as the reader takes them, and prints {"messages":n,"bytes":b,"seconds":s}.
// Usage: node read_frames.mjs FILE EXPECTED_MESSAGES
import fs from 'node:fs';
import rpc from 'vscode-jsonrpc/node.js';

const [file, expectedText] = process.argv.slice(2);
const expected = Number(expectedText);
const bytes = fs.statSync(file).size;
const reader = new rpc.StreamMessageReader(fs.createReadStream(file));
let messages = 0;
const start = process.hrtime.bigint();
const finish = () => {
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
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
