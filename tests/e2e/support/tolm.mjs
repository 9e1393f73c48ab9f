// The command line of this build, as the browser tests load fixtures with it.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

// Runs build/test/tolm with the arguments (CONFIG from the environment); fails with its stderr.
export function tolm(args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(root, 'build/test/tolm'), args, { env: { ...process.env, ...env } });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', (status) => (status === 0 ? resolve() : reject(new Error(`tolm ${args[0]}: ${err.trim()}`))));
  });
}

// Loads task templates of the organisation with `tolm task-templates import`, through a file in dir.
export async function importTaskTemplates(dir, org, templates) {
  const file = path.join(dir, 'templates.json');
  writeFileSync(file, JSON.stringify(templates));
  await tolm(['task-templates', 'import', String(org), file]);
}
