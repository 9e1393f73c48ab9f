// The stack answers through nginx: a page of the application and a static asset.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import { openBrowser, screenshot, url } from './lib/browser.mjs';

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
