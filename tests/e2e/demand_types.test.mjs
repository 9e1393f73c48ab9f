// A new user who designs demands adds a demand group with a role's users, creates a demand type,
// places two library fields (one with a default value), gives the role rights in the first
// state and pushes the form; a new demand of the type then shows both fields.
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

// A 20-character library alias.
const alias = (stem, tag) => (stem + tag + 'x'.repeat(20)).slice(0, 20);

async function seed() {
  const tag = randomBytes(3).toString('hex');
  const designer = await addUser('e2e_dtypes');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_id = :'id'`, { id: designer.id });
  const routeRole = await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_rights) VALUES (:'org', :'name', '{7014,7015,14000,14001}')
     RETURNING role_id`, { org, name: `Потребности ${tag}` });
  await sql(`UPDATE passport.users SET user_roles = ARRAY[:'role'::bigint] WHERE user_id = :'id'`,
    { role: routeRole, id: designer.id });
  const roleName = `Инициатор ${tag}`;
  const role = await sql(`INSERT INTO configurator.roles (organization_id, role_name) VALUES (:'org', :'name')
     RETURNING role_id`, { org, name: roleName });
  await sql(`INSERT INTO configurator.user_roles (user_id, organization_id, roles) VALUES (:'id', :'org', ARRAY[:'role'::bigint])
     ON CONFLICT (user_id, organization_id) DO UPDATE SET roles = EXCLUDED.roles`, { id: designer.id, org, role });
  const field = (name, label) => sql(`INSERT INTO elements.fields (organization_id, field_type, field_name, field_label,
     field_tags) VALUES (:'org', 2, :'name', :'label', '{use_in_demands}') RETURNING field_id`, { org, name, label });
  const plain = { alias: alias('plain', tag), label: `Место поставки ${tag}` };
  const preset = { alias: alias('preset', tag), label: `Срок поставки ${tag}` };
  plain.id = await field(plain.alias, plain.label);
  preset.id = await field(preset.alias, preset.label);
  const unit = await sql(`SELECT subdivision_id FROM passport.users WHERE user_id = :'id'`, { id: designer.id });
  const unitName = await sql(`SELECT subdivision_name FROM subdivisions.subdivisions WHERE subdivision_id = :'id'`, { id: unit });
  return { tag, designer, org, role, roleName, plain, preset, unitName };
}

// Opens a field dialog by its button and saves it with the first state visible and active.
async function placeField(page, button, fill) {
  await button.click();
  const dialog = page.locator('[data-test="field-dialog"]');
  await dialog.getByLabel('Видимость').selectOption(['state_initial']);
  await dialog.getByLabel('Доступ').selectOption(['state_initial']);
  if (fill) await fill(dialog);
  await Promise.all([page.waitForEvent('load'), dialog.locator('[data-test="field-save"]').click()]);
}

test('a designer keeps a demand group and designs a demand type with library fields', async (t) => {
  if (!canQuery()) return t.skip('no database access for the fixtures (TOLM_PG_* not set)');
  const s = await seed();
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await signInAs(page, s.designer.login, s.designer.password);
    await page.goto(url('/configurator/'));

    // A group, then the role's users on its rights page.
    await Promise.all([page.waitForURL(/\/configurator\/demands\/$/), page.locator('[data-test="demand-groups"]').click()]);
    await page.locator('[data-test="add-group"]').click();
    const form = page.locator('.app-jform');
    await form.getByLabel('Наименование группы').fill(`Канцелярия ${s.tag}`);
    await form.getByLabel('Период планирования').selectOption('2020');
    await form.getByLabel('Ответственный пользователь').selectOption(String(s.designer.id));
    await form.getByLabel('Центр затрат (подразделение)').selectOption({ label: s.unitName });
    await Promise.all([page.waitForEvent('load'), form.locator('button[type=submit]').click()]);
    const row = page.locator('[data-test="group"]', { hasText: `Канцелярия ${s.tag}` });
    await row.waitFor();
    assert.match(await row.locator('[data-test="period"]').innerText(), /2020 год/);
    await Promise.all([page.waitForURL(/\/configurator\/demands\/rights\//), row.locator('[data-test="rights"]').click()]);
    await page.locator(`select[name="${s.role}_user"]`).selectOption(String(s.designer.id));
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="save-rights"]').click()]);
    const rights = JSON.parse(await sql(`SELECT rights::text FROM demand.groups WHERE name = :'name'`,
      { name: `Канцелярия ${s.tag}` }));
    assert.deepEqual(rights, { [s.role]: { u: [Number(s.designer.id)], s: null } });
    await screenshot(page, 'demand-group-rights');

    // A type: created, its two fields placed, one with a default value.
    await page.goto(url('/configurator/'));
    await Promise.all([page.waitForURL(/\/configurator\/demands\/item\/$/), page.locator('[data-test="demand-types"]').click()]);
    await Promise.all([page.waitForURL(/\/item\/add\/$/), page.locator('[data-test="add-demand-type"]').click()]);
    assert.equal(await page.getByLabel('Наименование').inputValue(), 'Новый тип потребности');
    await page.getByLabel('Наименование').fill(`Закупка ${s.tag}`);
    await page.getByLabel('Нумератор', { exact: false }).and(page.locator('select')).selectOption({ label: 'Автонумерация потребностей внутри группы потребностей' });
    await page.getByLabel('Шаблон нумератора').fill('Д-{{ seq }}');
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="save"]').click()]);
    assert.match(new URL(page.url()).pathname, /^\/configurator\/demands\/item\/edit\/[^/]+\/1\/$/);
    const type = await sql(`SELECT template_id FROM configurator.demand_templates WHERE template_name = :'name'`,
      { name: `Закупка ${s.tag}` });
    assert.ok(type);

    await Promise.all([page.waitForURL(/\/2\/$/), page.locator('[data-tab="2"]').click()]);
    await placeField(page, page.locator(`[data-field="${s.plain.alias}"] [data-test="add-field"]`));
    await placeField(page, page.locator(`[data-field="${s.preset.alias}"] [data-test="add-field"]`));
    await page.locator(`[data-alias="${s.preset.alias}"]`).waitFor();
    await placeField(page, page.locator(`[data-alias="${s.preset.alias}"] [data-test="edit-field"]`), async (dialog) => {
      await dialog.locator('[data-test="default-value"] input:not([type=hidden])').first().fill('30 дней');
    });
    const meta = JSON.parse(await sql(`SELECT meta_info::text FROM configurator.demand_templates WHERE template_id = :'id'`,
      { id: type }));
    assert.deepEqual(Object.keys(meta.f).sort(), [s.plain.alias, s.preset.alias].sort());
    assert.equal(meta.f[s.preset.alias].dv.v, '30 дней');
    assert.equal(meta.f[s.plain.alias].dv ?? null, null);
    await screenshot(page, 'demand-type-fields');

    // The role may create and handle demands of the type in the first state.
    await Promise.all([page.waitForURL(/\/3\/$/), page.locator('[data-tab="3"]').click()]);
    for (const right of ['demand_add', 'demand_view', 'demand_edit'])
      await page.locator(`input[type=checkbox][name="${s.role}.${right}"]`).check();
    await Promise.all([page.waitForNavigation(), page.locator('[data-test="save-rights"]').click()]);
    assert.ok(await page.locator(`input[type=checkbox][name="${s.role}.demand_add"]`).isChecked());

    // The form pushed from the list.
    await page.goto(url('/configurator/demands/item/'));
    await Promise.all([page.waitForURL(/update_form_by_template/),
      page.locator(`[data-type="${type}"] [data-test="push-forms"]`).click()]);
    await page.locator(`[data-type="${type}"]`).waitFor();

    // A new demand of the type shows both fields.
    await page.goto(url('/demand_item/add/'));
    await page.getByLabel('Шаблон потребности').selectOption({ label: `Закупка ${s.tag}` });
    await page.getByLabel('Группа потребностей').selectOption({ label: `Канцелярия ${s.tag}` });
    await page.getByLabel('Предмет закупки').fill('Бумага');
    await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/demand_item/edit/')),
      page.getByRole('button', { name: 'Создать' }).click()]);
    await page.getByLabel(s.plain.label).waitFor();
    assert.equal(await page.getByLabel(s.preset.label).inputValue(), '30 дней');
    await screenshot(page, 'demand-of-the-new-type');
    assert.deepEqual(failures, []);
  } catch (e) {
    await screenshot(page, 'demand-types-failure');
    throw e;
  } finally {
    await page.close();
  }
});
