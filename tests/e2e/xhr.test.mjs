// Page scripts call services through "/xhr/" with xhr.js: the administrator turns a working
// day into a holiday and back, and failures of either level reject the call.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { openBrowser, screenshot, url } from './lib/browser.mjs';

const admin = {
  login: process.env.E2E_ADMIN_LOGIN || 'admin',
  password: process.env.E2E_ADMIN_PASSWORD || '',
};
// The calendar file the server keeps, when the runner says where it is.
const calendarFile = process.env.CALENDAR_CFG || '';

async function holidays() {
  return JSON.parse(await readFile(calendarFile, 'utf8')).Holidays || [];
}

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('a page script toggles a day of the work calendar twice', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await page.goto(url('/dashboard/'));
    await page.getByLabel('Логин').fill(admin.login);
    await page.getByLabel('Пароль').fill(admin.password);
    await Promise.all([page.waitForURL((u) => u.pathname === '/dashboard/'),
      page.getByRole('button', { name: 'Войти' }).click()]);
    await page.addScriptTag({ url: url('/static/js/xhr.js') });

    const day = '15.07.2026'; // a Wednesday the calendar does not list
    const toggle = () => page.evaluate((d) => window.Xhr.call('calendar.ToggleHoliday', { d }), day);
    if (calendarFile) assert.ok(!(await holidays()).includes(day));
    assert.deepEqual(await toggle(), { Success: day });
    if (calendarFile) assert.ok((await holidays()).includes(day));
    assert.deepEqual(await toggle(), { Success: day });
    if (calendarFile) assert.ok(!(await holidays()).includes(day));

    // The service's own failure inside the result, and the dispatcher's in the envelope: plain
    // messages, never the decoder's, transport's or service's own texts.
    const failures = await page.evaluate(async (day) => {
      const out = [];
      for (const [m, p] of [
        ['calendar.ToggleHoliday', { d: 'not a day' }],
        ['commission.GetLotDecisions', {}],
        ['calendar.GetRouteParams', {}],
        ['approvalFSM.GetRouteParams', {}],
        ['calendar.ToggleHoliday\nforged line', { d: day }],
        ['calendar.ToggleHoliday', 'not params'],
      ]) {
        try {
          await window.Xhr.call(m, p);
          out.push('resolved');
        } catch (e) {
          out.push(e.message);
        }
      }
      return out;
    }, day);
    assert.deepEqual(failures, [
      'Не удалось изменить день календаря',
      'Не удалось выполнить запрос',
      'Неизвестный метод',
      'Неизвестный метод',
      'Неизвестный метод',
      'Не удалось изменить день календаря',
    ]);
    if (calendarFile) assert.ok(!(await holidays()).includes(day));
    assert.deepEqual(errors, []);
  } catch (e) {
    await screenshot(page, 'xhr-failure');
    throw e;
  } finally {
    await page.close();
  }
});
