// The mail side of the browser tests: a loopback SMTP sink that keeps what the mail stand-in
// sends, the mail stand-in started against it, and readers of the kept messages.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

// A loopback SMTP server that keeps every message: {to: [addresses], data}.
export function smtpSink() {
  const messages = [];
  const server = net.createServer((socket) => {
    let buffer = '';
    let inData = false;
    let current = { to: [], data: '' };
    socket.write('220 sink ESMTP\r\n');
    socket.on('data', (chunk) => {
      buffer += chunk.toString('latin1');
      for (;;) {
        if (inData) {
          const end = buffer.indexOf('\r\n.\r\n');
          if (end < 0) return;
          current.data = Buffer.from(buffer.slice(0, end), 'latin1').toString('utf8');
          buffer = buffer.slice(end + 5);
          messages.push(current);
          current = { to: [], data: '' };
          inData = false;
          socket.write('250 queued\r\n');
          continue;
        }
        const eol = buffer.indexOf('\r\n');
        if (eol < 0) return;
        const line = buffer.slice(0, eol);
        buffer = buffer.slice(eol + 2);
        const verb = line.slice(0, 4).toUpperCase();
        if (verb === 'EHLO' || verb === 'HELO') socket.write('250 sink\r\n');
        else if (verb === 'RCPT') {
          current.to.push(/<([^>]*)>/.exec(line)?.[1] || '');
          socket.write('250 ok\r\n');
        } else if (verb === 'DATA') {
          inData = true;
          socket.write('354 go on\r\n');
        } else if (verb === 'QUIT') {
          socket.end('221 bye\r\n');
          return;
        } else socket.write('250 ok\r\n');
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, messages, port: server.address().port }));
  });
}

// The mail stand-in on a copy of CONFIG (in dir) that sends to the sink; kill() stops it.
export function startMailer(dir, sink) {
  const mailer = path.join(root, 'build/test/mailer_standin');
  if (!existsSync(mailer)) throw new Error(`${mailer} is not built`);
  const config = path.join(dir, 'mailer.yml');
  writeFileSync(config, `${readFileSync(process.env.CONFIG, 'utf8')}\nsmtp:\n  host: "127.0.0.1"\n  port: ${sink.port}\n` +
    '  from: "tolm@localhost.localdomain"\n  starttls: false\n', { mode: 0o600 });
  return spawn(mailer, ['--config', config], { stdio: 'ignore' });
}

// "=?UTF-8?B?...?=" words of a header as text.
function decodeWords(text) {
  return text.replace(/=\?UTF-8\?B\?([^?]*)\?=\s*/gi, (_, b) => Buffer.from(b, 'base64').toString('utf8'));
}

export function subjects(messages, to) {
  return messages.filter((m) => m.to.includes(to)).map((m) => {
    const header = /^Subject:((?:.*)(?:\r\n[ \t].*)*)/m.exec(m.data);
    return header ? decodeWords(header[1].replace(/\r\n[ \t]/g, ' ').trim()) : '';
  });
}

// The bodies of the messages to the address, as text (the stand-in sends them in Base64).
export function bodies(messages, to) {
  return messages.filter((m) => m.to.includes(to)).map((m) => {
    const split = m.data.indexOf('\r\n\r\n');
    const head = m.data.slice(0, split);
    const body = m.data.slice(split + 4);
    return /^Content-Transfer-Encoding:\s*base64/im.test(head)
      ? Buffer.from(body.replace(/\s+/g, ''), 'base64').toString('utf8') : body;
  });
}

export async function waitFor(check, what, tries = 150) {
  for (let i = 0; i < tries; i += 1) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}
