// The internal reports as an analyst uses them: the bank report shown for a quarter and
// downloaded as CSV, the deals as a Word document, and the work-time form.
// Runs alone: it sets and clears the organisation's head and refreshes the reporting copy.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { admin, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { walk } from './lib/flow.mjs';
import { canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('show and download the internal reports', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  // The deals document is signed by the organisation's head: without one the page answers the
  // error page. The administrator heads its organisation unless someone does.
  const headed = await sql(
    `UPDATE subdivisions.subdivisions s SET shef_id = u.user_id FROM passport.users u
      WHERE u.user_login = :'login' AND s.subdivision_id = u.organization_id
        AND s.organization_id = u.organization_id AND coalesce(s.shef_id, 0) = 0 RETURNING s.subdivision_id`,
    { login: admin.login });
  try {
    await walk(browser, 'reports-inside', (page) => flow(page));
  } finally {
    if (headed) await sql(`UPDATE subdivisions.subdivisions SET shef_id = NULL WHERE subdivision_id = :'s'`, { s: headed });
  }
});

async function flow(page) {
  // a fresh copy gives the reports their data-as-of time
  await signIn(page, '/reports/');
  await Promise.all([page.waitForURL((u) => u.pathname === '/reports/update/'),
    page.locator('[data-test="refresh"]').click()]);

  await page.goto(url('/reports/inside/1/'));
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Ежеквартальный отчет в банк');
  await page.getByLabel('Год').fill('2024');
  await page.getByLabel('Кварталы').selectOption(['1', '2']);
  await Promise.all([page.waitForLoadState('load'), page.locator('[data-test="show"]').click()]);
  await page.locator('[data-test="report"], [data-test="errors"]').first().waitFor();
  await screenshot(page, 'reports-inside-bank');
  await page.getByLabel('Кварталы').selectOption(['1']);
  const [csv] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test="download"]').click()]);
  assert.equal(csv.suggestedFilename(), 'Ежеквартальный отчет в банк.csv');
  const bytes = await readFile(await csv.path());
  // windows-1251: "Ежеквартальный" starts with 0xC5 0xE6
  assert.equal(bytes[0], 0xc5);
  assert.equal(bytes[1], 0xe6);

  await page.goto(url('/reports/inside/4/'));
  const [doc] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test="download"]').click()]);
  assert.equal(doc.suggestedFilename(), 'сделки.doc');
  assert.match(await readFile(await doc.path(), 'utf8'), /Перечень сделок/);

  await page.goto(url('/reports/inside/5/'));
  await page.locator('[data-test="date-begin"]').waitFor();
  await screenshot(page, 'reports-inside-worktime');
}
