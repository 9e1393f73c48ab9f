// What the configurator walks share: a page that fails on any script error and keeps a
// screenshot of where it stopped, and the modal forms they fill.
import assert from 'node:assert/strict';
import { admin, screenshot, url } from './browser.mjs';

// Runs flow(page) on a new page of the browser, confirms every browser dialog, and fails on
// any uncaught script error; a failing walk leaves <name>-failure.png.
export async function walk(browser, name, flow) {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  page.on('dialog', (d) => d.accept());
  try {
    await flow(page);
  } catch (e) {
    await screenshot(page, `${name}-failure`);
    throw e;
  }
  assert.deepEqual(failures, []);
  await page.close();
}

// The open modal form; resolves once its title reads as expected.
export async function dialog(page, title) {
  const box = page.locator('.app-jform.show');
  await box.getByRole('heading', { name: title }).waitFor();
  return box;
}

// Submits the modal form and waits for the reload that a success causes.
export async function submitAndReload(page, box, button) {
  await Promise.all([page.waitForEvent('load'), box.getByRole('button', { name: button, exact: true }).click()]);
}

// Adds a field of the given kind to the field library.
export async function libraryField(page, kind, label) {
  await page.goto(url('/configurator/elements/'));
  await page.getByRole('link', { name: 'Добавить поле' }).click();
  const box = await dialog(page, 'Добавить элемент');
  await box.getByLabel('Тип').selectOption({ label: kind });
  await box.getByLabel(/^Название/).fill(label);
  await submitAndReload(page, box, 'Добавить');
}
