// The typed form demonstration page: fields in order, an emptied text refused, a valid post clean;
// its classifier pickers work.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, url } from './lib/browser.mjs';
import { addUser, canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function signIn(page, login, password) {
  await page.goto(url('/login/?url=%2Ftestform%2F'));
  await page.getByLabel('Логин').fill(login);
  await page.getByLabel('Пароль').fill(password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Войти' }).click()]);
}

async function send(page) {
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Отправить' }).click()]);
}

test('the typed form shows its fields in order and checks the text', async (t) => {
  if (!canQuery()) return t.skip('no database access for a user of the test\'s own (TOLM_PG_* not set)');
  const user = await addUser('e2e_tf');
  const page = await browser.newPage();
  await signIn(page, user.login, user.password);
  assert.equal(new URL(page.url()).pathname, '/testform/');

  const form = page.locator('[data-test=testform]');
  const order = await form.locator('[data-element]').evaluateAll((nodes) => nodes.map((n) => n.dataset.element));
  assert.deepEqual(order, ['OKEI', 'OKVED', 'Nomenclature', 'OKDP2', 'text']);
  await form.getByText('Группа 2', { exact: true }).waitFor();
  const text = form.getByLabel('Text');
  assert.equal(await text.inputValue(), 'text');
  assert.equal(await form.locator('[data-element=OKDP2] [data-picker]').getAttribute('data-picker'), '/classifiers/okpd2/');
  await screenshot(page, 'testform');

  await text.fill('');
  await send(page);
  assert.match(await form.locator('[data-element=text]').innerText(), /Поле не должно быть пустым/);
  await screenshot(page, 'testform-empty-text');

  await form.getByLabel('Text').fill('привет');
  await send(page);
  assert.equal(await form.locator('[data-test=field-error]').count(), 0);
  assert.equal(await form.getByLabel('Text').inputValue(), 'привет');
  await page.close();
});

// Each "Выбрать" opens its classifier's picker; an entry of an opened section fills the field.
test('the pickers of the typed form open and fill their fields at a desktop\'s and a phone\'s width', async (t) => {
  if (!canQuery()) return t.skip('no database access for a user of the test\'s own (TOLM_PG_* not set)');
  const user = await addUser('e2e_tfp');
  const tag = randomBytes(3).toString('hex');
  const group = await sql(
    `SELECT nomenclature.add(organization_id, 0, :'name', '', 0, '{}', '{}') FROM passport.users WHERE user_id = :'id'`,
    { name: `Группа выбора ${tag}`, id: user.id },
  );
  await sql(
    `SELECT nomenclature.add(organization_id, :'g', :'name', '', 0, '{}', '{}') FROM passport.users WHERE user_id = :'id'`,
    { g: group, name: `Позиция выбора ${tag}`, id: user.id },
  );
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  await signIn(page, user.login, user.password);
  for (const [width, size] of [['desktop', { width: 1280, height: 900 }], ['phone', { width: 390, height: 844 }]]) {
    await page.setViewportSize(size);
    await page.goto(url('/testform/'));
    for (const [element, section] of [['Nomenclature', `Группа выбора ${tag}`], ['OKDP2', ''], ['OKVED', '']]) {
      const field = page.locator(`[data-test=testform] [data-element=${element}]`);
      await field.getByRole('button', { name: 'Выбрать' }).click();
      const picker = page.locator('[data-test="picker"].show');
      await picker.locator('[data-test="picker-tree"] li').first().waitFor();
      let node = picker.locator('[data-test="picker-tree"] li:has(> [data-test="picker-open"])');
      if (section) node = node.filter({ hasText: section });
      await node.first().locator('> [data-test="picker-open"]').click();
      const entry = node.first().locator('ul li').first();
      await entry.waitFor();
      const label = await entry.getAttribute('data-label');
      await entry.locator('> [data-test="picker-choice"]').check();
      if (width === 'phone') await screenshot(page, `testform-picker-${element}-${width}`);
      await picker.locator('[data-test="picker-choose"]').click();
      await picker.waitFor({ state: 'detached' });
      assert.equal((await field.locator('[data-test=chosen]').innerText()).trim(), label, `${element} at ${width}`);
    }
  }
  assert.deepEqual(failures, []);
  await page.close();
});
