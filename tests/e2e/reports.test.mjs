// A user refreshes the reporting copy and downloads both statutory reports as CSV files in
// windows-1251 with LF line ends.
// Runs alone: it sets and clears the organisation's head and counts the reporting copies.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { openBrowser, screenshot, url, signInAs } from './lib/browser.mjs';
import { addUser, canQuery, grantRoutes, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// The file's lines, decoded from windows-1251; a CR anywhere fails.
async function csvLines(download) {
  const bytes = await readFile(await download.path());
  assert.ok(!bytes.includes(0x0d), 'the file has a CR');
  const text = new TextDecoder('windows-1251').decode(bytes);
  assert.ok(text.endsWith('\n'), 'the file does not end with its LF');
  return text.slice(0, -1).split('\n');
}

// Asks the report of the user's own unit for 2024 as a file.
async function download(page, path) {
  await page.goto(url(path));
  await page.locator('[data-test="year"]').fill('2024');
  await page.locator('[data-test="organizer"]').selectOption({ index: 1 });
  const [file] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('[data-test="download"]').click(),
  ]);
  return file;
}

test('a user refreshes the copy and downloads both statutory reports', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const user = await addUser('e2e_reports');
  await grantRoutes(user, [10000]);
  // The summary's signature line names the organisation's head: the user, unless it has one.
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const headed = await sql(
    `UPDATE subdivisions.subdivisions SET shef_id = :'id' WHERE organization_id = :'org'
       AND subdivision_id = organization_id AND coalesce(shef_id, 0) = 0 RETURNING subdivision_id`,
    { id: user.id, org });
  const before = Number(await sql('SELECT count(*) FROM report.checkpoints'));
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(page, user.login, user.password);
    await page.goto(url('/reports/'));
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="refresh"]').click()]);
    await page.locator('[data-test="report-fz223-1"]').waitFor();
    assert.equal(Number(await sql('SELECT count(*) FROM report.checkpoints')), before + 1);

    const summary = await download(page, '/reports/fz223/1/');
    assert.equal(summary.suggestedFilename(), 'Сводный отчет по договорам по 223-ФЗ.csv');
    const lines = await csvLines(summary);
    assert.equal(lines[0], ';;УТВЕРЖДАЮ');
    assert.match(lines[5], /^Сведения о результатах закупок товаров, работ, услуг .* 2024 года$/);
    assert.equal(lines[6], 'Наименование;Количество заключенных договоров;Общая стоимость, руб.');
    assert.equal(lines.length, 11, lines.join('\n'));

    const annual = await download(page, '/reports/fz223/2/');
    assert.equal(annual.suggestedFilename(), 'Годовой отчет о закупках.csv');
    const rows = await csvLines(annual);
    assert.match(rows[0], /^Годовой отчет о закупке товаров.* за 2024 год$/);
    assert.equal(rows[1], 'Раздел I. Информация об организации');
    assert.ok(rows.some((r) => r.startsWith('1;Всего заключено договоров по результатам закупок;')), rows.join('\n'));
    await screenshot(page, 'reports');
    assert.deepEqual(failures, []);
  } catch (e) {
    await screenshot(page, 'reports-failure');
    throw e;
  } finally {
    await page.close();
    if (headed) await sql(`UPDATE subdivisions.subdivisions SET shef_id = NULL WHERE subdivision_id = :'s'`, { s: headed });
  }
});
