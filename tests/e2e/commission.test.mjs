// Page scripts reach the commission service's browser methods through "/xhr/": the members of
// one of the organisation's commissions, and the answer to a method it does not have.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { admin, openBrowser, screenshot, signIn, url } from './lib/browser.mjs';
import { canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('a page script lists a commission\'s members and hears of an unknown method', async (t) => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  if (!canQuery()) return t.skip('no database access for a commission (TOLM_PG_* not set)');
  const tag = randomBytes(4).toString('hex');
  const commission = Number(await sql(
    `INSERT INTO commissions.commissions (commission_name, organization_id, quorum_votes_percent)
     SELECT :'name', organization_id, 50 FROM passport.users WHERE user_login = :'login' RETURNING id`,
    { name: `Комиссия ${tag}`, login: admin.login },
  ));
  await sql(
    `INSERT INTO commissions.commission_members (commission_id, user_id, user_meta, role, can_vote, vote_count)
     SELECT :'commission', user_id, json_build_object('q', user_id)::text, 'Председатель комиссии', true, 2
       FROM passport.users WHERE user_login = :'login'`,
    { commission, login: admin.login },
  );

  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await signIn(page, '/dashboard/');
    await page.addScriptTag({ url: url('/static/js/xhr.js') });
    const answers = await page.evaluate(async (c) => {
      const members = await window.Xhr.call('commission.GetCommissionMembers', { c, u: { i: 1 } });
      let unknown = 'resolved';
      try {
        await window.Xhr.call('commission.DropEverything', {});
      } catch (e) {
        unknown = e.message;
      }
      return { members, unknown };
    }, commission);
    assert.equal(answers.members.Error, '');
    assert.equal(answers.members.Result.length, 1);
    assert.equal(answers.members.Result[0].Role, 'Председатель комиссии');
    assert.equal(answers.members.Result[0].Votes, 2);
    assert.equal(answers.unknown, 'Method not found DropEverything');
    assert.deepEqual(errors, []);
  } catch (e) {
    await screenshot(page, 'commission-xhr-failure');
    throw e;
  } finally {
    await page.close();
  }
});

test('a server page shown in a dialog keeps its form and runs nothing it carries', async () => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await signIn(page, '/dashboard/');
    await page.addScriptTag({ url: url('/static/js/dom.js') });
    const shown = await page.evaluate(async () => {
      const text = '<style>.x{}</style><img src="/none.png" onerror="window.ran = 1">'
        + '<script>window.ran = 2</script><iframe srcdoc="<script>parent.ran = 3</script>"></iframe>'
        + '<form action="javascript:window.ran = 4" data-delete="/d/"><a href=" javascript:void 0">x</a>'
        + '<input name="comment" value="&lt;b&gt;"></form>';
      const box = document.createElement('div');
      document.body.appendChild(box);
      box.replaceChildren(window.Dom.page(text));
      await new Promise((r) => setTimeout(r, 300));
      const form = box.querySelector('form');
      return {
        ran: window.ran === undefined ? 'nothing' : window.ran,
        style: box.querySelectorAll('style').length,
        frames: box.querySelectorAll('script, iframe').length,
        action: form.hasAttribute('action'),
        href: box.querySelector('a').hasAttribute('href'),
        remove: form.getAttribute('data-delete'),
        value: form.querySelector('input').value,
      };
    });
    assert.deepEqual(shown, { ran: 'nothing', style: 1, frames: 0, action: false, href: false, remove: '/d/', value: '<b>' });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
