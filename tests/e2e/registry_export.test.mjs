// A new user filters the contract registry by state and downloads it as a workbook: the
// progress line shows, the file arrives, and its rows are the ones the filter selects.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { openBrowser, screenshot, url, signInAs } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';
import { unzipEntry } from './support/zip.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// The text of every cell of the first sheet, row by row.
function sheetRows(bytes) {
  const xml = unzipEntry(bytes, 'xl/worksheets/sheet1.xml');
  return [...xml.matchAll(/<row[^>]*>(.*?)<\/row>/gs)].map((row) =>
    [...row[1].matchAll(/<c [^>]*?(?:\/>|>(.*?)<\/c>)/gs)].map((c) => {
      const text = /<t[^>]*>(.*?)<\/t>/s.exec(c[1] || '') || /<v>(.*?)<\/v>/s.exec(c[1] || '');
      return text ? text[1] : '';
    }));
}

// 12 contracts the user may view: 5 in execution, 7 drafts; the route right of contracts.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_export');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const role = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{12000}')
     RETURNING role_id`, { org, name: `Выгрузка ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`, { role, id: user.id });
  const rights = JSON.stringify({ [user.id]: ['contract_view'] });
  await sql(`INSERT INTO contracts.contracts (organization_id, user_id, meta_info, current_rights)
     SELECT :'org', :'id', jsonb_build_object('cs', jsonb_build_object(
         'Alias', CASE WHEN i <= 5 THEN 'state_contract_progress' ELSE 'state_initial' END,
         'Title', CASE WHEN i <= 5 THEN 'Исполнение' ELSE 'Проект' END)), :'rights'::jsonb
       FROM generate_series(1, 12) i`, { org, id: user.id, rights });
  return { tag, user };
}

test('a new user downloads the filtered contract registry with its progress shown', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(page, s.user.login, s.user.password);
    await page.goto(url('/registry/contracts/'));
    await page.locator('[data-alias="state"] select').selectOption({ label: 'Исполнение' });
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="apply"]').click()]);
    const total = (await page.locator('[data-test="total"]').innerText()).trim();
    assert.equal(total, '5');

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('[data-test="export"]').click(),
    ]);
    const line = page.locator('[data-test="export-progress"]');
    await line.waitFor({ state: 'visible' });
    assert.equal(download.suggestedFilename(), 'Реестр_договоров.xlsx');
    const rows = sheetRows(await readFile(await download.path()));
    assert.equal(rows[0][0], 'Реестр договоров');
    const state = rows[1].indexOf('Статус договора');
    assert.ok(state >= 0, `labels: ${rows[1]}`);
    const data = rows.slice(2);
    assert.equal(data.length, 5);
    assert.ok(data.every((r) => r[state] === 'Исполнение'), JSON.stringify(data));
    await page.waitForFunction(() => /Выгружено 5 из 5/.test(
      document.querySelector('[data-test="export-progress"]').textContent));
    await screenshot(page, 'registry-export');
    assert.deepEqual(failures, []);
  } catch (e) {
    await screenshot(page, 'registry-export-failure');
    throw e;
  } finally {
    await page.close();
  }
});
