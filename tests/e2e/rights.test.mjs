// Rights groups and roles as an administrator works with them: add a role with rights from the
// catalogue, put it in a new group, see both listed, and delete them again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { dialog, submitAndReload, walk } from './lib/flow.mjs';
import { canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// Roles are listed in the order they were made, ten a page, and other tests' roles come first:
// a new one is on the last page.
async function lastRolesPage(page) {
  const total = Number((await page.getByText(/^Всего: \d+$/).innerText()).replace(/\D/g, ''));
  const pages = Math.ceil(total / 10);
  if (pages > 1) await page.goto(url(`/configurator/rights/roles/page/${pages}/`));
}

function listed(page, name) {
  return page.locator('tbody tr', { has: page.getByRole('cell', { name, exact: true }) });
}

test('add a role with rights, put it in a group, see both listed, delete them', async () => {
  const tag = randomBytes(3).toString('hex');
  const roleName = `Роль e2e ${tag}`;
  const groupName = `Группа e2e ${tag}`;
  await walk(browser, 'rights', (page) => mainFlow(page, roleName, groupName));
});

async function mainFlow(page, roleName, groupName) {
  await signIn(page, '/configurator/rights/');
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Группы и роли');
  await screenshot(page, 'rights-index');

  // The role: an empty name is refused inside the dialog, then the filled form is saved.
  await Promise.all([page.waitForURL((u) => u.pathname === '/configurator/rights/roles/'),
    page.getByRole('link', { name: 'Роли' }).first().click()]);
  await page.getByRole('link', { name: 'Добавить роль' }).click();
  let box = await dialog(page, 'Добавить роль');
  await box.getByRole('button', { name: 'Добавить', exact: true }).click();
  await box.locator('.invalid-feedback', { hasText: 'Поле не должно быть пустым' }).waitFor();
  await box.getByLabel('Название').fill(roleName);
  await box.getByLabel('Описание').fill('Настраивает права & роли <всех>');
  await box.getByLabel('Редактирование прав').check();
  await box.getByLabel('Просмотр контрагента').check();
  await screenshot(page, 'rights-role-form');
  await submitAndReload(page, box, 'Добавить');
  await lastRolesPage(page);
  const roleRow = listed(page, roleName);
  await roleRow.waitFor();
  assert.match(await roleRow.innerText(), /Настраивает права & роли <всех>/);
  await screenshot(page, 'rights-roles');
  if (canQuery()) {
    // The common right of every touched group is stored with the ticked ones.
    const rights = await sql(`SELECT role_rights::text FROM rights.roles WHERE role_name = :'name'`, { name: roleName });
    assert.equal(rights, '{7007,11001,7000,11000}');
  }

  // Editing shows the ticked rights again.
  await roleRow.getByRole('link', { name: 'Изменить' }).click();
  box = await dialog(page, 'Редактирование роли');
  assert.equal(await box.getByLabel('Название').inputValue(), roleName);
  assert.ok(await box.getByLabel('Редактирование прав').isChecked());
  assert.ok(!(await box.getByLabel('Редактирование пользователя').isChecked()));
  await box.getByRole('button', { name: 'Отмена' }).click();
  await box.waitFor({ state: 'hidden' });

  // The group holding the role.
  await Promise.all([page.waitForURL((u) => u.pathname === '/configurator/rights/groups/'),
    page.getByRole('link', { name: 'Группы', exact: true }).click()]);
  await page.getByRole('link', { name: 'Добавить группу' }).click();
  box = await dialog(page, 'Добавить группу');
  await box.getByLabel('Название').fill(groupName);
  await box.getByLabel('Описание').fill('Все, кто настраивает доступ');
  await box.getByLabel(roleName).check();
  await screenshot(page, 'rights-group-form');
  await submitAndReload(page, box, 'Добавить');
  const groupRow = listed(page, groupName);
  await groupRow.waitFor();
  await screenshot(page, 'rights-groups');

  await groupRow.getByRole('link', { name: 'Изменить' }).click();
  box = await dialog(page, 'Редактировать группу');
  assert.ok(await box.getByLabel(roleName).isChecked());
  await box.getByRole('button', { name: 'Отмена' }).click();
  await box.waitFor({ state: 'hidden' });

  // Delete both again; each link asks first and comes back to its list.
  await Promise.all([page.waitForEvent('load'), groupRow.getByRole('link', { name: 'Удалить' }).click()]);
  assert.equal(new URL(page.url()).pathname, '/configurator/rights/groups/');
  assert.equal(await listed(page, groupName).count(), 0);
  await page.goto(url('/configurator/rights/roles/'));
  await lastRolesPage(page);
  await Promise.all([page.waitForEvent('load'), listed(page, roleName).getByRole('link', { name: 'Удалить' }).click()]);
  assert.equal(await listed(page, roleName).count(), 0);
}

test('a long role list pages by ten and the page links lead through it', async (t) => {
  if (!canQuery()) return t.skip('no database access for adding roles (TOLM_PG_* not set)');
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const tag = `e2e-page-${randomBytes(3).toString('hex')}`;
  await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_description, role_rights)
     SELECT U.organization_id, :'tag' || ' ' || lpad(n::text, 2, '0'), '', '{}'
       FROM passport.users U, generate_series(1, 12) n
      WHERE U.user_login = :'login'`,
    { tag, login: admin.login },
  );
  const page = await browser.newPage();
  try {
    await signIn(page, '/configurator/rights/roles/');
    const total = Number((await page.getByText(/^Всего: \d+$/).innerText()).replace(/\D/g, ''));
    assert.ok(total >= 12, `total ${total}`);
    const pages = Math.ceil(total / 10);
    assert.equal(await page.locator('tbody tr').count(), 10);

    const nav = page.getByRole('navigation', { name: 'Страницы' });
    await Promise.all([page.waitForEvent('load'), nav.getByRole('link', { name: String(pages), exact: true }).click()]);
    assert.equal(new URL(page.url()).pathname, `/configurator/rights/roles/page/${pages}/`);
    assert.equal(await page.locator('tbody tr').count(), total - (pages - 1) * 10);
    assert.equal(await nav.locator('.page-item.active').innerText(), String(pages));
    await screenshot(page, 'rights-roles-last-page');

    // "Previous" is written without the closing slash; the router leads it to the route.
    await Promise.all([page.waitForEvent('load'), nav.getByRole('link', { name: 'Предыдущая' }).click()]);
    assert.equal(new URL(page.url()).pathname,
      pages === 2 ? '/configurator/rights/roles/page/1/' : `/configurator/rights/roles/page/${pages - 1}/`);
    assert.equal(await page.locator('tbody tr').count(), 10);
  } catch (e) {
    await screenshot(page, 'rights-paging-failure');
    throw e;
  } finally {
    await sql(`DELETE FROM rights.roles WHERE role_name LIKE :'pattern'`, { pattern: `${tag} %` });
    await page.close();
  }
});
