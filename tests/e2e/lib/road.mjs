// What the road's walk shares with nothing else yet: a browser per staff user signed in once,
// pages that fail on script errors, and readers of the files the road downloads.
import assert from 'node:assert/strict';
import { openBrowser, screenshot, signInAs } from './browser.mjs';
import { unzipEntry } from '../support/zip.mjs';

export { unzipEntry };

// One browser per person, signed in on first use; every page of it collects script errors.
export class Desk {
  constructor(user) {
    this.user = user;
    this.browser = null;
    this.page = null;
    this.errors = [];
  }

  async open(viewport) {
    if (!this.browser) {
      this.browser = await openBrowser();
      this.page = await this.browser.newPage({ acceptDownloads: true });
      this.page.on('pageerror', (e) => this.errors.push(e.message));
      this.page.on('dialog', (d) => d.accept());
      await signInAs(this.page, this.user.login, this.user.password);
    }
    await this.page.setViewportSize(viewport || { width: 1280, height: 900 });
    return this.page;
  }

  async close() {
    await this.browser?.close();
  }
}

// Runs one step on the person's page: a failing step leaves road-<name>.png, and script errors
// of the page fail the step that caused them.
export async function step(desk, name, flow) {
  const page = await desk.open();
  const before = desk.errors.length;
  try {
    await flow(page);
  } catch (e) {
    await screenshot(page, `road-${name}`).catch(() => {});
    throw e;
  }
  assert.deepEqual(desk.errors.slice(before), [], `script errors on the way of ${name}`);
}

const xmlText = (s) => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');

// The text of every cell of a workbook's first sheet, row by row (inline and shared strings).
export function sheetRows(bytes) {
  let shared = [];
  try {
    shared = [...unzipEntry(bytes, 'xl/sharedStrings.xml').matchAll(/<si>(.*?)<\/si>/gs)]
      .map((m) => [...m[1].matchAll(/<t[^>]*>(.*?)<\/t>/gs)].map((t) => t[1]).join(''));
  } catch {
    // a workbook of inline strings has no table
  }
  const xml = unzipEntry(bytes, 'xl/worksheets/sheet1.xml');
  return [...xml.matchAll(/<row[^>]*>(.*?)<\/row>/gs)].map((row) =>
    [...row[1].matchAll(/<c ([^>]*?)(?:\/>|>(.*?)<\/c>)/gs)].map((c) => {
      const inline = /<t[^>]*>(.*?)<\/t>/s.exec(c[2] || '');
      if (inline) return xmlText(inline[1]);
      const value = /<v>(.*?)<\/v>/s.exec(c[2] || '');
      if (!value) return '';
      return /t="s"/.test(c[1]) ? xmlText(shared[Number(value[1])] ?? '') : xmlText(value[1]);
    }));
}

// How far the document reaches beyond the window sideways, in pixels (0 when it fits).
export function sidewaysOverflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}
