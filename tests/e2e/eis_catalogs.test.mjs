// The portal catalogs as the head unit keeps them: an administrator places a purchase-method
// library field on a demand type's form, where it offers nothing while no catalog is kept;
// the head unit's "Справочники ЕИС" link refreshes the catalogs from the integration bridge,
// and the same field then offers the bridge's purchase methods in the order it answered them.
// Runs alone: it empties and refreshes the portal catalogs that every form reads.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { dialog, submitAndReload, walk } from './lib/flow.mjs';
import { canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// The bridge's purchase methods (tools/standins/bridge/fixtures/catalogs/orderClause.json) as
// [code, label]: electronic ones are marked, the order is the bridge's.
const purchaseMethods = [
  ['5', 'Запрос предложений в электронной форме (электронная форма)'],
  ['1', 'Открытый конкурс'],
  ['3', 'Аукцион в электронной форме (электронная форма)'],
];

test('the head unit refreshes the portal catalogs and a purchase-method field offers them', async (t) => {
  if (!canQuery()) return t.skip('no database access for the clean start (TOLM_PG_* not set)');
  // A clean start: no purchase methods kept from an earlier refresh.
  await sql(`UPDATE integration.classifiers SET classifier_version = 'outdated'
     WHERE classifier_name = 'PurchaseMethods' AND classifier_version = '0'`);
  await walk(browser, 'eis-catalogs', (page) => flow(page, randomBytes(3).toString('hex')));
});

async function flow(page, tag) {
  const label = `Способ закупки ${tag}`;

  // The library field, offered to demand forms.
  await signIn(page, '/configurator/elements/');
  await page.getByRole('link', { name: 'Добавить поле' }).click();
  const box = await dialog(page, 'Добавить элемент');
  await box.getByLabel('Тип').selectOption({ label: 'Способ проведения закупки (ЕИС)' });
  await box.getByLabel(/^Название/).fill(label);
  await box.getByLabel('Настройки применения поля').fill('use_in_demands');
  await submitAndReload(page, box, 'Добавить');

  // A demand type with the field on its form.
  await page.goto(url('/configurator/demands/item/add/'));
  await page.getByLabel('Наименование').fill(`Закупка ЕИС ${tag}`);
  await page.getByLabel('Нумератор', { exact: false }).and(page.locator('select'))
    .selectOption({ label: 'Автонумерация потребностей внутри группы потребностей' });
  await page.getByLabel('Шаблон нумератора').fill('Е-{{ seq }}');
  await Promise.all([page.waitForNavigation(), page.locator('[data-test="save"]').click()]);
  const fieldsPage = new URL(page.url()).pathname.replace(/\/1\/$/, '/2/');
  assert.match(fieldsPage, /^\/configurator\/demands\/item\/edit\/[^/]+\/2\/$/);
  await page.goto(url(fieldsPage));
  await page.locator('[data-test="library"] li', { hasText: label }).locator('[data-test="add-field"]').click();
  const placing = page.locator('[data-test="field-dialog"]');
  await placing.getByLabel('Видимость').selectOption(['state_initial']);
  await placing.getByLabel('Доступ').selectOption(['state_initial']);
  await Promise.all([page.waitForEvent('load'), placing.locator('[data-test="field-save"]').click()]);

  assert.deepEqual(await offered(page, label), [], 'no catalog kept yet, yet the field offers methods');

  // The head unit's refresh.
  await page.goto(url('/configurator/subdivisions/'));
  const head = page.locator('.app-unit', { has: page.locator('a[href="/configurator/subdivisions/edit-head/"]') });
  await Promise.all([
    page.waitForURL((u) => u.pathname.startsWith('/configurator/subdivisions/eis_classifiers/')),
    head.getByRole('link', { name: 'Справочники ЕИС' }).click(),
  ]);
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Справочники обновлены');
  assert.deepEqual(await page.locator('[data-test="purchase-methods"] li').allInnerTexts(),
    purchaseMethods.map(([code, name]) => `${code} — ${name}`));
  // The other three catalogs were refreshed after it, each in full.
  const sizes = {};
  for (const list of ['protocol-types', 'contract-document-types', 'purchase-groups'])
    sizes[list] = await page.locator(`[data-test="${list}"] li`).count();
  assert.deepEqual(sizes, { 'protocol-types': 3, 'contract-document-types': 3, 'purchase-groups': 2 });
  await screenshot(page, 'eis-catalogs-refreshed');

  await page.goto(url(fieldsPage));
  assert.deepEqual(await offered(page, label), purchaseMethods);
  await screenshot(page, 'eis-catalogs-field');
}

// Opens the placed field's settings and answers what its own input offers, [value, label]
// without the empty choice.
async function offered(page, label) {
  await page.locator('[data-test="placed"] tr', { hasText: label }).locator('[data-test="edit-field"]').click();
  const input = page.locator('[data-test="field-dialog"] [data-test="default-value"]').getByLabel(label);
  await input.waitFor();
  return input.locator('option').evaluateAll((options) =>
    options.filter((o) => o.value !== '').map((o) => [o.value, o.textContent.trim()]));
}
