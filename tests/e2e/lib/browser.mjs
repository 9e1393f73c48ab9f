// Headless Debian Chromium driven by playwright-core, one fresh profile per browser, and
// screenshots into the artefact folder.
import { readFileSync } from 'node:fs';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const baseURL = process.env.E2E_BASE_URL || 'http://localhost:8000/';
export const artifactsDir = process.env.E2E_ARTIFACTS || path.resolve('build/e2e-artifacts');
const executablePath = process.env.E2E_CHROMIUM || '/usr/bin/chromium';

// The machine has no network beyond loopback: every background connection Chromium would
// try is switched off, so none of them can stall or fail a page.
const flags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The address of a path on the system under test.
export function url(pathname) {
  return new URL(pathname, baseURL).href;
}

// A browser context on a new empty profile; close() also removes the profile.
export async function openBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), 'tolm-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: flags,
    viewport: { width: 1280, height: 900 },
    locale: 'ru-RU',
    timeout: 60_000,
  });
  context.setDefaultTimeout(15_000);
  const close = context.close.bind(context);
  context.close = async () => {
    try {
      await close();
    } finally {
      await rm(profile, { recursive: true, force: true });
    }
  };
  return context;
}

// Saves a full-page PNG as <artifactsDir>/<name>.png and answers its path.
export async function screenshot(page, name) {
  await mkdir(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name.replace(/[^A-Za-z0-9_.-]+/g, '-')}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// The administrator `tolm seed` made for the run.
export const admin = {
  login: process.env.E2E_ADMIN_LOGIN || 'admin',
  password: process.env.E2E_ADMIN_PASSWORD || '',
};

// Opens `wanted` as the administrator, signing in first when the page asks for it.
export async function signIn(page, wanted) {
  await page.goto(url(wanted));
  if (new URL(page.url()).pathname === wanted) return;
  await page.getByLabel('Логин').fill(admin.login);
  await page.getByLabel('Пароль').fill(admin.password);
  await Promise.all([page.waitForURL((u) => u.pathname === wanted), page.getByRole('button', { name: 'Войти' }).click()]);
}

// Signs in as login through the sign-in page and waits for the page it leads to.
export async function signInAs(page, login, password) {
  await page.goto(url('/login/'));
  await page.getByLabel('Логин').fill(login);
  await page.getByLabel('Пароль').fill(password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Войти' }).click()]);
}

// An id as addresses carry it: xored with the installation's key (url-id-key of CONFIG), in
// URL base64 without padding.
export function scrambled(id) {
  const key = /url-id-key:\s*"?([^"\s]+)"?/.exec(readFileSync(process.env.CONFIG || '', 'utf8'))[1];
  const bytes = Buffer.from(String(id)).map((b, i) => b ^ key.charCodeAt(i % key.length));
  return Buffer.from(bytes).toString('base64url');
}
