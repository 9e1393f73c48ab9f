// Addresses of dialogs and of their data opened in the browser itself land on the page that
// hosts the dialog, while the page scripts still get their answers there; and a dialog or page
// whose service is away says so in the server's words, with the status it answered.
// Runs alone: it makes the bridge's catalog call fail, whoever makes it next.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { walk } from './lib/flow.mjs';
import { canSteerBridge, failBridge } from './support/bridge.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('a dialog address opened directly leads to the page that hosts it', async () => {
  await walk(browser, 'dialog-addresses', async (page) => {
    await signIn(page, '/dashboard/');
    const cases = [
      // The menu that opens it is on every page; the root leads to the dashboard.
      ['/password/change/', '/dashboard/'],
      ['/classifiers/nomenclature/', '/testform/'],
      ['/classifiers/okpd2/', '/testform/'],
      ['/classifiers/okved2/', '/testform/'],
      ['/classifiers/okpd2/item/1/', '/testform/'],
      ['/configurator/classifiers/nomenclature/add-category/', '/configurator/classifiers/nomenclature/'],
      ['/configurator/classifiers/nomenclature/item/1/', '/configurator/classifiers/nomenclature/'],
    ];
    for (const [address, host] of cases) {
      const answer = await page.goto(url(address));
      assert.equal(new URL(page.url()).pathname, host, address);
      assert.equal(answer.status(), 200, address);
      assert.match(answer.headers()['content-type'], /text\/html/, address);
    }

    // The scripts' own requests still get the dialog.
    const reply = await page.evaluate(async () => {
      const r = await fetch('/password/change/', { headers: { Accept: 'application/json', 'X-Requested-With': 'XMLHttpRequest' } });
      return { status: r.status, redirected: r.redirected, body: await r.json() };
    });
    assert.deepEqual([reply.status, reply.redirected, reply.body.t], [200, false, 'Смена пароля']);
    await page.goto(url('/dashboard/'));
    await page.evaluate(() => window.JForm.open('/password/change/'));
    await page.locator('.app-jform.show').getByRole('heading', { name: 'Смена пароля' }).waitFor();
    await screenshot(page, 'dialog-addresses-password');
  });
});

test('a page and a dialog whose service is away show the server\'s message', async (t) => {
  if (!canSteerBridge()) return t.skip('the bridge stand-in is not reachable from the test');
  await walk(browser, 'unavailable-service', async (page) => {
    await signIn(page, '/configurator/subdivisions/');
    const link = page.getByRole('link', { name: 'Справочники ЕИС' }).first();
    const address = await link.getAttribute('href');

    // The bridge fails the first catalog of the refresh, for the page and then for the dialog.
    await failBridge('/catalog/orderClause', 2);
    const answer = await page.goto(url(address));
    assert.equal(answer.status(), 503);
    await page.getByRole('heading', { name: 'Сервис недоступен' }).waitFor();
    assert.equal((await page.locator('.app-error-code').innerText()).trim(), '503');
    assert.equal((await page.locator('.app-error-details').innerText()).trim(), 'Сервис временно недоступен');
    assert.equal(await page.getByText('Ошибка сервера').count(), 0);
    await screenshot(page, 'unavailable-service-page');

    // The same answer to a dialog's request: the dialog shows the message, not a status line.
    await page.goto(url('/configurator/subdivisions/'));
    await page.evaluate((a) => window.JForm.open(a), address);
    const box = page.locator('.app-jform.show');
    await box.getByRole('heading', { name: 'Ошибка' }).waitFor();
    assert.equal((await box.locator('.jform-alert').innerText()).trim(), 'Сервис временно недоступен');
    await screenshot(page, 'unavailable-service-dialog');
  });
});
