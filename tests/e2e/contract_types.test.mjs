// A new user who designs contract types creates one from the configurator's front page, renames
// it, ticks a role's rights in two states and pushes its forms; a contract of the type then
// gives the role's holder those rights, and renaming the type again takes them away.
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

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const designer = await addUser('e2e_ctypes');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: designer.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{7000,7010}')
     RETURNING role_id`, { org, name: `Типы договоров ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: designer.id });
  const role = await sql(`INSERT INTO configurator.roles (organization_id, role_name) VALUES (:'org', :'name')
     RETURNING role_id`, { org, name: `Юрист ${tag}` });
  const holder = await addUser('e2e_ctypes_holder');
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: holder.id, org, role });
  return { tag, designer, holder, org, role };
}

async function saveGeneral(page, name) {
  await page.getByLabel('Наименование').fill(name);
  await Promise.all([page.waitForNavigation(), page.locator('[data-test="save"]').click()]);
  assert.match(new URL(page.url()).pathname, /^\/configurator\/contracts\/edit\/[^/]+\/1\/$/);
}

// The rights of the contract now, by user id.
async function rightsOf(contract) {
  return JSON.parse(await sql(`SELECT contracts.current_rights(:'id'::bigint)::text`, { id: contract }));
}

test('a designer creates a contract type, gives a role rights in two states and pushes its forms', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await signInAs(page, s.designer.login, s.designer.password);
    await page.goto(url('/configurator/'));
    await Promise.all([page.waitForURL(/\/configurator\/contracts\/$/),
      page.locator('[data-test="contract-types"]').click()]);
    await Promise.all([page.waitForURL(/\/configurator\/contracts\/add\/$/),
      page.locator('[data-test="add-contract-type"]').click()]);
    assert.equal(await page.getByLabel('Наименование').inputValue(), 'Новый тип договора');

    // Created, then renamed.
    await saveGeneral(page, `Поставка ${s.tag}`);
    await saveGeneral(page, `Поставка товаров ${s.tag}`);
    assert.equal((await page.locator('[data-test="contract-title"]').innerText()).trim(), `Поставка товаров ${s.tag}`);
    const type = await sql(`SELECT template_id FROM configurator.contract_templates WHERE template_name = :'name'`,
      { name: `Поставка товаров ${s.tag}` });
    assert.ok(type);

    // Rights in the first state and in the signed state.
    await Promise.all([page.waitForURL(/\/7\/$/), page.locator('[data-tab="7"]').click()]);
    const box = (right) => page.locator(`input[type=checkbox][name="${s.role}.${right}"]`);
    await box('contract_view').check();
    await box('contract_edit').check();
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="save-rights"]').click()]);
    assert.ok(await box('contract_view').isChecked());
    await Promise.all([page.waitForNavigation(), page.locator('[data-rights-state]').selectOption('state_contract_signed')]);
    assert.match(page.url(), /state-container=state_contract_signed/);
    assert.equal(await box('contract_view').isChecked(), false);
    await box('contract_view').check();
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="save-rights"]').click()]);
    await screenshot(page, 'contract-type-rights');

    // The type's forms pushed into its contracts from the list.
    const contract = await sql(`INSERT INTO contracts.contracts (organization_id, template_id, meta_info)
       VALUES (:'org', :'type', '{"cs": {"Alias": "state_initial"}}') RETURNING contracts_id`, { org: s.org, type });
    await page.goto(url('/configurator/contracts/'));
    const row = page.locator(`[data-type="${type}"]`);
    await Promise.all([page.waitForURL(/update_form_by_template/), row.locator('[data-test="push-forms"]').click()]);
    await page.locator(`[data-type="${type}"]`).waitFor();
    assert.equal(await sql(`SELECT meta_info ? 'f' FROM contracts.contracts WHERE contracts_id = :'id'`, { id: contract }), 't');

    // The role's holder gets the first state's rights on the contract, then the signed state's.
    assert.deepEqual((await rightsOf(contract))[s.holder.id], ['contract_edit', 'contract_view']);
    await sql(`UPDATE contracts.contracts SET meta_info = jsonb_set(meta_info, '{cs,Alias}', '"state_contract_signed"')
       WHERE contracts_id = :'id'`, { id: contract });
    assert.deepEqual((await rightsOf(contract))[s.holder.id], ['contract_view']);

    // Renaming the type again empties the rights of every state.
    await row.getByRole('link', { name: `Поставка товаров ${s.tag}` }).click();
    await saveGeneral(page, `Поставка работ ${s.tag}`);
    assert.equal((await rightsOf(contract))[s.holder.id], undefined);
    assert.deepEqual(failures, []);
  } finally {
    await page.close();
  }
});
