// The nomenclature as an administrator keeps it: add a group, add an item to it with a unit
// and an OKPD2 entry found in the picker's search, edit the item, and meet the check that an
// article belongs to one item only.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn } from './lib/browser.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

const base = '/configurator/classifiers/nomenclature/';

async function submitTo(page, button, pathname) {
  await Promise.all([page.waitForURL((u) => u.pathname === pathname), button.click()]);
}

test('add a group and an item with a picked OKPD2 entry, edit it, meet a taken article', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const tag = randomBytes(3).toString('hex');
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await mainFlow(page, tag);
  } catch (e) {
    await screenshot(page, 'nomenclature-failure');
    throw e;
  }
  assert.deepEqual(failures, []);
  await page.close();
});

async function mainFlow(page, tag) {
  const groupName = `Зерно ${tag}`;
  const article = `ART-${tag}`;

  // A group through its dialog.
  await signIn(page, base);
  await page.locator('[data-test="add-group"]').click();
  const dialog = page.locator('.modal.show');
  await dialog.getByLabel('Название').fill(groupName);
  await Promise.all([page.waitForEvent('load'), dialog.getByRole('button', { name: 'Добавить', exact: true }).click()]);
  const group = page.locator('[data-group]', { hasText: groupName });
  await group.waitFor();

  // An item with a unit and an OKPD2 entry found by two words of its name.
  const groupId = await group.getAttribute('data-group');
  await submitTo(page, group.locator('[data-test="add-item"]'), `${base}add-item/${groupId}/`);
  await page.getByLabel(/^Наименование/).fill(`Пшеница ${tag}`);
  await page.getByLabel(/^Артикул/).fill(article);
  await page.getByLabel(/^ОКЕИ/).selectOption({ label: '166 Килограмм' });
  const okpd2 = page.locator('[data-element="OKDP2"]');
  await okpd2.locator('[data-picker]').click();
  const picker = page.locator('[data-test="picker"].show');
  await picker.locator('[data-test="picker-tree"] li').first().waitFor();
  await picker.locator('[data-test="picker-search"]').fill('пшеница твердая озимая');
  const entry = picker.locator('li[data-label="01.11.11.110 Пшеница твердая озимая"]');
  await entry.waitFor();
  await entry.locator('> [data-test="picker-choice"]').check();
  await screenshot(page, 'nomenclature-picker');
  await picker.locator('[data-test="picker-choose"]').click();
  await okpd2.getByText('01.11.11.110 Пшеница твердая озимая').waitFor();
  await submitTo(page, page.locator('[data-test="save"]'), base);

  // The item is in its group; its page shows what was chosen; a new name is kept.
  await page.locator('[data-group]', { hasText: groupName }).locator('[data-open]').click();
  const item = page.locator('[data-item]', { hasText: `Пшеница ${tag}` });
  await item.waitFor();
  const itemId = await item.getAttribute('data-item');
  await submitTo(page, item.locator('[data-test="item-name"]'), `${base}edit-item/${itemId}/`);
  assert.equal(await page.getByLabel(/^Артикул/).inputValue(), article);
  await page.locator('[data-element="OKDP2"]').getByText('01.11.11.110 Пшеница твердая озимая').waitFor();
  assert.equal(await page.getByLabel(/^ОКЕИ/).inputValue(), String(await unitValue(page, '166 Килограмм')));
  await page.getByLabel(/^Наименование/).fill(`Пшеница озимая ${tag}`);
  await submitTo(page, page.locator('[data-test="save"]'), base);
  await page.locator('[data-group]', { hasText: groupName }).locator('[data-open]').click();
  await page.locator('[data-item]', { hasText: `Пшеница озимая ${tag}` }).waitFor();

  // Another item may not take the article, whatever its letter case.
  await submitTo(page, page.locator('[data-group]', { hasText: groupName }).locator('[data-test="add-item"]'),
    `${base}add-item/${groupId}/`);
  await page.getByLabel(/^Наименование/).fill(`Рожь ${tag}`);
  await page.getByLabel(/^Артикул/).fill(article.toLowerCase());
  await submitTo(page, page.locator('[data-test="save"]'), `${base}add-item/${groupId}/`);
  await page.getByText('Уже есть').waitFor();
  await screenshot(page, 'nomenclature-taken');
}

async function unitValue(page, label) {
  return page.getByLabel(/^ОКЕИ/).locator('option', { hasText: label }).first().getAttribute('value');
}
