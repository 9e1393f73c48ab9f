// A new administrator edits a plan's portal settings, then downloads the configuration archive
// from the configurator's front page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { openBrowser, screenshot, url, signInAs, scrambled } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const admin = await addUser('e2e_export');
  await sql(`UPDATE passport.users SET is_admin = true WHERE user_id = :'id'`, { id: admin.id });
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: admin.id });
  const plan = await sql(`INSERT INTO gpz.gpz (organization_id, title) VALUES (:'org', :'title') RETURNING id`,
    { org, title: `План ${tag}` });
  await sql(`INSERT INTO gpz.eis (gpz_id, title, plan_type, begin_at, end_at) VALUES
     (:'plan', 'Черновик', 'Основной', '2025-01-01', '2025-12-31')`, { plan });
  const role = `Экспорт ${tag}`;
  await sql(`INSERT INTO configurator.roles (organization_id, role_name) VALUES (:'org', :'role')`, { org, role });
  return { tag, admin, org, plan, role };
}

test('an administrator edits a plan\'s portal settings and downloads the configuration', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(page, s.admin.login, s.admin.password);
    const settings = `/configurator/integration/gpz/${scrambled(s.plan)}/`;
    await page.goto(url(settings));
    assert.equal(await page.getByLabel('Наименование плана').inputValue(), 'Черновик');

    // A number that is not one is refused with the field's message.
    await page.getByLabel('Наименование плана').fill(`План закупок ${s.tag}`);
    await page.getByLabel('Порядковый номер в ЕИС').fill('12a');
    await page.locator('[data-test="save"]').click();
    await page.waitForSelector('[data-test="error-eis_ord_number"]');
    assert.equal((await page.locator('[data-test="error-eis_ord_number"]').innerText()).trim(),
      'Поле должно содержать число');

    await page.getByLabel('Порядковый номер в ЕИС').fill('2 025');
    await page.getByLabel('Не отправлять позиции свыше 500 тыс. руб.').check();
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="save"]').click()]);
    assert.equal(new URL(page.url()).pathname, settings);
    assert.equal(await page.getByLabel('Наименование плана').inputValue(), `План закупок ${s.tag}`);
    const stored = await sql(`SELECT concat_ws(';', title, eis_ord_number, dont_send_position_over_500k)
       FROM gpz.eis WHERE gpz_id = :'plan'`, { plan: s.plan });
    assert.equal(stored, `План закупок ${s.tag};2025;t`);

    // The archive from the front page.
    await page.goto(url('/configurator/'));
    await Promise.all([page.waitForURL(/\/configurator\/deploy\/$/), page.locator('[data-test="deploy"]').click()]);
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test="download"]').click()]);
    assert.equal(download.suggestedFilename(), 'configuration.zip');
    const bytes = await readFile(await download.path());
    assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK');
    // Entry names stand uncompressed in the local headers, in archive order.
    const text = bytes.toString('latin1');
    const names = ['configurator.templates.sql', 'configurator.groups.sql', 'configurator.roles.sql',
      'files.calendar.json'];
    const at = names.map((n) => text.indexOf(n));
    assert.ok(at.every((i) => i >= 0), `entries: ${at}`);
    assert.deepEqual([...at].sort((a, b) => a - b), at);
    assert.deepEqual(failures, []);
  } catch (e) {
    await screenshot(page, 'configurator-export-failure');
    throw e;
  } finally {
    await page.close();
  }
});
