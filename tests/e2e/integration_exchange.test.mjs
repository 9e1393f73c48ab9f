// The counteragent register's 1C import against the real integration service: the
// administrator queues an import, the register lists the task, a second import waits for the
// first, and the task's log shows the lines the exchange wrote for it.
// Runs alone: it sets the state of the one counteragent import task.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { admin, openBrowser, screenshot, signIn } from './lib/browser.mjs';
import { canQuery, sql } from './support/db.mjs';

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
});

test('the register queues an import from 1C and shows its task and log', async (t) => {
  assert.ok(admin.password, 'E2E_ADMIN_PASSWORD is not set');
  if (!canQuery()) return t.skip('no database access for the test');
  // A clean start: nothing of an earlier run still waits.
  await sql(`UPDATE import.tasks SET task_status = 'done' WHERE task_name = 'import_counteragents'`);
  const page = await browser.newPage();
  const failures = [];
  page.on('pageerror', (e) => failures.push(e.message));
  try {
    await signIn(page, '/configurator/counteragents/');
    await Promise.all([
      page.waitForURL((u) => u.pathname === '/configurator/counteragents/'),
      page.locator('[data-test="import"]').click(),
    ]);
    const tasks = page.locator('[data-test="tasks"]');
    await tasks.waitFor();
    const first = tasks.locator('tbody tr').first();
    assert.equal(await first.locator('td').nth(0).innerText(), 'Импорт контрагентов');
    assert.equal(await first.locator('td').nth(1).innerText(), 'Новое');
    assert.match(await first.locator('td').nth(2).innerText(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);

    // While it waits a second one is refused on the page.
    await page.locator('[data-test="import"]').click();
    const refusal = page.locator('[data-import-error]');
    await refusal.waitFor({ state: 'visible' });
    assert.match(await refusal.innerText(), /уже существует/);

    // The worker's lines for the task: requests and step markers are left out.
    const task = await sql(`SELECT max(task_id) FROM import.tasks WHERE task_name = 'import_counteragents'`);
    await sql(
      `INSERT INTO import.task_logs (task_id, message, is_request, success) VALUES
       (:'task', 'request', true, true), (:'task', 'load', false, true), (:'task', 'Загружено 3 контрагента', false, true)`,
      { task },
    );
    await first.getByRole('button', { name: 'Журнал' }).click();
    const lines = page.locator('[data-logs-list] li');
    await lines.first().waitFor();
    assert.equal(await lines.count(), 1);
    assert.match(await lines.first().innerText(), /Загружено 3 контрагента$/);
  } catch (e) {
    await screenshot(page, 'integration-exchange-failure');
    throw e;
  } finally {
    await sql(`UPDATE import.tasks SET task_status = 'done' WHERE task_name = 'import_counteragents'`);
  }
  assert.deepEqual(failures, []);
  await page.close();
});
