// User administration as an administrator works with it: find users, add one, fill his
// passport, change his e-mail, trusted addresses and rights, block and unblock him, move him to
// a unit below, and read his activity.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { dialog, submitAndReload, walk } from './lib/flow.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// Cancels the dialog; a click during the opening fade is ignored, so it is repeated.
async function cancel(box) {
  for (let i = 0; i < 5; i += 1) {
    await box.getByRole('button', { name: 'Отмена' }).click();
    try {
      await box.waitFor({ state: 'hidden', timeout: 2000 });
      return;
    } catch {
      // still fading in
    }
  }
  await box.waitFor({ state: 'hidden' });
}

function row(page, login) {
  return page.locator(`tr[data-login="${login}"]`);
}

// Opens the row's action menu and follows one of its entries.
async function action(page, login, name) {
  const r = row(page, login);
  await r.getByRole('button', { name: 'Действия' }).click();
  await r.getByRole('link', { name, exact: true }).click();
}

async function search(page, text) {
  await page.getByLabel('Поиск').fill(text);
  await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: 'Найти' }).click()]);
}

test('find, add and edit a user, block and unblock him, move him, read his activity', async () => {
  const tag = randomBytes(3).toString('hex');
  const login = `e2e_user_${tag}`;
  await walk(browser, 'users', (page) => flow(page, login, tag));
});

async function flow(page, login, tag) {
  await signIn(page, '/configurator/users/');
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Пользователи');
  await search(page, admin.login);
  await row(page, admin.login).waitFor();
  assert.ok(new URL(page.url()).searchParams.get('q') === admin.login);
  await screenshot(page, 'users-search');

  // A new user: the empty form is refused in the dialog, the filled one saved.
  await page.getByRole('link', { name: 'Добавить пользователя' }).click();
  let box = await dialog(page, 'Добавить пользователя');
  await box.getByRole('button', { name: 'Добавить', exact: true }).click();
  await box.locator('.invalid-feedback', { hasText: 'Поле не должно быть пустым' }).first().waitFor();
  await box.getByLabel('Email').fill(`${login}@example.org`);
  await box.getByLabel('Login').fill(login);
  await box.getByLabel('Фамилия').fill('Проверкин');
  await box.getByLabel('Имя').fill('Тест');
  await box.getByLabel('Часовой пояс').selectOption({ index: 1 });
  await screenshot(page, 'users-add');
  await submitAndReload(page, box, 'Добавить');
  await search(page, login);
  await row(page, login).waitFor();

  // His passport.
  await action(page, login, 'Паспорт');
  box = await dialog(page, 'Редактирование пользователя');
  await box.getByLabel('Серия').fill('123');
  await box.getByRole('button', { name: 'Сохранить' }).click();
  await box.locator('.invalid-feedback', { hasText: 'серия: 0 или 4' }).waitFor();
  await box.getByLabel('Серия').fill('4510');
  await box.getByLabel('Номер').fill('123456');
  await box.getByLabel('Кем выдан').fill('ОВД района');
  await submitAndReload(page, box, 'Сохранить');
  if (canQuery()) {
    assert.equal(await sql(`SELECT P.passport_series || P.passport_number FROM passport.user_passport P
      JOIN passport.users U USING (user_id) WHERE U.user_login = :'login'`, { login }), '4510123456');
  }

  // His e-mail and trusted addresses.
  await action(page, login, 'Email-адрес');
  box = await dialog(page, 'Email-адрес');
  await box.getByLabel('Email').fill(`new.${login}@example.org`);
  await submitAndReload(page, box, 'Сохранить');
  await row(page, login).getByText(`new.${login}@example.org`).waitFor();
  await action(page, login, 'Доверенные IP-адреса');
  box = await dialog(page, 'Доверенные IP-адреса');
  await box.getByLabel('IP-адреса').fill('192.0.2.1\n192.0.2.2');
  await submitAndReload(page, box, 'сохранить');
  await action(page, login, 'Доверенные IP-адреса');
  box = await dialog(page, 'Доверенные IP-адреса');
  assert.equal(await box.getByLabel('IP-адреса').inputValue(), '192.0.2.1\n192.0.2.2');
  await cancel(box);

  // His rights groups: a group of the organisation, ticked and saved.
  const groupName = `Группа e2e ${tag}`;
  if (canQuery()) {
    await sql(`INSERT INTO rights.groups (organization_id, group_name, group_roles)
      SELECT organization_id, :'name', '{}' FROM passport.users WHERE user_login = :'login'`,
    { name: groupName, login });
  }
  await action(page, login, 'Группы и роли');
  box = await dialog(page, 'Редактирование прав');
  if (canQuery()) await box.getByLabel(groupName).check();
  await submitAndReload(page, box, 'Сохранить');
  if (canQuery()) {
    await action(page, login, 'Группы и роли');
    box = await dialog(page, 'Редактирование прав');
    assert.ok(await box.getByLabel(groupName).isChecked());
    await cancel(box);
  }

  // Block, unblock.
  await Promise.all([page.waitForEvent('load'), action(page, login, 'Заблокировать')]);
  await search(page, login);
  await row(page, login).locator('[data-test="blocked"]').waitFor();
  await Promise.all([page.waitForEvent('load'), action(page, login, 'Разблокировать')]);
  await search(page, login);
  assert.equal(await row(page, login).locator('[data-test="blocked"]').count(), 0);
  await screenshot(page, 'users-unblocked');

  // Move him to a unit below the administrator's.
  if (canQuery()) {
    const unitName = `Отдел e2e ${tag}`;
    const unitId = await sql(`WITH head AS (SELECT S.organization_id, S.subdivision_id, S.subdivision_path
                 FROM subdivisions.subdivisions S JOIN passport.users U USING (organization_id, subdivision_id)
                WHERE U.user_login = :'login'),
               id AS (SELECT nextval(pg_get_serial_sequence('subdivisions.subdivisions', 'subdivision_id')) AS v)
      INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name, subdivision_path,
                                             parent_id)
      SELECT id.v, head.organization_id, :'name', head.subdivision_path || id.v::text, head.subdivision_id
        FROM head, id
      RETURNING subdivision_id`, { login, name: unitName });
    await action(page, login, 'Перевести в подразделение');
    box = await dialog(page, 'В подразделение');
    const select = box.getByLabel('Подразделение');
    const option = select.locator('option', { hasText: unitName });
    // The label came indented with "&nbsp;": it reads as spaces, not as the entity.
    const label = await option.textContent();
    assert.ok(!label.includes('&nbsp;') && label.startsWith('\u00a0'), label);
    await select.selectOption(unitId);
    await submitAndReload(page, box, 'Перевести');
    await search(page, login);
    await row(page, login).getByRole('cell', { name: unitName }).waitFor();
  }

  // His activity: no visits of his yet, the last fifteen days shown.
  await Promise.all([page.waitForEvent('load'), action(page, login, 'Активность')]);
  assert.match(new URL(page.url()).pathname, /^\/configurator\/users\/activity\/[^/]+\/$/);
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Активность пользователя');
  assert.match(await page.getByLabel('С', { exact: true }).inputValue(), /^\d{2}\.\d{2}\.\d{4}$/);
  await screenshot(page, 'users-activity');
  await page.goto(url('/configurator/users/'));
}

const desktop = { width: 1280, height: 900 };
const phone = { width: 390, height: 844 };

// Where the element is cut off: by the window sideways, or by an ancestor that clips its
// content. '' when it shows whole.
function clipping(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.left < 0 || r.right > document.documentElement.clientWidth + 0.5) return `the window (${r.left}..${r.right})`;
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = a.getBoundingClientRect();
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5 || r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5) {
        return `${a.tagName.toLowerCase()}.${a.className}`;
      }
    }
    return '';
  });
}

test('the actions menu opens whole over the page and a password reset says where the letter went', async (t) => {
  if (!canQuery()) return t.skip('no database access for adding a user (TOLM_PG_* not set)');
  const user = await addUser('e2e_menu');
  await walk(browser, 'users-menu', async (page) => {
    for (const [name, size] of [['desktop', desktop], ['phone', phone]]) {
      await page.setViewportSize(size);
      await signIn(page, '/configurator/users/');
      await search(page, user.login);
      const r = row(page, user.login);
      const toggle = r.getByRole('button', { name: 'Действия' });
      await toggle.scrollIntoViewIfNeeded();
      assert.equal(await clipping(toggle), '', `${name}: the button`);
      await toggle.click();
      const menu = r.locator('.dropdown-menu.show');
      await menu.waitFor();
      await screenshot(page, `users-menu-${name}`);
      assert.equal(await clipping(menu), '', `${name}: the menu`);
      // Every entry takes a click where it shows.
      const items = menu.locator('.dropdown-item');
      const count = await items.count();
      assert.ok(count >= 10, `${name}: ${count} entries`);
      for (let i = 0; i < count; i += 1) await items.nth(i).click({ trial: true });
      const width = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.equal(width, 0, `${name}: the page scrolls sideways`);

      // The reset, confirmed, tells the address its letter was queued to.
      await Promise.all([page.waitForEvent('load'), menu.getByRole('link', { name: 'Сбросить пароль' }).click()]);
      const told = page.locator('[data-test="reset-queued"]');
      await told.waitFor();
      assert.match(await told.innerText(), new RegExp(`поставлено в очередь на отправку по адресу ${user.login}@example\\.org`));
      await screenshot(page, `users-reset-${name}`);
    }
  });
});

test('a deleted user is offered neither as the replacement nor as a unit head', async (t) => {
  if (!canQuery()) return t.skip('no database access for adding users (TOLM_PG_* not set)');
  const user = await addUser('e2e_heir');
  const gone = await addUser('e2e_gone');
  const goneName = `Удалённый${gone.login.slice(-8)}`;
  await sql(`UPDATE passport.users SET is_deleted = true, user_lastname = :'name' WHERE user_id = :'id'::bigint`,
    { name: goneName, id: gone.id });

  // The options of a select: their values each once, and none naming the deleted user.
  async function checkOptions(select, what) {
    const options = await select.locator('option').evaluateAll((nodes) =>
      nodes.map((n) => ({ value: n.value, text: n.textContent })));
    assert.ok(options.length > 1, `${what}: ${JSON.stringify(options)}`);
    const values = options.map((o) => o.value);
    assert.equal(new Set(values).size, values.length, `${what}: a user twice`);
    assert.ok(!options.some((o) => o.text.includes(goneName)), `${what} offers the deleted user`);
    assert.ok(!values.includes(gone.id), `${what} offers the deleted user's id`);
  }

  await walk(browser, 'users-deleted', async (page) => {
    await signIn(page, '/configurator/users/');
    await search(page, user.login);
    await action(page, user.login, 'Заменить в документах и задачах');
    let box = await dialog(page, 'Заменить пользователя во всех активных документах и задачах на');
    await checkOptions(box.getByLabel('Новый пользователь'), 'the replacement list');
    await cancel(box);

    await page.goto(url('/configurator/subdivisions/'));
    await page.getByRole('link', { name: 'Добавить подразделение' }).click();
    box = await dialog(page, 'Добавить ПО');
    await checkOptions(box.getByLabel('Начальник'), 'the head list');
    await screenshot(page, 'users-deleted-head-list');
    await cancel(box);
  });
});
