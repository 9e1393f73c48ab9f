// A contract's card menu opens its event log with the entries of its payment stage below it;
// the type and period filters narrow the list and the page links lead to the second page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { openBrowser, screenshot, url, signInAs } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const states = ['state_initial', 'state_contract_initial', 'state_contract_progress', 'state_contract_closing',
  'state_contract_not_actual', 'state_contract_canceled', 'state_contract_signed', 'state_contract_finished'];

// A user with the contracts route rights and a role that the contract type gives the card
// rights in every state.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_blog');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{12000,12001}')
     RETURNING role_id`, { org, name: `Журнал ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: user.id });
  const role = String(randomInt(500000, 900000));
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: user.id, org, role });
  const field = (name, label, type, order) => ({ e: { n: name, l: label, t: type }, o: order, v: states, a: ['state_initial'] });
  const rights = {};
  for (const state of states) rights[state] = ['contract_view', 'contract_edit'].map((r) => `${role}.${r}`);
  const typeName = `Поставка ${tag}`;
  await sql(`INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb)`, {
    name: typeName, org, meta: JSON.stringify({
      f: { contract_number: field('contract_number', 'Номер договора', 2, 1),
        contract_object: field('contract_object', 'Предмет договора', 3, 2) },
      r: rights,
    }),
  });
  return { tag, user, org, typeName };
}

// The contract's log made anew: 5 updates of 2020, 20 updates of today and 3 creations on its
// payment stage.
async function writeLog(s, contract) {
  await sql(`DELETE FROM event_log.log_entries WHERE object_id IN (SELECT object_id FROM event_log.log_objects
     WHERE organization_id = :'org' AND object_name = 'contract' AND object_value = :'id')`, { org: s.org, id: contract });
  await sql(`SELECT event_log.add_object(:'org', 'contract_payments', :'stage', 'contract', :'id', 'Этап оплаты ${s.tag}')`,
    { org: s.org, stage: contract, id: contract });
  const add = (type, name, id, comment, n) => sql(
    `SELECT count(*) FROM (SELECT event_log.add_event(:'org', :'user', :'type', :'id', :'name', :'comment' || ' ' || g, '{}')
       FROM generate_series(1, :'n'::int) g) x`, { org: s.org, user: s.user.id, type, id, name, comment, n });
  await add('update', 'contract', contract, 'Правка 2020', 5);
  await sql(`UPDATE event_log.log_entries SET created_at = '2020-06-01 10:00:00+00'
     WHERE comment LIKE 'Правка 2020 %' AND user_id = :'user'`, { user: s.user.id });
  await add('update', 'contract', contract, 'Правка', 20);
  await add('create', 'contract_payments', contract, 'Этап создан', 3);
}

const entries = (page) => page.locator('[data-test="bl-entry"]');
const total = async (page) => page.locator('[data-test="bl-entries"]').getAttribute('data-total');

async function apply(page) {
  await Promise.all([page.waitForLoadState('load'), page.locator('[data-test="bl-apply"]').click()]);
}

test('a contract card opens its log, whose filters narrow it and whose page links lead on', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await signInAs(page, s.user.login, s.user.password);
    await page.goto(url('/contract/add/'));
    const field = (alias) => page.locator(`[data-alias="${alias}"]`);
    await field('contract_type').locator('select').selectOption({ label: s.typeName });
    await field('contract_number').locator('input').fill(`Д-${s.tag}`);
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/contract/edit/')),
      page.locator('[data-test="contract-create"]').click()]);
    const contract = await sql(`SELECT contracts_id FROM contracts.contracts WHERE organization_id = :'org'
       AND contract_number = :'number'`, { org: s.org, number: `Д-${s.tag}` });
    assert.ok(contract, 'the contract was made');
    await writeLog(s, contract);

    // The card menu's entry leads to the log of the contract and of its stage.
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/bl/contract/')),
      page.locator('[data-test="contract-menu"]').getByRole('link', { name: 'Журнал событий' }).click()]);
    await page.locator('[data-test="bl-page"]').waitFor();
    const base = new URL(page.url()).pathname;
    assert.equal(await total(page), '28');
    assert.equal(await entries(page).count(), 20);
    assert.match(await page.locator('[data-test="bl-objects"]').innerText(), new RegExp(`Этап оплаты ${s.tag}`));
    await screenshot(page, 'business-log');

    // By type: the stage's creations alone, named by their place in the tree.
    await page.locator('[data-test="bl-type-create"]').check();
    await apply(page);
    assert.equal(await total(page), '3');
    assert.deepEqual(await entries(page).evaluateAll((rows) => rows.map((r) => r.dataset.type)), ['create', 'create', 'create']);
    assert.match(await entries(page).first().innerText(), new RegExp(`Этап оплаты ${s.tag}`));

    // By period: the updates of 2020.
    await page.locator('[data-test="bl-type-create"]').uncheck();
    await page.locator('[data-test="bl-type-update"]').check();
    await page.locator('[data-test="bl-from"]').fill('01.01.2020 00:00');
    await page.locator('[data-test="bl-to"]').fill('31.12.2020 23:59');
    await apply(page);
    assert.equal(await total(page), '5');
    for (const text of await entries(page).allInnerTexts()) assert.match(text, /Правка 2020 \d/);
    assert.equal(await page.locator('[data-test="paginator"]').count(), 0);
    await screenshot(page, 'business-log-filtered');

    // Every entry again; the second page holds the eight oldest.
    await page.goto(url(base));
    await Promise.all([page.waitForURL((u) => u.pathname === `${base}page/2/`),
      page.locator('[data-test="paginator"] .page-link', { hasText: /^2$/ }).click()]);
    assert.equal(await total(page), '28');
    assert.equal(await entries(page).count(), 8);
    const texts = await entries(page).allInnerTexts();
    assert.equal(texts.filter((x) => /Правка 2020 \d/.test(x)).length, 5);
    assert.deepEqual(failures, []);
  } finally {
    await page.close();
  }
});
