// A new user opens the contract registry, filters it by state, sorts, pages, chooses columns,
// saves the filter set, applies it from the list and deletes it; then switches the procedure
// registry's lots off and on, and finds his plan positions and demands in their registries.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, url, signInAs } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// 25 contracts the user may view: 10 in execution, 15 drafts; the route rights of contracts
// and procedures.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_registry');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const role = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{5000,12000}')
     RETURNING role_id`, { org, name: `Реестры ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`, { role, id: user.id });
  const rights = JSON.stringify({ [user.id]: ['contract_view'] });
  await sql(`INSERT INTO contracts.contracts (organization_id, user_id, meta_info, current_rights)
     SELECT :'org', :'id', jsonb_build_object('cs', jsonb_build_object(
         'Alias', CASE WHEN i <= 10 THEN 'state_contract_progress' ELSE 'state_initial' END,
         'Title', CASE WHEN i <= 10 THEN 'Исполнение' ELSE 'Проект' END)), :'rights'::jsonb
       FROM generate_series(1, 25) i`, { org, id: user.id, rights });
  return { tag, user };
}

const rows = (page) => page.locator('[data-test="row"]');

async function submitted(page, action) {
  await Promise.all([page.waitForLoadState('load'), page.waitForNavigation(), action()]);
}

test('a new user filters, sorts, pages, chooses columns and keeps a filter set of the contract registry', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await signInAs(page, s.user.login, s.user.password);
    await page.goto(url('/registry/contracts/'));
    assert.equal((await page.locator('[data-test="total"]').innerText()).trim(), '25');
    assert.equal(await rows(page).count(), 20);
    await screenshot(page, 'registry-contracts');

    // Rows per page: 10, kept on the next visit; the pages follow.
    await submitted(page, () => page.locator('[data-test="per"]').selectOption('10'));
    assert.equal(await rows(page).count(), 10);
    const pages = page.locator('[data-test="paginator"] .page-link');
    assert.ok((await pages.allInnerTexts()).includes('3'));
    await submitted(page, () => page.locator('[data-test="paginator"] a.page-link', { hasText: '3' }).click());
    assert.equal(await rows(page).count(), 5);
    await page.goto(url('/registry/contracts/'));
    assert.equal(await rows(page).count(), 10);

    // Filter by state.
    await page.locator('[data-alias="state"] select').selectOption({ label: 'Исполнение' });
    await submitted(page, () => page.locator('[data-test="apply"]').click());
    assert.equal((await page.locator('[data-test="total"]').innerText()).trim(), '10');

    // Sort: the control keeps the choice.
    const sort = page.locator('[data-test="sort"]');
    const choices = await sort.locator('option').evaluateAll((os) => os.map((o) => o.value).filter(Boolean));
    if (choices.length > 0) {
      await submitted(page, () => sort.selectOption(choices[0]));
      assert.equal(await sort.inputValue(), choices[0]);
    }

    // Save the filter set, apply it from the list on a fresh page, delete it.
    await page.locator('[data-test="save-set"]').click();
    await page.locator('[data-test="set-name"]').fill(`Исполнение ${s.tag}`);
    await submitted(page, () => page.locator('[data-test="set-save"]').click());
    const saved = page.locator('[data-test="apply-set"]', { hasText: `Исполнение ${s.tag}` });
    await saved.waitFor();
    await page.goto(url('/registry/contracts/'));
    assert.equal((await page.locator('[data-test="total"]').innerText()).trim(), '25');
    await submitted(page, () => saved.click());
    assert.equal((await page.locator('[data-test="total"]').innerText()).trim(), '10');
    await screenshot(page, 'registry-contracts-saved-set');
    await submitted(page, () => page.locator('[data-test="saved-set"]', { hasText: `Исполнение ${s.tag}` })
      .locator('[data-test="delete-set"]').click());
    assert.equal(await page.locator('[data-test="apply-set"]', { hasText: `Исполнение ${s.tag}` }).count(), 0);

    // Columns: the first column off, kept.
    await page.locator('[data-test="columns"]').click();
    const boxes = page.locator('#registry-columns [data-test="column"]');
    await boxes.first().waitFor({ state: 'visible' });
    const before = await page.locator('thead th[data-column]').count();
    const off = await boxes.first().getAttribute('value');
    await boxes.first().uncheck();
    await submitted(page, () => page.locator('[data-test="columns-save"]').click());
    assert.equal(await page.locator(`thead th[data-column="${off}"]`).count(), 0);
    assert.ok(await page.locator('thead th[data-column]').count() < before);
    assert.deepEqual(failures, []);
  } finally {
    await page.close();
  }
});

test('the procedure registry switches its lots', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const user = await addUser('e2e_lots');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const role = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', 'Процедуры', '{5000}')
     RETURNING role_id`, { org });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`, { role, id: user.id });
  const page = await browser.newPage();
  try {
    await signInAs(page, user.login, user.password);
    await page.goto(url('/registry/procedure/'));
    const lots = page.locator('[data-test="lots"]');
    assert.equal((await lots.innerText()).trim(), 'Скрыть лоты');
    await submitted(page, () => lots.click());
    assert.equal((await page.locator('[data-test="lots"]').innerText()).trim(), 'Показать лоты');
    await page.goto(url('/registry/procedure/'));
    assert.equal((await page.locator('[data-test="lots"]').innerText()).trim(), 'Показать лоты');
    await submitted(page, () => page.locator('[data-test="lots"]').click());
    assert.equal((await page.locator('[data-test="lots"]').innerText()).trim(), 'Скрыть лоты');
    await screenshot(page, 'registry-procedure');
  } finally {
    await page.close();
  }
});

test('the plan-position and demand registries list what the user may view', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const user = await addUser('e2e_plan');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const role = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', 'План и потребности',
     '{6000,14000}') RETURNING role_id`, { org });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`, { role, id: user.id });
  await sql(`INSERT INTO gpz.gpz_items (organization_id, user_id, meta_info, current_rights)
     SELECT :'org', :'id', jsonb_build_object('state', 'state_draft'), :'rights'::jsonb FROM generate_series(1, 3)`,
  { org, id: user.id, rights: JSON.stringify({ [user.id]: ['gpz_view'] }) });
  await sql(`INSERT INTO demand.items (organization_id, user_id, meta_info, current_rights)
     SELECT :'org', :'id', jsonb_build_object('state', 'state_initial'), :'rights'::jsonb FROM generate_series(1, 2)`,
  { org, id: user.id, rights: JSON.stringify({ [user.id]: ['demand_view'] }) });
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(page, user.login, user.password);
    for (const [path, total] of [['/registry/gpz/', '3'], ['/registry/demands/', '2']]) {
      await page.goto(url(path));
      assert.equal((await page.locator('[data-test="total"]').innerText()).trim(), total, path);
      assert.equal(await rows(page).count(), Number(total), path);
    }
    await screenshot(page, 'registry-demands');
    assert.deepEqual(failures, []);
  } finally {
    await page.close();
  }
});
