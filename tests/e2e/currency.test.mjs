// Currencies as an administrator keeps them: switch the euro on, add a rate by hand (an
// unreadable rate is refused in the dialog), replace the day's rate, delete it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, screenshot, signIn } from './lib/browser.mjs';
import { dialog, submitAndReload, walk } from './lib/flow.mjs';
import { canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('switch the euro on, add, replace and delete a rate', async () => {
  await walk(browser, 'currency', (page) => flow(page));
});

async function flow(page) {
  await signIn(page, '/configurator/classifiers/currency/');
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Валюты');
  const euro = page.locator('[data-test="currency-EUR"]');
  if ((await euro.count()) === 0) {
    await page.getByRole('link', { name: 'Добавить валюту' }).click();
    const box = await dialog(page, 'Добавить валюту');
    await box.getByLabel('Валюта').selectOption({ label: 'Евро' });
    await screenshot(page, 'currency-add');
    await submitAndReload(page, box, 'Добавить');
  }
  await euro.waitFor();
  assert.match(await euro.innerText(), /Евро/);
  await screenshot(page, 'currency-index');

  await Promise.all([page.waitForURL((u) => u.pathname.startsWith('/configurator/classifiers/currency/course/')),
    euro.getByRole('link', { name: 'Курсы' }).click()]);
  const ratesPath = new URL(page.url()).pathname;
  const day = page.locator('[data-test="course-2017-10-05"]');
  assert.equal(await day.count(), 0);

  // An unreadable rate is refused at its field; nothing is stored.
  await page.getByRole('link', { name: 'Добавить курс' }).click();
  let box = await dialog(page, 'Добавить валюту');
  await box.getByLabel('Дата').fill('05.10.2017');
  await box.getByLabel('Курс').fill('сорок');
  await box.getByRole('button', { name: 'Добавить', exact: true }).click();
  await box.locator('.invalid-feedback', { hasText: 'Курс должен быть числом больше нуля' }).waitFor();
  await screenshot(page, 'currency-rate-refused');
  await box.getByLabel('Курс').fill('45,3658');
  await submitAndReload(page, box, 'Добавить');
  await day.waitFor();
  assert.equal(await day.locator('[data-test="value"]').innerText(), '45.3658');
  if (canQuery()) {
    assert.equal(await sql(`SELECT course_value::text FROM currency.courses WHERE currency_id = 978 AND course_date = '2017-10-05'`), '45.3658');
  }

  // The same day again replaces the rate.
  await page.getByRole('link', { name: 'Добавить курс' }).click();
  box = await dialog(page, 'Добавить валюту');
  await box.getByLabel('Дата').fill('05.10.2017');
  await box.getByLabel('Курс').fill('46,1');
  await submitAndReload(page, box, 'Добавить');
  await page.locator('[data-test="course-2017-10-05"] [data-test="value"]', { hasText: '46.1' }).waitFor();
  assert.equal(await day.count(), 1);
  await screenshot(page, 'currency-rates');

  // Deleting asks first and comes back to the rates.
  await Promise.all([page.waitForEvent('load'), day.getByRole('link', { name: 'Удалить' }).click()]);
  assert.equal(new URL(page.url()).pathname, ratesPath);
  assert.equal(await day.count(), 0);
}
