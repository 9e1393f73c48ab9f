// Special roles and work-group rules: add a role, fill it with every holder on a demand type's
// new documents with import on, and find the choice kept when the rules dialog opens again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn } from './lib/browser.mjs';
import { dialog, submitAndReload, walk } from './lib/flow.mjs';
import { canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('special roles and the rules of a demand type', { skip: !canQuery() && 'no database access' }, async () => {
  await walk(browser, 'specialroles', flow);
});

async function flow(page) {
  const tag = randomBytes(3).toString('hex');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_login = :'login'`,
    { login: admin.login });
  const type = `Заявка ${tag}`;
  await sql(`INSERT INTO configurator.demand_templates (template_name, organization_id, meta_info)
     VALUES (:'name', :'org', '{}'::jsonb)`, { name: type, org });

  await signIn(page, '/configurator/specialroles/');
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Специальные роли');
  const role = `Куратор ${tag}`;
  await page.getByRole('link', { name: 'Добавить роль' }).click();
  let box = await dialog(page, 'Добавить роль');
  await box.getByLabel('Название').fill(role);
  await box.getByLabel('Описание').fill('Ведёт закупку');
  await submitAndReload(page, box, 'Добавить');
  const id = await sql(`SELECT role_id FROM configurator.roles WHERE role_name = :'name'`, { name: role });
  assert.notEqual(id, '');

  await page.getByRole('link', { name: 'Настройки рабочих групп' }).click();
  const row = page.locator('[data-test="templates-demand"] [data-test="template"]', { hasText: type });
  await row.getByRole('link', { name: 'Настроить' }).click();
  box = await dialog(page, 'Редактирование настроек рабочей группы');
  await box.locator(`select[name="${id}"]`).selectOption('all');
  await box.locator(`input[name="${id}_import"]`).check();
  await submitAndReload(page, box, 'Сохранить');

  await row.getByRole('link', { name: 'Настроить' }).click();
  box = await dialog(page, 'Редактирование настроек рабочей группы');
  assert.equal(await box.locator(`select[name="${id}"]`).inputValue(), 'all');
  assert.equal(await box.locator(`input[name="${id}_import"]`).isChecked(), true);
  await screenshot(page, 'specialroles-rules');
}
