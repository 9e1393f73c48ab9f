// The integration bridge's stand-in as the browser tests steer it: scripts/test passes its address
// (E2E_BRIDGE_URL) and the file with its token (E2E_BRIDGE_TOKENS).
import { readFile } from 'node:fs/promises';

const env = process.env;

export function canSteerBridge() {
  return Boolean(env.E2E_BRIDGE_URL && env.E2E_BRIDGE_TOKENS);
}

// The next `times` requests for `path` are answered with a failure, as a bridge that is down would.
export async function failBridge(path, times) {
  const token = (await readFile(env.E2E_BRIDGE_TOKENS, 'utf8')).split('\n')[0].trim();
  const answer = await fetch(new URL('/control/fail', env.E2E_BRIDGE_URL), {
    method: 'POST',
    headers: { Auth: token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ path, times }),
  });
  if (answer.status !== 200) throw new Error(`bridge control: ${answer.status} ${await answer.text()}`);
}

// One control call of the stand-in ("lot", "proposal", "file", ...); its JSON answer.
export async function steerBridge(path, body) {
  const token = (await readFile(env.E2E_BRIDGE_TOKENS, 'utf8')).split('\n')[0].trim();
  const answer = await fetch(new URL(`/control/${path}`, env.E2E_BRIDGE_URL), {
    method: 'POST',
    headers: { Auth: token, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (answer.status !== 200) throw new Error(`bridge control: ${answer.status} ${await answer.text()}`);
  return answer.json();
}
