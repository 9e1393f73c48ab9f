// The pages as a phone shows them, and the menu: at 390 px the page never scrolls sideways,
// a list too wide for the screen scrolls inside its own box with its row actions in reach,
// and every entry of the menu leads to a page that exists.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { canQuery, sql } from './support/db.mjs';

const phone = { width: 390, height: 844 };

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

// Opens the page, signing in first when the browser has no session yet.

// How far the document reaches beyond the window sideways, in pixels (0 when it fits).
function sidewaysOverflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

test('at a phone\'s width no page scrolls sideways', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  await page.setViewportSize(phone);
  await page.goto(url('/login/'));
  assert.equal(await sidewaysOverflow(page), 0, '/login/');
  const pages = ['/dashboard/', '/usage/', '/configurator/rights/', '/configurator/rights/roles/',
    '/configurator/rights/groups/', '/password/edit-policy/', '/no-such-page/'];
  await signIn(page, pages[0]);
  for (const path of pages) {
    await page.goto(url(path));
    const overflow = await sidewaysOverflow(page);
    if (overflow > 0) await screenshot(page, `narrow-overflow${path}`);
    assert.equal(overflow, 0, `${path} is ${overflow}px wider than the window`);
  }
  // The collapsed menu opens and fits too.
  await page.goto(url('/dashboard/'));
  await page.getByRole('button', { name: 'Меню' }).click();
  await page.locator('#main-menu.show').waitFor();
  assert.equal(await sidewaysOverflow(page), 0, 'the opened menu');
  await screenshot(page, 'narrow-menu');
  await page.close();
});

test('at a phone\'s width a wide list scrolls in its box and its row actions stay in reach', async (t) => {
  if (!canQuery()) return t.skip('no database access for adding a role (TOLM_PG_* not set)');
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  // One long word cannot wrap: the row is wider than the screen.
  const name = `Роль-e2e-${randomBytes(3).toString('hex')}-${'ширина'.repeat(8)}`;
  await sql(
    `INSERT INTO rights.roles (organization_id, role_name, role_description, role_rights)
     SELECT organization_id, :'name', 'Описание роли, которое переносится по словам', '{}'
       FROM passport.users WHERE user_login = :'login'`,
    { name, login: admin.login },
  );
  const page = await browser.newPage();
  try {
    await page.setViewportSize(phone);
    await signIn(page, '/configurator/rights/roles/');
    // Roles are listed oldest first, ten to a page: the new one is on the last page.
    const total = Number((await page.getByText(/^Всего: \d+$/).innerText()).replace(/\D/g, ''));
    const last = Math.ceil(total / 10);
    if (last > 1) await page.goto(url(`/configurator/rights/roles/page/${last}/`));
    const row = page.locator('tbody tr', { has: page.getByRole('cell', { name, exact: true }) });
    await row.waitFor();

    assert.equal(await sidewaysOverflow(page), 0, 'the page scrolls sideways');
    const box = page.locator('.table-responsive').filter({ has: row });
    const scroll = await box.evaluate((el) => ({
      overflowX: getComputedStyle(el).overflowX,
      scrollWidth: el.scrollWidth,
      clientWidth: el.clientWidth,
      right: el.getBoundingClientRect().right,
    }));
    assert.equal(scroll.overflowX, 'auto');
    assert.ok(scroll.scrollWidth > scroll.clientWidth, `the list is not wider than its box: ${JSON.stringify(scroll)}`);
    assert.ok(scroll.right <= phone.width, `the list box ends at ${scroll.right}px`);
    await screenshot(page, 'narrow-roles');

    // The row's own button, scrolled to inside the box, opens its form.
    const edit = row.getByRole('link', { name: 'Изменить' });
    await edit.scrollIntoViewIfNeeded();
    const at = await edit.boundingBox();
    assert.ok(at && at.x >= 0 && at.x + at.width <= phone.width, `the button is at ${JSON.stringify(at)}`);
    await edit.click();
    const dialog = page.locator('.app-jform.show');
    await dialog.getByRole('heading', { name: 'Редактирование роли' }).waitFor();
    assert.equal(await dialog.getByLabel('Название').inputValue(), name);
    await screenshot(page, 'narrow-roles-edit');
  } finally {
    await sql(`DELETE FROM rights.roles WHERE role_name = :'name'`, { name });
    await page.close();
  }
});

test('every link of the menu leads to a page that answers', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  await signIn(page, '/dashboard/');
  const links = await page.locator('header a[href]').evaluateAll((nodes) =>
    nodes.map((n) => ({ text: n.textContent.trim(), href: n.href, path: n.getAttribute('href') })));
  const targets = links.filter((l) => l.path !== '#' && l.path !== '/logout/');
  assert.ok(targets.some((l) => l.path === '/configurator/rights/'), JSON.stringify(links));
  for (const link of targets) {
    // Redirects are followed ("/" leads on to the dashboard); none may end at the sign-in page.
    const response = await page.request.get(link.href);
    assert.equal(response.status(), 200, `«${link.text}» ${link.path}`);
    assert.notEqual(new URL(response.url()).pathname, '/login/', `«${link.text}» ${link.path}`);
  }
  await page.close();
});
