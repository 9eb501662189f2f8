// The program in a real browser: first run, projects, settings, language and theme, search and
// the source route. The chats flows live in chats.test.ts.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Locator } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { audit, launchBrowser, openPage, screenshotDir, Server, tempFolder } from './harness';

let server: Server;
let browser: Browser;
const shots = screenshotDir;

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  [server, browser] = await Promise.all([Server.start(), launchBrowser()]);
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

describe('first run and projects', () => {
  it('accepts the notice, refuses a bad folder with the localised reason, adds and deletes a project', async () => {
    const folder = tempFolder({ 'main.py': 'print(1)\n' });
    const { page, requests, errors, context } = await openPage(browser, server, { locale: 'ru-RU' });
    await page.goto(server.base + '/');
    const notice = page.getByRole('dialog', { name: 'Перед началом работы' });
    await notice.waitFor();
    await page.screenshot({ path: join(shots, 'first-run.png') });
    await notice.getByRole('button', { name: 'Понятно, продолжить' }).click();
    await page.getByRole('heading', { name: 'Добро пожаловать в AI Drovale' }).waitFor();
    // Accepted once, remembered by the program; a fresh install follows the system's theme.
    const settings = await server.api<{ disclaimer_accepted: boolean; theme: string }>('GET', '/api/settings');
    expect(settings).toMatchObject({ disclaimer_accepted: true, theme: 'system' });

    await page.getByRole('button', { name: '+ Добавить проект' }).click();
    await page.getByLabel('Папка').fill('/no/such/folder');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await expect.poll(() => page.getByRole('alert').textContent()).toBe('Папка не найдена: /no/such/folder');

    await page.getByLabel('Папка').fill(folder);
    await page.getByLabel('Название').fill('Парсер');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.getByRole('link', { name: 'Парсер' }).waitFor();
    expect(new URL(page.url()).pathname).toMatch(/^\/projects\/\d+$/);

    // A client route reloads into the same place.
    await page.reload();
    await page.getByRole('link', { name: 'Парсер' }).waitFor();
    expect(await page.getByRole('link', { name: 'Парсер' }).getAttribute('aria-current')).toBe('page');

    await page.getByRole('button', { name: 'Удалить проект: Парсер' }).click();
    await page.getByRole('dialog', { name: 'Удалить проект' }).getByRole('button', { name: 'Удалить' }).click();
    await page.getByRole('link', { name: 'Парсер' }).waitFor({ state: 'detached' });
    expect(await server.api<unknown[]>('GET', '/api/projects')).toEqual([]);

    expect(errors).toEqual([]);
    expect(requests.filter((u) => !u.startsWith(server.base))).toEqual([]);
    await context.close();
  });
});

describe('settings', () => {
  it('switches language and theme at once, validates forms, keeps the key hidden', async () => {
    await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'ru', theme: 'system', client_id: 'client-42', client_private_key: 'q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=' });
    const { page, errors, context } = await openPage(browser, server, { colorScheme: 'dark' });
    await page.goto(server.base + '/');
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');

    await page.getByRole('button', { name: 'Настройки' }).click();
    const dialog = page.getByRole('dialog', { name: 'Настройки' });
    await dialog.getByLabel('Язык интерфейса').selectOption('en');
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
    const en = page.getByRole('dialog', { name: 'Settings' });
    await en.getByText('Light', { exact: true }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');

    // The key is never in the page in full.
    expect(await page.content()).not.toContain('EjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq8');
    await en.getByText('client-42').waitFor();

    await en.getByLabel('Largest log file (bytes)').fill('0');
    await en.locator('#settings-logging').getByRole('button', { name: 'Save' }).click();
    await en.getByText('The number must be at least 1.').waitFor();
    await en.getByLabel('Largest log file (bytes)').fill('2048');
    await en.getByLabel('Log level').selectOption('DEBUG');
    await en.locator('#settings-logging').getByRole('button', { name: 'Save' }).click();
    await en.locator('#settings-logging').getByText('Saved').waitFor();
    expect(await server.api('GET', '/api/settings')).toMatchObject({ log_max_bytes: 2048, log_level: 'DEBUG', theme: 'light', language: 'en' });

    await en.getByLabel('Service address').fill('not a url');
    await en.locator('#settings-service').getByRole('button', { name: 'Save' }).click();
    await en.getByText('This is not a web address.').waitFor();

    await en.getByLabel('E-mail').fill('nobody');
    await en.getByRole('button', { name: 'Register' }).click();
    await en.getByText('This does not look like an e-mail address.').waitFor();
    await page.screenshot({ path: join(shots, 'settings-light.png') });

    await en.getByText('Dark', { exact: true }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await page.screenshot({ path: join(shots, 'settings-dark.png') });
    await page.keyboard.press('Escape');
    await en.waitFor({ state: 'detached' });
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('search and source route', () => {
  it('finds words with punctuation, marks them, survives texts the route refuses, and jumps', async () => {
    await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'light' });
    const folder = tempFolder({ 'a.py': 'x = 1\n' });
    const p = await server.api<{ id: number }>('POST', '/api/projects', { name: "settings.py it's a/b", path: folder });
    const { page, errors, context } = await openPage(browser, server);
    await page.goto(server.base + '/');
    await page.getByRole('heading', { name: 'Welcome to AI Drovale' }).waitFor();

    // What is typed at once after the shortcut lands in the search box.
    await page.keyboard.press('Control+k');
    await page.keyboard.type('sett');
    const dialog = page.getByRole('dialog', { name: 'Search the history' });
    const box = dialog.getByLabel('Search projects, chats and messages');
    await expect.poll(() => box.inputValue()).toBe('sett');
    for (const typed of ['settings.py', "it's", 'a/b', 'sett']) {
      await box.fill(typed);
      await dialog.getByRole('button', { name: /settings.*py/ }).waitFor();
    }
    expect(await dialog.locator('mark').first().textContent()).toBe('settings');
    for (const typed of ['"', 'AND', 'NEAR(', 'x:y']) {
      await box.fill(typed);
      await dialog.getByText(/Nothing found|cannot be searched|Type a word/).first().waitFor({ timeout: 30_000 });
    }
    await box.fill('settings.py');
    await dialog.getByRole('button', { name: /settings.*py/ }).waitFor();
    await page.screenshot({ path: join(shots, 'search-light.png') });
    await box.press('ArrowDown');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    expect(new URL(page.url()).pathname).toBe(`/projects/${p.id}`);
    expect(errors).toEqual([]);
    await context.close();
  });
});

// A demonstration project (imported as the launcher does) and its first chat, in English.
async function demoChat() {
  await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'light' });
  server.seedDemos();
  const demo = (await server.api<{ id: number; is_demo: boolean }[]>('GET', '/api/projects')).find((p) => p.is_demo)!;
  const chat = (await server.api<{ id: number; title: string }[]>('GET', `/api/projects/${demo.id}/chats`))[0];
  return { demo, chat };
}

describe('demonstrations', () => {
  it('are read-only and offer nothing they cannot keep, and their sources show the cited lines', async () => {
    const { demo, chat } = await demoChat();
    const { page, errors, context } = await openPage(browser, server);
    await page.goto(`${server.base}/projects/${demo.id}/chats/${chat.id}`);
    await page.getByText('This is a recorded demonstration').waitFor();
    // Stored in Russian, shown in the interface's English: title, question, steps and sources.
    const cyrillic = /[А-Яа-яЁё]/;
    for (const shown of ['h1', '.question', 'li.step', '.relevance', '.confidence .reasoning', '.chat-list'])
      for (const text of await page.locator(shown).allTextContents()) expect(text, shown).not.toMatch(cyrillic);
    expect(await page.getByRole('heading', { level: 1 }).textContent()).not.toBe(chat.title);
    expect(await page.locator('#question').count()).toBe(0);
    expect(await page.getByRole('button', { name: '+ New chat' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: /^Rename/ }).count()).toBe(0);
    await page.locator('.chat-list a[aria-current="page"]').press('F2');
    expect(await page.getByLabel('Chat title').count()).toBe(0);
    // Every cited source opens to its cited lines, marked, with their numbers.
    const sources = await page.locator('.source-link').count();
    expect(sources).toBeGreaterThan(0);
    for (let i = 0; i < sources; i++) {
      const link = page.locator('.source-link').nth(i);
      const range = (await link.locator('.lines').textContent())!.replace(/^:/, '');
      const [from, to = from] = range.split('-').map(Number);
      await link.click();
      const dialog = page.getByRole('dialog');
      await dialog.locator('.line.cited').first().waitFor();
      expect(await dialog.locator('.line.cited').count()).toBe(to - from + 1);
      expect(await dialog.locator('.line.cited .ln').first().textContent()).toBe(String(from));
      expect(await dialog.getByText('Demo projects hold no files').count()).toBe(0);
      expect(await dialog.getByRole('alert').count()).toBe(0);
      await dialog.getByText('Recorded with the demonstration:').waitFor();
      if (i === 0) {
        expect(await audit(page, 'demo source')).toEqual([]);
        await page.screenshot({ path: join(shots, 'demo-source.png') });
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
    // The demo project's own page offers no new chat either.
    await page.goto(`${server.base}/projects/${demo.id}`);
    await page.getByText('Choose a recorded chat').waitFor();
    expect(await page.getByText('start a new one').count()).toBe(0);
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('a part that cannot be loaded', () => {
  it('leaves the page working: the answer as plain text, a dialog replaced by a note with a way out', async () => {
    const { demo, chat } = await demoChat();
    const { page, context } = await openPage(browser, server);
    // As after an update of the program: the chunks this page was built with are gone.
    await page.route(/\/assets\/(SettingsDialog|Markdown)-[^/]+\.js$/, (route) => route.fulfill({ status: 404, body: 'not found' }));
    await page.goto(`${server.base}/projects/${demo.id}/chats/${chat.id}`);
    const answer = page.getByRole('region', { name: 'Answer' });
    await answer.locator('.markdown.plain').waitFor();
    await page.waitForTimeout(300);
    expect(await answer.locator('.markdown.plain').isVisible()).toBe(true);

    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const note = page.getByRole('dialog', { name: 'This could not be opened' });
    await note.waitFor();
    await note.getByRole('button', { name: 'Close' }).first().click();
    await note.waitFor({ state: 'detached' });
    await page.getByRole('heading', { level: 1 }).waitFor();
    await context.close();
  });
});

describe('a long chat list', () => {
  it('draws only what is in view, shows a chat chosen by address and moves by keys to chats not drawn yet', async () => {
    await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'light' });
    const p = await server.api<{ id: number }>('POST', '/api/projects', { name: 'Many', path: tempFolder({ 'a.py': '' }) });
    for (let i = 0; i < 300; i += 50)
      await Promise.all(Array.from({ length: 50 }, (_, j) => server.api('POST', `/api/projects/${p.id}/chats`, { title: `Chat ${i + j + 1}` })));
    const chats = await server.api<{ id: number; title: string }[]>('GET', `/api/projects/${p.id}/chats`);
    const { page, errors, context } = await openPage(browser, server);
    const links = page.locator('.chat-list li a');

    // An old chat opened by its address is drawn, chosen and in view.
    const old = chats[250];
    await page.goto(`${server.base}/projects/${p.id}/chats/${old.id}`);
    const chosen = page.locator('.chat-list a[aria-current="page"]');
    await chosen.waitFor();
    expect(await chosen.locator('.name').textContent()).toBe(old.title);
    expect(await chosen.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const s = document.querySelector('.chat-list-scroll')!.getBoundingClientRect();
      return r.top >= s.top && r.bottom <= s.bottom;
    })).toBe(true);
    const drawn = await links.count();
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(100);
    // The list keeps the height of all its rows, so the scroll bar tells where one is.
    const height = await page.locator('.chat-list').evaluate((el) => el.getBoundingClientRect().height);
    const row = await links.first().evaluate((el) => el.closest('li')!.getBoundingClientRect().height);
    expect(Math.abs(height - 300 * row)).toBeLessThan(2);

    // Home, End and the arrows reach chats that were not drawn, and focus follows.
    await chosen.focus();
    await page.keyboard.press('Home');
    await expect.poll(() => page.evaluate(() => document.activeElement?.querySelector('.name')?.textContent)).toBe(chats[0].title);
    await page.keyboard.press('End');
    await expect.poll(() => page.evaluate(() => document.activeElement?.querySelector('.name')?.textContent)).toBe(chats[299].title);
    await page.keyboard.press('ArrowUp');
    await expect.poll(() => page.evaluate(() => document.activeElement?.querySelector('.name')?.textContent)).toBe(chats[298].title);
    expect(await page.evaluate(() => document.activeElement?.closest('li')?.getAttribute('aria-posinset'))).toBe('299');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: chats[298].title, level: 1 }).waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('narrow window', () => {
  it('puts projects and chats in a drawer that opens from the menu and closes with Escape', async () => {
    await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'light' });
    const folder = tempFolder({ 'a.py': '' });
    await server.api('POST', '/api/projects', { name: 'Narrow one', path: folder });
    const { page, errors, context } = await openPage(browser, server, { width: 420 });
    await page.goto(server.base + '/');
    const link = page.locator('.sidebar a', { hasText: 'Narrow one' });
    await link.waitFor({ state: 'attached' });
    expect(await link.isVisible()).toBe(false);
    await page.getByRole('button', { name: 'Projects and chats' }).click();
    await link.waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    await link.waitFor({ state: 'hidden' });
    // The welcome leads to the drawer too, and straight to the form that adds a folder.
    await page.getByRole('button', { name: 'Show projects' }).click();
    await link.waitFor({ state: 'visible' });
    // A click beside the drawer closes it as well.
    await page.mouse.click(400, 400);
    await link.waitFor({ state: 'hidden' });
    await page.getByRole('button', { name: '+ Add a folder' }).click();
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('label')?.textContent)).toMatch(/^Folder/);
    expect(await page.getByLabel('Folder').isVisible()).toBe(true);
    // Escape in a dialog opened from the drawer closes the dialog only.
    await page.getByRole('button', { name: 'Delete project: Narrow one' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete project' });
    await confirm.waitFor();
    await page.keyboard.press('Escape');
    // The drawer's state changes with the key, before the dialog goes: by now it would be closing.
    await confirm.waitFor({ state: 'detached' });
    expect(await page.locator('.layout').getAttribute('class')).toContain('menu-open');
    await page.keyboard.press('Escape');
    await link.waitFor({ state: 'hidden' });
    expect(errors).toEqual([]);
    await context.close();
  });

  it('opens the first-run notice at its beginning where it is taller than the window', async () => {
    await server.api('PUT', '/api/settings', { disclaimer_accepted: false, language: 'en' });
    const { page, errors, context } = await openPage(browser, server, { width: 400, locale: 'en-GB' });
    await page.goto(server.base + '/');
    const notice = page.getByRole('dialog', { name: 'Before you start' });
    await notice.getByRole('button', { name: 'I understand, continue' }).waitFor();
    expect(await notice.evaluate((d) => d.scrollHeight > d.clientHeight)).toBe(true);
    expect(await notice.evaluate((d) => d.scrollTop)).toBe(0);
    expect(await shownWhole(notice.locator('p').first())).toBe(true);
    await notice.getByRole('button', { name: 'I understand, continue' }).click();
    await notice.waitFor({ state: 'detached' });
    expect(errors).toEqual([]);
    await context.close();
  });

  // Whether the element stands whole in the window and in every box around it that clips.
  const shownWhole = (l: Locator) =>
    l.evaluate((el) => {
      const r = el.getBoundingClientRect();
      if (r.top < 0 || r.bottom > window.innerHeight) return false;
      for (let p = el.parentElement; p; p = p.parentElement) {
        if (getComputedStyle(p).overflowY === 'visible') continue;
        const b = p.getBoundingClientRect();
        if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5) return false;
      }
      return true;
    });

  it.each([1280, 420])('at %i px shows every project while none is chosen, and the form that adds one whole, its refusal included', async (width) => {
    await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'light' });
    const added = await Promise.all(Array.from({ length: 9 }, (_, i) => server.api<{ id: number }>('POST', '/api/projects', { name: `Many ${width} ${i + 1}`, path: tempFolder({ 'a.py': '' }) })));
    const { page, errors, context } = await openPage(browser, server, { width });
    await page.goto(server.base + '/');
    if (width < 800) await page.getByRole('button', { name: 'Projects and chats' }).click();
    const projects = page.locator('.sidebar .projects li');
    await projects.first().waitFor();
    for (const row of await projects.all()) expect(await shownWhole(row)).toBe(true);
    await page.getByRole('button', { name: '+ Add project' }).click();
    await page.getByLabel('Folder').fill('/no/such/folder');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.locator('.add-project').getByRole('alert').waitFor();
    for (const control of [page.locator('.add-project').getByRole('alert'), page.getByRole('button', { name: 'Cancel' }), page.getByRole('button', { name: 'Add', exact: true })])
      expect(await shownWhole(control)).toBe(true);
    expect(errors).toEqual([]);
    await context.close();
    for (const p of added) await server.api('DELETE', `/api/projects/${p.id}`);
  });

  it('keeps the question hint whole and the project name on one line', async () => {
    const name = 'Payments gateway reconciliation service';
    const p = await server.api<{ id: number }>('POST', '/api/projects', { name, path: tempFolder({ 'a.py': '' }) });
    const chat = await server.api<{ id: number }>('POST', `/api/projects/${p.id}/chats`, { title: 'Retry policy' });
    for (const language of ['ru', 'en']) {
      await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language, theme: 'light' });
      const { page, errors, context } = await openPage(browser, server, { width: 420 });
      await page.goto(`${server.base}/projects/${p.id}/chats/${chat.id}`);
      const box = page.locator('#question');
      await box.waitFor();
      const fits = await box.evaluate((el: HTMLTextAreaElement) => {
        const style = getComputedStyle(el);
        const ctx = document.createElement('canvas').getContext('2d')!;
        ctx.font = style.font;
        return ctx.measureText(el.placeholder).width <= el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      });
      expect(fits, `placeholder in ${language}`).toBe(true);
      const shown = page.locator('.chat-head .project-name');
      expect(await shown.getAttribute('title')).toBe(name);
      const lines = await shown.evaluate((el) => el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
      expect(lines).toBeLessThan(1.5);
      // The title keeps its line when a shortened name leaves it room.
      const title = await page.getByRole('heading', { level: 1 }).evaluate((el) => el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
      expect(title).toBeLessThan(1.5);
      expect(errors).toEqual([]);
      await context.close();
    }
  });
});
