// Names that look like markup stay text: nomenclature groups and items, OKPD2 and OKVED2
// entries and list-classifier items named like an image with an error handler or a script
// show as typed in the nomenclature tree, in every picker and in the fields they fill, and
// no script of theirs runs. At a desktop's and at a phone's width.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { dialog, libraryField, submitAndReload } from './lib/flow.mjs';
import { canQuery, sql } from './support/db.mjs';

const widths = [
  { name: 'desktop', size: { width: 1280, height: 900 } },
  { name: 'phone', size: { width: 390, height: 844 } },
];

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// Two names per kind; a script of either would set window.__ran and say so in an alert.
function names(kind, tag) {
  return [
    `<img src=x onerror="window.__ran=1;alert('ran')">${kind}-${tag}`,
    `<script>window.__ran=2;alert('ran')</script>${kind}-${tag}-s`,
  ];
}

// A page that confirms the pages' own questions and records the alerts of the names' scripts
// and script errors; check() fails on any of them and on the flag the names' scripts set.
async function watchedPage(size) {
  const page = await browser.newPage();
  await page.setViewportSize(size);
  const events = [];
  page.on('dialog', (d) => {
    if (d.type() === 'alert') events.push(`alert: ${d.message()}`);
    d.accept().catch(() => {});
  });
  page.on('pageerror', (e) => events.push(`error: ${e.message}`));
  page.check = async (where) => {
    assert.equal(await page.evaluate(() => window.__ran), undefined, `a name's script ran (${where})`);
    assert.deepEqual(events, [], where);
  };
  return page;
}

// One more entry at the end of the classifier's first section; answers its id.
async function classifierEntry(schema, code, name) {
  return sql(
    `INSERT INTO ${schema}.items (item_id, code, name, parent_id, subpath, level, position, search_name)
     SELECT (SELECT max(item_id) + 1 FROM ${schema}.items), :'code', :'name', s.item_id, text2ltree('0.' || s.item_id), 2,
            (SELECT max(position) + 1 FROM ${schema}.items), lower(:'name')
       FROM ${schema}.items s WHERE s.parent_id = 0 AND s.is_active ORDER BY s.position LIMIT 1
     RETURNING item_id`,
    { code, name },
  );
}

async function pickerLabels(picker) {
  return picker.locator('[data-test="picker-tree"] li').evaluateAll((nodes) => nodes.map((n) => n.dataset.label));
}

// Opens the field's picker, finds the names (by opening the first section, or by searching),
// chooses the first and answers what the field then shows.
async function pick(page, element, wanted, how) {
  const field = page.locator(`[data-element="${element}"]`);
  await field.locator('[data-picker]').click();
  const picker = page.locator('[data-test="picker"].show');
  await picker.locator('[data-test="picker-tree"] li').first().waitFor();
  if (how.search) {
    await picker.locator('[data-test="picker-search"]').fill(how.search);
    await picker.locator('li', { has: page.locator('.classifier__marker') }).first().waitFor();
  } else {
    let section = picker.locator('li:has(> [data-test="picker-open"])');
    if (how.section) section = section.filter({ hasText: how.section });
    await section.first().locator('> [data-test="picker-open"]').click();
  }
  for (const name of wanted) await picker.locator(`li[data-label$="${name.slice(-12)}"]`).first().waitFor();
  const labels = await pickerLabels(picker);
  for (const name of wanted) assert.ok(labels.some((l) => l.endsWith(name)), `${name} in ${element}: ${labels}`);
  await picker.locator(`li[data-label$="${wanted[0].slice(-12)}"] > [data-test="picker-choice"]`).first().check();
  await picker.locator('[data-test="picker-choose"]').click();
  await picker.waitFor({ state: 'detached' });
  return (await field.locator('[data-test="chosen"]').innerText()).trim();
}

// The field shows the chosen entry's label, which ends with its name.
function shows(text, name) {
  assert.ok(text.endsWith(name), `the field shows ${text}, not ${name}`);
}

test('names like markup stay text in the nomenclature tree and the pickers', async (t) => {
  if (!canQuery()) return t.skip('no database access for the named entries (TOLM_PG_* not set)');
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const tag = randomBytes(3).toString('hex');
  const org = await sql(`SELECT organization_id FROM passport.users WHERE user_login = :'login'`, { login: admin.login });
  const [group, groupScript] = names('группа', tag);
  const items = names('позиция', tag);
  const groupId = await sql(`SELECT nomenclature.add(:'org', 0, :'name', '', 0, '{}', '{}')`, { org, name: group });
  await sql(`SELECT nomenclature.add(:'org', 0, :'name', '', 0, '{}', '{}')`, { org, name: groupScript });
  for (const name of items) await sql(`SELECT nomenclature.add(:'org', :'g', :'name', '', 0, '{}', '{}')`, { org, g: groupId, name });
  const okpd2 = names('окпд', tag);
  const okved2 = names('оквэд', tag);
  const added = [];
  try {
    for (const [i, name] of okpd2.entries()) added.push(['okpd2', await classifierEntry('okpd2', `99.${tag}.${i}`, name)]);
    for (const [i, name] of okved2.entries()) added.push(['okved2', await classifierEntry('okved2', `99.${tag}.${i}`, name)]);

    for (const { name: width, size } of widths) {
      const page = await watchedPage(size);
      try {
        // The tree of the configurator: groups from the page, items from the script.
        await signIn(page, '/configurator/classifiers/nomenclature/');
        const row = page.locator('[data-group]').filter({ has: page.getByText(group, { exact: true }) });
        await row.locator('[data-open]').click();
        await row.locator('[data-test="item-name"]').first().waitFor();
        const shown = await row.locator('[data-test="item-name"]').allInnerTexts();
        assert.deepEqual(shown.slice().sort(), items.slice().sort());
        await page.getByText(groupScript, { exact: true }).waitFor();
        await screenshot(page, `stored-markup-tree-${width}`);
        await page.check(`nomenclature tree, ${width}`);

        // The pickers of the typed fields, each in both of its answers: the tree with search
        // marks, and the children of a node.
        await page.goto(url('/testform/'));
        shows(await pick(page, 'Nomenclature', [group, groupScript], { search: `группа-${tag}` }), group);
        shows(await pick(page, 'Nomenclature', items, { section: `группа-${tag}` }), items[0]);
        shows(await pick(page, 'OKDP2', okpd2, {}), okpd2[0]);
        shows(await pick(page, 'OKDP2', okpd2, { search: `окпд-${tag}` }), okpd2[0]);
        shows(await pick(page, 'OKVED', okved2, {}), okved2[0]);
        shows(await pick(page, 'OKVED', okved2, { search: `оквэд-${tag}` }), okved2[0]);
        await screenshot(page, `stored-markup-pickers-${width}`);
        await page.check(`pickers, ${width}`);
      } finally {
        await page.close();
      }
    }
  } finally {
    for (const [schema, id] of added) await sql(`DELETE FROM ${schema}.items WHERE item_id = :'id'`, { id });
  }
});

// A list classifier with the one shown attribute, applied; answers its items page.
async function classifier(page, name, field) {
  await page.goto(url('/configurator/classifiers/'));
  await page.getByRole('link', { name: 'Добавить справочник' }).click();
  let box = await dialog(page, 'Добавить классификатор');
  await box.getByLabel('Название').fill(name);
  await submitAndReload(page, box, 'Добавить');
  await page.getByRole('link', { name: 'Добавить атрибут' }).click();
  box = await dialog(page, 'Добавить атрибут');
  await box.getByLabel('Поле формы').selectOption({ label: field });
  await box.getByLabel('Порядок').fill('1');
  await box.getByLabel('Показывать значение в списках').check();
  await submitAndReload(page, box, 'Добавить');
  await Promise.all([page.waitForURL((u) => u.pathname === '/configurator/classifiers/'),
    page.getByRole('link', { name: 'Применить атрибуты' }).click()]);
  const row = page.locator('[data-test="classifier"]', { hasText: name });
  await Promise.all([page.waitForEvent('load'), row.getByRole('link', { name: 'Элементы' }).click()]);
  return new URL(page.url()).pathname;
}

test('names like markup stay text in a list classifier picked by typing', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const tag = randomBytes(3).toString('hex');
  const stores = names('склад', tag);
  let routes = '';
  const storeField = `Склад ${tag}`;
  for (const { name: width, size } of widths) {
    const page = await watchedPage(size);
    try {
      if (!routes) {
        await signIn(page, '/configurator/classifiers/');
        const nameField = `Название склада ${tag}`;
        await libraryField(page, 'Текстовое поле', nameField);
        const list = `Склады ${tag}`;
        await classifier(page, list, nameField);
        for (const name of stores) {
          await page.getByRole('link', { name: 'Добавить элемент' }).click();
          const box = await dialog(page, 'Добавить');
          await box.getByLabel(nameField).fill(name);
          await submitAndReload(page, box, 'Добавить');
        }
        for (const name of stores) await page.locator('[data-test="item"]').getByText(name, { exact: true }).waitFor();
        await libraryField(page, list, storeField);
        routes = await classifier(page, `Маршруты ${tag}`, storeField);
      } else {
        await signIn(page, routes);
      }
      await page.getByRole('link', { name: 'Добавить элемент' }).click();
      const box = await dialog(page, 'Добавить');
      await box.getByLabel(`Поиск: ${storeField}`).fill(`склад-${tag}`);
      const select = box.getByLabel(storeField, { exact: true });
      for (const name of stores) await select.locator('option', { hasText: name }).first().waitFor({ state: 'attached' });
      const offered = await select.locator('option').allTextContents();
      for (const name of stores) assert.ok(offered.includes(name), `${name} in ${offered}`);
      await select.selectOption({ label: stores[0] });
      await screenshot(page, `stored-markup-list-${width}`);
      await page.check(`list classifier, ${width}`);
    } finally {
      await page.close();
    }
  }
});
