// Form groups: add two, then move the second before the first by its order.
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

async function groupDialog(page, title) {
  const box = page.locator('.app-jform.show');
  await box.getByRole('heading', { name: title }).waitFor();
  return box;
}

async function submitAndReload(page, box, button) {
  await Promise.all([page.waitForEvent('load'), box.getByRole('button', { name: button, exact: true }).click()]);
}

async function names(page, tag) {
  const all = await page.locator('[data-test="group"] [data-test="name"]').allInnerTexts();
  return all.filter((n) => n.includes(tag));
}

test('add and reorder form groups', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await flow(page);
  } catch (e) {
    await screenshot(page, 'form-groups-failure');
    throw e;
  }
  assert.deepEqual(failures, []);
  await page.close();
});

async function flow(page) {
  const tag = randomBytes(3).toString('hex');
  await signIn(page, '/configurator/elements/formgroups/');
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Группы форм');

  for (const [name, order] of [[`Основное ${tag}`, '100'], [`Сроки ${tag}`, '200']]) {
    await page.getByRole('link', { name: 'Добавить группу' }).click();
    const box = await groupDialog(page, 'Добавить группу');
    await box.getByLabel('Название').fill(name);
    // An order that is not a whole number is refused.
    await box.getByLabel('Сортировка').fill('первый');
    await box.getByRole('button', { name: 'Добавить', exact: true }).click();
    await box.locator('[data-test="jform-danger"]', { hasText: 'Ошибка обработки данных' }).waitFor();
    await box.getByLabel('Сортировка').fill(order);
    await submitAndReload(page, box, 'Добавить');
  }
  assert.deepEqual(await names(page, tag), [`Основное ${tag}`, `Сроки ${tag}`]);

  const second = page.locator('[data-test="group"]', { hasText: `Сроки ${tag}` });
  await second.getByRole('link', { name: 'Изменить' }).click();
  const box = await groupDialog(page, 'Редактировать группу');
  assert.equal(await box.getByLabel('Сортировка').inputValue(), '200');
  await box.getByLabel('Сортировка').fill('50');
  await submitAndReload(page, box, 'Сохранить');
  assert.deepEqual(await names(page, tag), [`Сроки ${tag}`, `Основное ${tag}`]);
  await screenshot(page, 'form-groups');
}
