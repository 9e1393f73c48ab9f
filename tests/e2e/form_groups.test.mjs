// Form groups: add two, then move the second before the first by its order.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, signIn } from './lib/browser.mjs';
import { dialog, submitAndReload, walk } from './lib/flow.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

async function names(page, tag) {
  const all = await page.locator('[data-test="group"] [data-test="name"]').allInnerTexts();
  return all.filter((n) => n.includes(tag));
}

test('add and reorder form groups', async () => {
  await walk(browser, 'form-groups', flow);
});

async function flow(page) {
  const tag = randomBytes(3).toString('hex');
  await signIn(page, '/configurator/elements/formgroups/');
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Группы форм');

  for (const [name, order] of [[`Основное ${tag}`, '100'], [`Сроки ${tag}`, '200']]) {
    await page.getByRole('link', { name: 'Добавить группу' }).click();
    const box = await dialog(page, 'Добавить группу');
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
  const box = await dialog(page, 'Редактировать группу');
  assert.equal(await box.getByLabel('Сортировка').inputValue(), '200');
  await box.getByLabel('Сортировка').fill('50');
  await submitAndReload(page, box, 'Сохранить');
  assert.deepEqual(await names(page, tag), [`Сроки ${tag}`, `Основное ${tag}`]);
  await screenshot(page, 'form-groups');
}
