// The stack answers through nginx: a page of the application and a static asset; what the
// front server adds and what it keeps to this machine.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import http from 'node:http';
import { openBrowser, screenshot, url } from './lib/browser.mjs';
import { canQuery, sql } from './support/db.mjs';

// One GET to the front server from a chosen local address (any 127.x.y.z is this machine, but
// only 127.0.0.1 and ::1 count as its own), raw path and headers kept as given. Answers
// {status, headers}.
function getFrom(localAddress, path, headers = {}) {
  const front = new URL(url('/'));
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port: front.port, path, localAddress, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers }));
    });
    req.on('error', reject);
    req.setTimeout(10_000, () => req.destroy(new Error(`no answer to ${path}`)));
  });
}

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('metrics are proxied to the application', async () => {
  const page = await browser.newPage();
  const response = await page.goto(url('/metrics/'));
  assert.equal(response.status(), 200);
  const metrics = JSON.parse(await response.text());
  assert.match(JSON.stringify(metrics), /"Alloc":\d+/);
  const shot = await screenshot(page, 'metrics');
  assert.ok((await stat(shot)).size > 0);
  await page.close();
});

test('static assets are served by nginx', async () => {
  const page = await browser.newPage();
  const response = await page.goto(url('/static/vendor/bootstrap/bootstrap.min.css'));
  assert.equal(response.status(), 200);
  const headers = response.headers();
  assert.match(headers['content-type'], /^text\/css/);
  // Set by the front server's static location only, never by the application.
  assert.match(headers['cache-control'] ?? '', /max-age=3600/);
  assert.equal(headers['x-content-type-options'], 'nosniff');
  assert.match(await response.text(), /Bootstrap/);

  const missing = await page.goto(url('/static/vendor/bootstrap/none.css'));
  assert.equal(missing.status(), 404);
  await page.close();
});

test('metrics answer this machine only, however the path is spelled', async () => {
  assert.equal((await getFrom('127.0.0.1', '/metrics/')).status, 200);
  const cases = [
    { path: '/metrics/', status: 403 },
    { path: '/metrics', status: 403 },
    { path: '//metrics/', status: 403 },
    { path: '/%6Detrics/', status: 403 },
    { path: '/metrics/?x=1', status: 403 },
    { path: '/metrics/', headers: { 'X-Real-Ip': '127.0.0.1', 'X-Forwarded-For': '127.0.0.1' }, status: 403 },
    // The application sends another spelling on to "/metrics/", which is refused in turn.
    { path: '/METRICS/', status: 301 },
  ];
  for (const c of cases) {
    const { status, headers } = await getFrom('127.0.0.2', c.path, c.headers);
    assert.equal(status, c.status, `${c.path} ${JSON.stringify(c.headers ?? {})}`);
    if (status === 301) assert.equal(new URL(headers.location, url('/')).pathname, '/metrics/');
  }
});

test('pages are never framed nor sniffed, each header once', async () => {
  for (const path of ['/login/', '/no-such-page/', '/']) {
    const { status, headers } = await getFrom('127.0.0.1', path);
    assert.ok([200, 302, 404].includes(status), `${path}: ${status}`);
    assert.equal(headers['x-frame-options'], 'DENY', path);
    assert.equal(headers['x-content-type-options'], 'nosniff', path);
  }
});

test('the icon is served and linked from the pages', async () => {
  const page = await browser.newPage();
  await page.goto(url('/login/'));
  const links = await page.locator('link[rel=icon]').evaluateAll((nodes) => nodes.map((n) => n.href));
  assert.ok(links.length > 0, 'no icon link');
  for (const href of [...links, url('/favicon.ico')]) {
    const response = await page.request.get(href);
    assert.equal(response.status(), 200, href);
    assert.match(response.headers()['content-type'] ?? '', /^image\//, href);
    assert.ok((await response.body()).length > 0, href);
  }
  await page.close();
});

test('the application works in its database as a role without superuser powers', async (t) => {
  if (!canQuery()) return t.skip('no database access (TOLM_PG_* not set)');
  // A sign-in page with its session work, so that the server has its connections open.
  const page = await browser.newPage();
  await page.goto(url('/login/'));
  await page.close();
  const roles = await sql(
    `SELECT coalesce(string_agg(DISTINCT A.usename || CASE WHEN R.rolsuper THEN ' (superuser)' ELSE '' END, ', '), '')
       FROM pg_stat_activity A JOIN pg_roles R ON R.oid = A.usesysid
      WHERE A.datname = current_database() AND A.pid <> pg_backend_pid()`,
  );
  assert.notEqual(roles, '', 'the server holds no connection to its database');
  assert.doesNotMatch(roles, /superuser/);
});
