// The first hour of a new user: the frame stays while a long chat scrolls, credentials that
// cannot sign are refused, a program that does not answer keeps the question, failures read in
// the interface's language with the way out, search finds what the page shows, hundreds of chats
// stay usable, and the demonstrations show their cited lines.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ask, audit, FakeService, openPage, screenshotDir, Server, startSession, stopSession, tempFolder } from './harness';

const APP_PY = Array.from({ length: 40 }, (_, i) => `line_${i + 1} = ${i + 1}`).join('\n') + '\n';
const DEEP = 'src/services/payments/reconciliation/ledger_reconciliation_service.py';
const DEEP_PY = Array.from({ length: 300 }, (_, i) => (i >= 149 && i <= 151 ? `balance_${i + 1} = total - paid  # the balance` : `x_${i + 1} = ${i + 1}`)).join('\n') + '\n';
const SCRIPT = {
  register: { client_id: 'client-short', private_key: 'c2hvcnQta2V5' },
  scenarios: [
    {
      match: 'deep',
      replies: [{ done: { answer: 'The ledger is balanced in `balance`.', sources: [{ file_path: DEEP, line_numbers: '150-152', relevance: 'the balance' }], confidence: 'high' } }],
    },
    {
      match: '',
      replies: [{ done: { answer: 'The entry is `line_2`.', sources: [{ file_path: 'src/app.py', line_numbers: '2-3', relevance: 'entry' }], confidence: 'high' } }],
    },
  ],
};

let server: Server;
let service: FakeService;
let browser: Browser;
let projectId: number;

beforeAll(async () => {
  ({ server, service, browser, projectId } = await startSession(SCRIPT, { name: 'Shop', files: { 'src/app.py': APP_PY } }));
});

afterAll(() => stopSession({ server, service, browser }));

const setLanguage = (language: 'en' | 'ru') => server.setLanguage(language);

async function newChat(title?: string): Promise<number> {
  return (await server.api<{ id: number }>('POST', `/api/projects/${projectId}/chats`, title ? { title } : {})).id;
}

// `turns` answered questions, written straight into the chat's history.
function addTurns(chatId: number, turns: number) {
  const answer = 'An answer of several lines.\n\n' + Array.from({ length: 8 }, (_, i) => `- point ${i + 1} about the code`).join('\n');
  for (let i = 1; i <= turns; i++) {
    server.sql("INSERT INTO messages (chat_id, role, content, app_version) VALUES (?, 'user', ?, '0.10.1')", [chatId, `Question number ${i}?`]);
    server.sql(
      "INSERT INTO messages (chat_id, role, content, sources, confidence, confidence_reasoning, app_version) VALUES (?, 'assistant', ?, ?, 'high', 'read', '0.10.1')",
      [chatId, `${answer}\n\nEnd of answer ${i}.`, JSON.stringify([{ file_path: 'src/app.py', line_numbers: `${i}-${i + 1}`, relevance: `source of answer ${i}` }])],
    );
  }
}

async function openChat(page: Page, chatId: number) {
  await page.goto(`${server.base}/projects/${projectId}/chats/${chatId}`);
  await page.locator('.chat-head h1').waitFor();
}

const inView = (l: Locator) =>
  l.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const d = el.closest('dialog')!.getBoundingClientRect();
    return r.top >= d.top && r.bottom <= d.bottom;
  });

// Where the frame's parts stand, and how far the page itself is scrolled.
const frame = (page: Page) =>
  page.evaluate(() => {
    const top = (sel: string) => document.querySelector(sel)?.getBoundingClientRect().top ?? null;
    return {
      scrolled: document.scrollingElement!.scrollTop,
      overflow: document.scrollingElement!.scrollHeight - window.innerHeight,
      topbar: top('.topbar'),
      sidebar: top('.sidebar'),
      composer: top('.composer'),
    };
  });

describe('the frame', () => {
  it.each([1280, 400])('stays in place at %i px while a long chat scrolls, and the end is in view on opening', async (width) => {
    await setLanguage('en');
    const chatId = await newChat(`Long chat ${width}`);
    addTurns(chatId, 7);
    const { page, errors, context } = await openPage(browser, server, { width });
    await openChat(page, chatId);
    const last = page.getByText('source of answer 7');
    await last.waitFor();
    const before = await frame(page);
    expect(before.scrolled).toBe(0);
    expect(before.overflow).toBeLessThanOrEqual(0);
    // The end of the conversation, sources included, stands above the question box.
    await expect.poll(async () => (await last.boundingBox())!.y + (await last.boundingBox())!.height <= (await frame(page)).composer!).toBe(true);

    const box = (await page.locator('.chat-scroll').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, -600);
    await expect.poll(() => page.locator('.chat-scroll').evaluate((el) => el.scrollTop)).toBe(0);
    for (let i = 0; i < 12; i++) await page.mouse.wheel(0, 600);
    await expect.poll(() => page.locator('.chat-scroll').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThan(2);
    expect(await frame(page)).toEqual(before);
    expect(await audit(page, `long chat ${width}`)).toEqual([]);
    await page.screenshot({ path: join(screenshotDir, `long-chat-${width}.png`) });
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('registration', () => {
  it('refuses an answer whose key cannot sign, stores nothing and keeps the e-mail', async () => {
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    await page.goto(`${server.base}/projects/${projectId}`);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByLabel('E-mail').fill('me@example.org');
    await dialog.getByRole('button', { name: 'Register' }).click();
    await dialog.getByText('The service’s answer held no usable key, so nothing was stored.', { exact: false }).waitFor();
    expect(await dialog.getByText('Registered. The credentials are stored.').count()).toBe(0);
    expect(await dialog.getByLabel('E-mail').inputValue()).toBe('me@example.org');
    expect(await server.api('GET', '/api/settings')).toMatchObject({ client_id: '', client_private_key: '' });
    expect(await audit(page, 'registration refused')).toEqual([]);
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('when the program does not answer', () => {
  // Requests that never reach the program, as when it was stopped or is starting again.
  it('keeps the question in its box and says what to check, in place of a lost connection or a browser message', async () => {
    await setLanguage('en');
    const chatId = await newChat('Program away');
    const { page, errors, context } = await openPage(browser, server);
    await openChat(page, chatId);
    await page.route('**/api/chats/*/ask', (route) => route.abort('connectionrefused'));
    await ask(page, 'Where is the entry?');
    await page.locator('.composer-area').getByRole('alert').getByText('The program does not answer. Is it still running?').waitFor();
    expect(await page.locator('#question').inputValue()).toBe('Where is the entry?');
    expect(await page.getByText('The connection to the investigation was lost', { exact: false }).count()).toBe(0);
    expect(await page.locator('.turn').count()).toBe(0);

    await page.route('**/api/projects/*/chats', (route) => (route.request().method() === 'POST' ? route.abort('connectionrefused') : route.fallback()));
    await page.locator('.sidebar').getByRole('button', { name: '+ New chat' }).click();
    await page.locator('.toast').getByText('The program does not answer. Is it still running?').waitFor();
    expect(await page.locator('.toast').textContent()).not.toContain('fetch');

    // Back again: the same question, sent as it stands, is answered.
    await page.unrouteAll();
    await page.locator('#question').press('Enter');
    await page.getByRole('region', { name: 'Answer' }).getByText('The entry is').waitFor({ timeout: 20_000 });
    expect(await page.locator('#question').inputValue()).toBe('');
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('failures in the interface language', () => {
  // Each known failure: the question, then the title and the hint as the page shows them in
  // English and in Russian, and the settings section that "Settings" in the hint opens.
  const CASES = [
    ['__FAULT__DROVALE_UNREACHABLE', 'The service could not be reached', 'Сервис недоступен', 'Service address'],
    ['__FAULT__DROVALE_TIMEOUT', 'The service did not answer in time', 'Сервис не ответил вовремя', null],
    ['__FAULT__VLLM_ERROR', 'The service failed while answering', 'Сбой на стороне сервиса', null],
    ['__FAULT__DROVALE_PROTOCOL_ERROR', 'The service’s answer was not understood', 'Ответ сервиса не понят', 'Check now'],
    ['__FAULT__DROVALE_PROTOCOL_ERROR: {"message": "KeyWrongLength: private key must be 32 bytes, got 9"}', 'The stored key cannot sign requests', 'Сохранённым ключом нельзя подписать запрос', 'E-mail'],
    ['__FAULT__DROVALE_PROTOCOL_ERROR: {"message": "KeyNotDecodable: private key is not valid base64"}', 'The stored key cannot sign requests', 'Сохранённым ключом нельзя подписать запрос', 'E-mail'],
    ['__FAULT__AUTH_ERROR', 'The service refused this client', 'Сервис отклонил этот клиент', 'E-mail'],
    ['__FAULT__LOCAL_MODEL_UNREACHABLE: {"message": "Cannot reach the model at http://127.0.0.1:9/v1"}', 'Your model could not be reached', 'Ваша модель недоступна', 'Where investigations run'],
    ['__FAULT__SOMETHING_NEW', 'The investigation failed', 'Исследование не удалось', 'Service address'],
  ] as const;

  it.each(['en', 'ru'] as const)('%s: every known failure shows its title and hint, the original message beneath, and Settings as a link', async (language) => {
    await setLanguage(language);
    const { page, errors, context } = await openPage(browser, server, { width: 1000 });
    const chatId = await newChat(`Failures ${language}`);
    await openChat(page, chatId);
    const settingsWord = language === 'en' ? 'Settings' : 'Настройки';
    for (const [i, [question, en, ru, opens]] of CASES.entries()) {
      await ask(page, question);
      const notice = page.locator('.turn').nth(i).locator('.notice.error');
      await notice.getByText(language === 'en' ? en : ru, { exact: true }).waitFor();
      await page.locator('.composer button[type="submit"]').waitFor();
      const original = await notice.locator('.failure-original').textContent();
      if (question.includes('Key')) expect(original).toContain(question.includes('KeyWrong') ? 'KeyWrongLength: private key must be 32 bytes' : 'KeyNotDecodable');
      expect(original).toMatch(language === 'en' ? /Code: / : /Код: /);
      if (language === 'ru') expect(await notice.textContent()).not.toMatch(/\b(The|service|Check|Register)\b/);
      if (opens) {
        await notice.locator('.failure-hint').getByRole('button', { name: settingsWord }).click();
        const dialog = page.getByRole('dialog', { name: settingsWord });
        await dialog.waitFor();
        // Opened where the failure is mended: that section's field in view.
        if (language === 'en') await expect.poll(() => inView(dialog.getByText(opens, { exact: true }).first())).toBe(true);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
      } else expect(await notice.locator('.failure-hint button').count()).toBe(0);
    }
    expect(await audit(page, `failures ${language}`)).toEqual([]);
    // And in the dark look.
    await server.api('PUT', '/api/settings', { theme: 'dark' });
    await page.reload();
    await page.locator('.turn').nth(CASES.length - 1).locator('.failure-hint').waitFor();
    expect(await audit(page, `failures ${language} dark`)).toEqual([]);
    await server.api('PUT', '/api/settings', { theme: 'light' });
    if (language === 'ru') await page.screenshot({ path: join(screenshotDir, 'failures-ru.png') });
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('search finds what the page shows', () => {
  async function search(page: Page, typed: string) {
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+k');
    const dialog = page.getByRole('dialog', { name: /Search the history|Поиск по истории/ });
    await dialog.locator('#search-input').fill(typed);
    // The answer for this text is in once the hint is gone and a result or "nothing found" shows.
    await dialog.locator('.result, .search-results > p.muted').first().waitFor();
    await expect.poll(() => dialog.locator('.search-results').getAttribute('data-query')).toBe(typed);
    return dialog;
  }
  const closeSearch = (page: Page) => page.getByRole('dialog').getByRole('button', { name: /^(Close|Закрыть)$/ }).first().click();
  const titles = (dialog: Locator, section: number) => dialog.locator('section').nth(section).locator('.result .title').allTextContents();
  const sectionTexts = async (dialog: Locator) => Object.fromEntries(await Promise.all((await dialog.locator('section').all()).map(async (s) => [await s.locator('h3').textContent(), await s.locator('.result .title').allTextContents()])));

  it('in English finds the demonstrations by their English texts, with English snippets, and the default title as shown', async () => {
    server.seedDemos();
    const fresh = await newChat();
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    await page.goto(`${server.base}/projects/${projectId}`);
    await page.locator('.chat-list').waitFor();

    let dialog = await search(page, 'grow');
    let found = await sectionTexts(dialog);
    expect(found.Chats).toContain('How does flat_buffer grow?');
    expect(found.Messages.join(' ')).toMatch(/grow/i);
    expect(await dialog.locator('.search-results').textContent()).not.toMatch(/[А-Яа-яЁё]/);
    await closeSearch(page);

    dialog = await search(page, 'memmove');
    found = await sectionTexts(dialog);
    expect(found.Messages.some((m: string) => m.includes('moved with memmove'))).toBe(true);
    expect(await dialog.locator('.search-results').textContent()).not.toMatch(/[А-Яа-яЁё]/);
    expect(await audit(page, 'search demo')).toEqual([]);
    await page.screenshot({ path: join(screenshotDir, 'search-demo-en.png') });
    await closeSearch(page);

    dialog = await search(page, 'New chat');
    await dialog.getByRole('button', { name: /^New chat/ }).first().waitFor();
    await dialog.getByRole('button', { name: /^New chat/ }).first().click();
    await page.waitForURL(new RegExp(`/chats/${fresh}$`));

    dialog = await search(page, 'Новый');
    expect(await dialog.locator('.result').count()).toBe(0);
    await closeSearch(page);

    await setLanguage('ru');
    await page.reload();
    dialog = await search(page, 'Новый');
    expect(await titles(dialog, 0)).toContain('Новый чат');
    await closeSearch(page);
    dialog = await search(page, 'растёт');
    expect(await dialog.getByRole('button', { name: /Как растёт flat_buffer/ }).count()).toBeGreaterThan(0);
    expect(errors).toEqual([]);
    await context.close();
    await setLanguage('en');
  });
});

describe('hundreds of chats', () => {
  it('tells each row when it was last active and its first question, and scrolls only the chat list', async () => {
    await setLanguage('en');
    const many = (await server.api<{ id: number }>('POST', '/api/projects', { name: 'Many', path: tempFolder({ 'a.txt': 'a\n' }) })).id;
    // 300 chats with the default title, one every 20 minutes back from now; every other one asked.
    server.sql(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) INSERT INTO chats (project_id, title, app_version, created_at, updated_at) SELECT ?, 'Новый чат', '0.10.1', datetime('now', '-' || (i * 20) || ' minutes'), datetime('now', '-' || (i * 20) || ' minutes') FROM n",
      [many],
    );
    server.sql("INSERT INTO messages (chat_id, role, content, app_version) SELECT id, 'user', 'How is part ' || id || ' set up?', '0.10.1' FROM chats WHERE project_id = ? AND id % 2 = 0", [many]);
    const { page, errors, context } = await openPage(browser, server);
    await page.goto(`${server.base}/projects/${many}`);
    const rows = page.locator('.chat-list li');
    await rows.first().waitFor();
    const metas = () => page.locator('.chat-list .chat-meta').allTextContents();
    const first = await metas();
    expect(first[0]).toMatch(/^(just now|1 min)/);
    // An hour back is yesterday in the first hour after midnight.
    const crossed = new Date(Date.now() - 3_600_000).getDate() !== new Date().getDate();
    expect(first[3]).toMatch(crossed ? /^yesterday|^(59|60) min/ : /^1 h|^(59|60) min/);
    expect(first.filter((m) => /How is part \d+ set up\?/.test(m)).length).toBeGreaterThan(first.length / 3);
    expect(first.filter((m) => m.includes(' · ')).every((m) => /How is part/.test(m))).toBe(true);

    const fixed = () => page.evaluate(() => ({
      newChat: document.querySelector('.chats .section-head button')!.getBoundingClientRect().top,
      projects: document.querySelector('.projects')!.getBoundingClientRect().top,
      scrolled: document.scrollingElement!.scrollTop,
    }));
    const before = await fixed();
    const list = (await page.locator('.chat-list-scroll').boundingBox())!;
    await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
    await page.keyboard.press('End'); // nothing focused: the page keeps still
    for (let i = 0; i < 40; i++) await page.mouse.wheel(0, 1000);
    await expect.poll(() => page.locator('.chat-list-scroll').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThan(2);
    expect(await fixed()).toEqual(before);
    // The oldest are four days back: a date.
    const last = await metas();
    expect(last[last.length - 1]).toMatch(/^\d{1,2} [A-Z][a-z]{2}|^[A-Z][a-z]{2} \d{1,2}/);
    expect(await page.locator('.chat-list li').last().getAttribute('aria-posinset')).toBe('300');
    expect(await audit(page, 'many chats')).toEqual([]);
    await server.api('PUT', '/api/settings', { theme: 'dark' });
    await page.reload();
    await page.locator('.chat-list .chat-meta').first().waitFor();
    expect(await audit(page, 'many chats dark')).toEqual([]);
    await server.api('PUT', '/api/settings', { theme: 'light' });
    await page.reload();
    await page.locator('.chat-list .chat-meta').first().waitFor();
    await page.screenshot({ path: join(screenshotDir, 'many-chats.png') });
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('reading answers in a narrow window', () => {
  it('keeps the note on moved lines whole below the title, marks lines moved and edited where they stand now, and keeps the name on one line', async () => {
    await setLanguage('en');
    const folder = tempFolder({ [DEEP]: DEEP_PY });
    const deep = (await server.api<{ id: number }>('POST', '/api/projects', { name: 'Ledger', path: folder })).id;
    const chatId = (await server.api<{ id: number }>('POST', `/api/projects/${deep}/chats`, { title: 'Balance' })).id;
    const { page, errors, context } = await openPage(browser, server, { width: 400 });
    await page.goto(`${server.base}/projects/${deep}/chats/${chatId}`);
    await ask(page, 'deep question');
    const answer = page.getByRole('region', { name: 'Answer' });
    await answer.waitFor({ timeout: 20_000 });
    await page.locator('.composer button[type="submit"]').waitFor();
    writeFileSync(join(folder, DEEP), '# one\n# two\n# three\n' + DEEP_PY);
    await page.reload();
    await answer.locator('.source-mark').waitFor();
    await answer.getByRole('button', { name: /ledger_reconciliation/ }).click();
    const dialog = page.getByRole('dialog');
    const note = dialog.getByRole('note');
    await note.getByText(/now stand at lines 153–155/).waitFor();
    await dialog.locator('.line.cited').first().waitFor();
    const [noteBox, head] = await Promise.all([note.boundingBox(), dialog.locator('.dialog-header').boundingBox()]);
    expect(noteBox!.y).toBeGreaterThanOrEqual(head!.y + head!.height - 1);
    // The cited lines are in the code's view.
    const cited = (await dialog.locator('.line.cited').first().boundingBox())!;
    const code = (await dialog.locator('.code-view').boundingBox())!;
    expect(cited.y >= code.y && cited.y + cited.height <= code.y + code.height).toBe(true);
    expect(await audit(page, 'source moved 400')).toEqual([]);
    await page.screenshot({ path: join(screenshotDir, 'source-moved-400.png') });
    await page.keyboard.press('Escape');

    // Moved and edited too: the view marks where the cited text stands now.
    const edited = DEEP_PY.replace('balance_151 = total - paid', 'balance_151 = total - paid - refunds');
    writeFileSync(join(folder, DEEP), '# one\n# two\n# three\n# four\n# five\n' + edited);
    await page.reload();
    await answer.getByRole('button', { name: /ledger_reconciliation/ }).click();
    await note.getByText('most of them now stand at lines 155–157').waitFor();
    await dialog.locator('.line.cited').first().waitFor();
    expect(await dialog.locator('.line.cited .ln').allTextContents()).toEqual(['155', '156', '157']);
    expect(await dialog.locator('.line.cited').nth(1).textContent()).toContain('refunds');
    await page.keyboard.press('Escape');
    const brand = await page.locator('.brand').evaluate((el) => el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
    expect(brand).toBeLessThan(1.5);
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('small things', () => {
  it('says the service address was saved, and the export names one project', async () => {
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    const chatId = await newChat('Export header');
    await openChat(page, chatId);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    const url = dialog.getByLabel('Service address');
    await url.fill(service.url + '/');
    await dialog.locator('#settings-service').getByRole('button', { name: 'Save' }).click();
    await dialog.locator('#settings-service').getByRole('status').getByText('Service address saved').waitFor();
    expect(await server.api('GET', '/api/settings')).toMatchObject({ drovale_server_url: service.url + '/' });
    expect(await audit(page, 'settings saved')).toEqual([]);
    await page.screenshot({ path: join(screenshotDir, 'settings-saved.png') });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await server.api('PUT', '/api/settings', { drovale_server_url: service.url });

    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.chat-head').getByRole('button', { name: 'Export as Markdown' }).click()]);
    const text = readFileSync((await download.path())!, 'utf8');
    expect(text.split('\n').slice(0, 3)).toEqual(['# Export header', '', 'Project: Shop']);
    expect(errors).toEqual([]);
    await context.close();
  });
});
