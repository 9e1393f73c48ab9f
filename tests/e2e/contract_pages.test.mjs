// A new user holding a role on a contract type creates a contract from a lot with two approved
// proposals, changes its subject, sees the card with its states and tree, changes a quantity of
// the lines copied from the proposal, adds a supplementary agreement through the main-contract
// choice and moves it out of and back into its first state.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { openBrowser, screenshot, url, signInAs, scrambled } from './lib/browser.mjs';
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
const contractRights = ['contract_view', 'contract_edit', 'contract_delete', 'contract_change_state',
  'contract_specification_view', 'contract_specification_edit', 'contract_specification_delete'];

// The user holds the route rights of procedures and contracts and a role the contract type
// gives every card right; the back end lets the user make contracts of the lot and read its
// proposals' lines.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_contract');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{5000,12000,12001}')
     RETURNING role_id`, { org, name: `Договоры ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: user.id });
  const role = String(randomInt(500000, 900000));
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: user.id, org, role });

  const field = (name, label, type, order) => ({ e: { n: name, l: label, t: type }, o: order, v: states, a: ['state_initial'] });
  const rights = {};
  for (const state of states) rights[state] = contractRights.map((r) => `${role}.${r}`);
  const typeName = `Поставка ${tag}`;
  await sql(`INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb)`, {
    name: typeName, org, meta: JSON.stringify({
      f: { contract_number: field('contract_number', 'Номер договора', 2, 1),
        contract_object: field('contract_object', 'Предмет договора', 3, 2) },
      r: rights,
    }),
  });

  const lotRights = JSON.stringify({ [user.id]: ['procedure_contracts_create', 'proposal_specification_view'] });
  const procedure = await sql(
    `INSERT INTO procedure_1.procedures (organization_id, number, meta_info, current_rights)
     VALUES (:'org', :'number', :'meta'::jsonb, :'rights'::jsonb) RETURNING id`,
    { org, number: `П-${tag}`, meta: JSON.stringify({ form_values: { tender_object: { v: `Бумага ${tag}` } } }), rights: lotRights });
  const lot = await sql(`INSERT INTO procedure_1.lots (procedure_id, meta_info, current_rights)
     VALUES (:'p', '{"lot_number": {"v": "1"}}', :'rights'::jsonb) RETURNING id`, { p: procedure, rights: lotRights });
  // The classifier entries the proposals' lines name.
  await sql(`INSERT INTO okei.units (unit_id, category_id, name, code) VALUES (796, 1, 'Штука', '796') ON CONFLICT DO NOTHING`);
  for (const schema of ['okpd2', 'okved2']) {
    await sql(`INSERT INTO ${schema}.items (item_id, code, name, subpath, level, position, search_name)
       VALUES (1, 'A', 'Раздел', '0', 1, 1, 'раздел') ON CONFLICT DO NOTHING`);
  }
  const group = await sql(`SELECT nomenclature.add(:'org', 0, :'name', '', 0, '{}', '{}')`, { org, name: `Канцтовары ${tag}` });
  const paper = await sql(`SELECT nomenclature.add(:'org', :'g', :'name', '', 0, '{}', '{}')`, { org, g: group, name: `Бумага А4 ${tag}` });
  const proposal = async (number, participant, rank, state, quantity) => {
    const id = await sql(`INSERT INTO procedure_1.proposals (procedure_id, lot_id, rank, meta_info)
       VALUES (:'p', :'l', :'rank', :'meta'::jsonb) RETURNING id`, {
      p: procedure, l: lot, rank,
      meta: JSON.stringify({ state, form: { q52TCw6yP1E5k5sZyVX7: { v: number }, counteragent: { v: 1, l: participant } } }),
    });
    await sql(`INSERT INTO specification.items (object, stock_list_id, stock_list_label, okei_id, okdp_id, okved_id, quantity)
       VALUES (specification.get_working_object('proposal', :'id', :'org'), :'item', :'label', 796, '{1}', '{1}', :'q')`,
    { id, org, item: paper, label: `Бумага А4 ${tag}`, q: quantity });
    return id;
  };
  await proposal(`${tag}-1`, 'ООО Ромашка', 1, 'state_proposal_approved', 40);
  await proposal(`${tag}-2`, 'ООО Василёк', 2, 'state_proposal_approved', 50);
  await proposal(`${tag}-3`, 'ООО Лютик', 3, 'state_proposal_declined', 60);
  return { tag, user, procedure, lot, typeName };
}

const field = (page, alias) => page.locator(`[data-alias="${alias}"]`);
const rows = (page) => page.locator('[data-test="spec-row"]');
const lineForm = (page) => page.locator('[data-test="spec-form"]');

async function create(page) {
  await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/contract/edit/')),
    page.locator('[data-test="contract-create"]').click()]);
}

// The card posts the move and then loads itself again; the page already loaded would satisfy a
// load-state wait at once.
async function move(page, title) {
  await Promise.all([page.waitForEvent('load'),
    page.locator('[data-test="contract-move"]', { hasText: title }).click()]);
}

test('a new user creates, edits, views and moves a contract and an agreement and edits its lines', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await signInAs(page, s.user.login, s.user.password);

    // From the lot: the two approved proposals offered, the procedure's subject as the default.
    await page.goto(url(`/contract/add/${await scrambled(s.procedure)}/${await scrambled(s.lot)}`));
    const choices = await field(page, 'proposal').locator('option').allInnerTexts();
    assert.deepEqual(choices.filter((c) => c.trim()).sort(),
      [`№ ${s.tag}-1 ООО Ромашка, Место: 1`, `№ ${s.tag}-2 ООО Василёк, Место: 2`]);
    assert.equal(await field(page, 'contract_object').locator('textarea').inputValue(), `Бумага ${s.tag}`);
    await field(page, 'proposal').locator('select').selectOption({ label: `№ ${s.tag}-1 ООО Ромашка, Место: 1` });
    await field(page, 'contract_type').locator('select').selectOption({ label: s.typeName });
    await field(page, 'contract_number').locator('input').fill(`Д-${s.tag}`);
    await screenshot(page, 'contract-add');
    await create(page);

    // The edit page: a new subject saved.
    await field(page, 'contract_object').locator('textarea').fill(`Бумага для принтеров ${s.tag}`);
    await Promise.all([page.waitForLoadState('load'), page.locator('[data-test="contract-save"]').click()]);
    await page.locator('[data-test="contract-saved"]').waitFor();
    assert.equal(await field(page, 'contract_object').locator('textarea').inputValue(), `Бумага для принтеров ${s.tag}`);

    // The card: its states with the current one, the tree with the contract, the moves.
    await page.locator('[data-test="contract-menu"]').getByRole('link', { name: 'Просмотр данных' }).click();
    await page.locator('[data-test="contract-view"]').waitFor();
    assert.equal((await page.locator('[data-test="contract-state-current"]').innerText()).trim(), 'Проект');
    assert.ok((await page.locator('[data-test="contract-states"] li').count()) >= 5);
    await page.locator('[data-test="contract-tree-node"]', { hasText: `Д-${s.tag}` }).first().waitFor();
    assert.match(await page.locator('[data-test="contract-view"]').innerText(), new RegExp(`Бумага для принтеров ${s.tag}`));
    await screenshot(page, 'contract-card');

    // The specification: the proposal's line copied; its quantity changed.
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/specification/contract/list/')),
      page.locator('[data-test="contract-menu"]').getByRole('link', { name: 'Спецификация' }).click()]);
    await rows(page).first().waitFor();
    assert.equal(await rows(page).count(), 1);
    assert.equal((await rows(page).first().locator('[data-col="numeric"]').innerText()).trim(), '40');
    await rows(page).first().locator('[data-test="spec-edit"]').click();
    await lineForm(page).waitFor();
    await lineForm(page).locator('[data-element="TRUQuantity"] input:not([type=hidden])').fill('35');
    const saved = page.waitForResponse((r) => r.request().method() === 'POST');
    await lineForm(page).locator('[data-test="spec-save"]').click();
    assert.equal((await (await saved).json()).Error, '');
    await rows(page).first().locator('[data-col="numeric"]', { hasText: '35' }).waitFor();
    await screenshot(page, 'contract-specification');

    // A supplementary agreement to it, the main contract found by its number.
    await page.goto(url('/contract/add/'));
    await field(page, 'contract_type').locator('select').selectOption({ label: s.typeName });
    await field(page, 'contract_number').locator('input').fill(`ДС-${s.tag}`);
    await field(page, 'parent').locator('[data-test="select-search"]').fill(`Д-${s.tag}`);
    const main = field(page, 'parent').locator('option', { hasText: `Д-${s.tag}` });
    await main.first().waitFor({ state: 'attached' });
    await field(page, 'parent').locator('select').selectOption({ label: `Д-${s.tag}` });
    await create(page);
    await page.locator('[data-test="contract-menu"]').getByRole('link', { name: 'Просмотр данных' }).click();
    await page.locator('[data-test="contract-parent"]', { hasText: `Д-${s.tag}` }).waitFor();

    // Out of the first state and back.
    await move(page, 'Не заключать');
    await page.locator('[data-test="contract-state-current"]', { hasText: 'Не заключен' }).waitFor();
    await move(page, 'Вернуть на предыдущую стадию');
    await page.locator('[data-test="contract-state-current"]', { hasText: 'Проект' }).waitFor();
    await screenshot(page, 'contract-agreement');
    assert.deepEqual(failures, []);
  } finally {
    await page.close();
  }
});
