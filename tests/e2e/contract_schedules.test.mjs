// A new user keeps a contract's payment and shipment schedules and its closing documents: adds
// two payment stages and a shipment stage, edits one, adds a closing document from a payment
// stage, finds it in the stage's list and the contract's, marks it last and closes the contract.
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
const contractRights = ['contract_view', 'contract_edit', 'contract_change_state', 'contract_payments_view',
  'contract_payments_edit', 'contract_shipments_view', 'contract_shipments_edit', 'contract_fulfilment_docs_view',
  'contract_fulfilment_docs_edit'];

// The user holds the route rights of contracts and a role the contract type gives the card,
// schedule and closing-document rights; every field is open in every state.
async function seed() {
  const tag = randomBytes(3).toString('hex');
  const user = await addUser('e2e_schedules');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: user.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{5000,12000,12001}')
     RETURNING role_id`, { org, name: `Графики ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: user.id });
  const role = String(randomInt(500000, 900000));
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: user.id, org, role });

  const field = (name, label, type, order) => ({ e: { n: name, l: label, t: type }, o: order, v: states, a: states, ul: true });
  const stage = {
    ordinal_number: field('ordinal_number', 'Порядковый номер', 2, 1),
    step_number: field('step_number', 'Номер этапа', 2, 2),
    note: field('note', 'Содержание этапа', 2, 3),
  };
  const rights = {};
  for (const state of states) rights[state] = contractRights.map((r) => `${role}.${r}`);
  const typeName = `Поставка ${tag}`;
  await sql(`INSERT INTO configurator.contract_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', :'meta'::jsonb)`, {
    name: typeName, org, meta: JSON.stringify({
      f: { contract_number: field('contract_number', 'Номер договора', 2, 1),
        contract_object: field('contract_object', 'Предмет договора', 3, 2) },
      pf: stage,
      cf: stage,
      cdf: { ordinal_number: field('ordinal_number', 'Порядковый номер', 2, 1),
        step_number: field('step_number', 'Номер документа', 2, 2),
        doc_note: field('doc_note', 'Содержание документа', 2, 3) },
      r: rights,
    }),
  });
  return { tag, user, typeName };
}

const field = (page, alias) => page.locator(`[data-alias="${alias}"]`);
const rows = (page) => page.locator('[data-test="table-row"]');
const menu = (page, name) => page.locator('[data-test="contract-menu"]').getByRole('link', { name, exact: true });

// Waits for the next page's load: the one already loaded would satisfy a load-state wait at once.
async function open(page, locator) {
  await Promise.all([page.waitForEvent('load'), locator.click()]);
}

async function move(page, title) {
  await page.locator('[data-test="contract-move"]', { hasText: title }).waitFor();
  // The card posts the move and then loads itself again.
  await Promise.all([page.waitForEvent('load'),
    page.locator('[data-test="contract-move"]', { hasText: title }).click()]);
}

// Fills the open stage or document form and saves it.
async function save(page, values) {
  for (const [alias, value] of Object.entries(values)) await field(page, alias).locator('input').fill(value);
  await Promise.all([page.waitForLoadState('load'), page.locator('[data-test="contract-save"]').click()]);
}

async function addStage(page, values) {
  await open(page, page.locator('[data-test="table-add"]'));
  await page.locator('[data-test="contract-form"]').waitFor();
  await save(page, values);
  await page.locator('[data-test="table-grid"]').waitFor();
}

test('a new user keeps the schedules and closing documents of a contract and closes it', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await signInAs(page, s.user.login, s.user.password);
    await page.goto(url('/contract/add/'));
    await field(page, 'contract_type').locator('select').selectOption({ label: s.typeName });
    await field(page, 'contract_number').locator('input').fill(`Д-${s.tag}`);
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/contract/edit/')),
      page.locator('[data-test="contract-create"]').click()]);
    // The approval that subsystem's pages will give, as its runtime leaves it.
    const id = await sql(`SELECT contracts_id FROM contracts.contracts
       WHERE meta_info -> 'form_values' -> 'contract_number' ->> 'v' = :'n'`, { n: `Д-${s.tag}` });
    await sql(`SELECT contracts.append_approval_rights(1, 'approved', :'id'::bigint)`, { id });

    await open(page, menu(page, 'Просмотр данных'));
    await move(page, 'Перевести в подписание и публикацию');
    await move(page, 'Перевести в исполнение');

    // Two payment stages and a shipment stage.
    await open(page, menu(page, 'График платежей'));
    assert.equal(await rows(page).count(), 0);
    await addStage(page, { ordinal_number: '1', step_number: '1', note: `Аванс ${s.tag}` });
    await addStage(page, { ordinal_number: '2', step_number: '2', note: 'Окончательный расчёт' });
    assert.equal(await rows(page).count(), 2);
    await open(page, menu(page, 'График поставок'));
    await addStage(page, { ordinal_number: '1', step_number: 'П-1', note: 'Вся партия' });
    assert.equal(await rows(page).count(), 1);

    // One edited: the page stays with the saved values.
    await open(page, menu(page, 'График платежей'));
    await open(page, rows(page).nth(1).locator('[data-test="table-action"]', { hasText: 'Редактировать' }));
    await save(page, { note: 'Окончательный расчёт после поставки' });
    await page.locator('[data-test="contract-saved"]').waitFor();
    assert.equal(await field(page, 'note').locator('input').inputValue(), 'Окончательный расчёт после поставки');

    // A closing document from the first payment stage.
    await open(page, menu(page, 'График платежей'));
    const first = rows(page).filter({ hasText: `Аванс ${s.tag}` });
    await open(page, first.locator('[data-test="table-action"]', { hasText: 'Добавить закрывающий документ' }));
    await save(page, { ordinal_number: '1', step_number: '1', doc_note: `Акт ${s.tag}` });
    await page.locator('[data-test="table-grid"]').waitFor();
    assert.equal(await rows(page).count(), 1);
    await rows(page).first().locator('[data-test="table-stages"]').getByRole('link').first().waitFor();
    await screenshot(page, 'contract-stage-closing-documents');
    // The stage now has a document: no delete link, a count of one.
    await open(page, menu(page, 'График платежей'));
    const stage = rows(page).filter({ hasText: `Аванс ${s.tag}` });
    assert.equal(await stage.locator('[data-test="table-action"]', { hasText: 'Удалить' }).count(), 0);
    assert.match(await stage.innerText(), /\b1\b/);
    await screenshot(page, 'contract-payments');

    // In the contract's list with its stage, marked last.
    await open(page, menu(page, 'Закрывающие документы'));
    const doc = rows(page).filter({ hasText: `Акт ${s.tag}` });
    await doc.locator('[data-test="table-stages"]').getByRole('link').first().waitFor();
    assert.ok((await page.locator('[data-test="table-col"]').allInnerTexts()).includes('Связанные документы'));
    await open(page, doc.locator('[data-test="table-action"]', { hasText: 'Последний закрывающий документ' }));
    await page.locator('[data-test="table-grid"]').waitFor();
    await screenshot(page, 'contract-fulfilment');

    await open(page, menu(page, 'Просмотр данных'));
    await move(page, 'Перевести в закрытие и публикацию исполнения');
    await move(page, 'Закрыть');
    await page.locator('[data-test="contract-state-current"]', { hasText: 'Закрыт (заключен)' }).waitFor();
    await screenshot(page, 'contract-closed');
    assert.deepEqual(failures, []);
  } finally {
    await page.close();
  }
});
