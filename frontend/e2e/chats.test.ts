// Investigations in a real browser, against the scripted service: ask and watch the steps,
// the answer with its sources and code view, stop, reload mid-run, failures, rating, export,
// and an answer that tries to run script.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeService, launchBrowser, openPage, screenshotDir, Server, tempFolder } from './harness';

const APP_PY = '# entry\ndef main():\n    return 1\n\nif __name__ == "__main__":\n    main()\n';
const SOURCE = { file_path: 'src/app.py', line_numbers: '2-3', relevance: 'defines main' };
const SCRIPT = {
  client_version: '0.11.0',
  register: { client_id: 'client-7', private_key: 'c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE=' },
  scenarios: [
    {
      match: 'xss',
      replies: [
        {
          done: {
            answer:
              'Look <script>window.__xss = 1</script><img src=x onerror="window.__xss = 2"> ' +
              '<img src="http://198.51.100.7/pixel.png"> [click](javascript:window.__xss=3) <a href="#" onclick="window.__xss=4">a</a>\n\n' +
              '<iframe src="http://198.51.100.7/"></iframe><style>body{display:none}</style>\n\n```python\ndef main():\n    return 1\n```',
            sources: [SOURCE],
            confidence: 'low',
          },
        },
      ],
    },
    {
      // The owed reply comes late enough that the stop is certain to be asked for while it is owed.
      match: 'stall',
      replies: [
        { content: 'Step {i}', tool_calls: [{ id: 'c', name: 'Tree', arguments: {} }] },
        { content: 'Late step', delay_ms: 8000, tool_calls: [{ id: 'c', name: 'Tree', arguments: {} }] },
        { done: { answer: 'Never shown.', sources: [], confidence: 'low' } },
      ],
    },
    {
      // Far longer than any test waits: the stop always comes while it runs.
      match: 'endless',
      replies: [{ content: 'Step {i}', repeat: 1000, delay_ms: 350, tool_calls: [{ id: 'c', name: 'Tree', arguments: {} }] }],
    },
    {
      // Ten steps with a long pause after the third, in which the page is reloaded however slowly.
      match: 'slow',
      replies: [
        { content: 'Step {i}', repeat: 3, delay_ms: 350, tool_calls: [{ id: 'c', name: 'Tree', arguments: {} }] },
        ...Array.from({ length: 7 }, (_, k) => ({ content: `Step ${k + 4}`, delay_ms: k === 0 ? 8000 : 350, tool_calls: [{ id: 'c', name: 'Tree', arguments: {} }] })),
        { done: { answer: 'Finished after the steps.', sources: [], confidence: 'medium', confidence_reasoning: 'Ten steps' } },
      ],
    },
    {
      match: '',
      replies: [
        { content: 'Looking at the entry point', delay_ms: 150, tool_calls: [{ id: 'c1', name: 'Read', arguments: { file_path: 'src/app.py' } }] },
        { content: 'Checking the callers', delay_ms: 150, tool_calls: [{ id: 'c2', name: 'SearchContent', arguments: { pattern: 'main' } }] },
        {
          done: {
            answer: 'The entry point is `main` in **src/app.py**.\n\n```python\ndef main():\n    return 1\n```',
            sources: [SOURCE],
            confidence: 'high',
            confidence_reasoning: 'The file was read.',
          },
        },
      ],
    },
  ],
};

let server: Server;
let service: FakeService;
let browser: Browser;
let projectId: number;

beforeAll(async () => {
  mkdirSync(screenshotDir, { recursive: true });
  [server, service, browser] = await Promise.all([Server.start(), FakeService.start(SCRIPT), launchBrowser()]);
  await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'light', drovale_server_url: service.url });
  const folder = tempFolder({ 'src/app.py': APP_PY });
  projectId = (await server.api<{ id: number }>('POST', '/api/projects', { name: 'Demo service', path: folder })).id;
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  service?.stop();
});

async function newChat(page: Page, title: string) {
  const chat = await server.api<{ id: number }>('POST', `/api/projects/${projectId}/chats`, { title });
  await page.goto(`${server.base}/projects/${projectId}/chats/${chat.id}`);
  await page.getByRole('heading', { name: title }).waitFor();
  return chat.id;
}

async function ask(page: Page, question: string) {
  await page.getByLabel('Your question').fill(question);
  await page.keyboard.press('Enter');
}

const stepTexts = (page: Page) => page.locator('.turn').last().locator('li.step').allTextContents();

describe('investigations', () => {
  it('streams the steps, shows the answer with sources, opens the cited lines, rates and exports', async () => {
    const { page, requests, errors, context } = await openPage(browser, server);
    const chatId = await newChat(page, 'Entry point');
    // The run lasts a few hundred milliseconds: the page itself notes that its progress was shown,
    // so a slow test driver cannot miss it.
    await page.evaluate(() => {
      const w = window as unknown as { __sawProgress?: boolean };
      new MutationObserver(() => {
        if ([...document.querySelectorAll('[role="status"]')].some((e) => e.textContent?.includes('Investigating'))) w.__sawProgress = true;
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await ask(page, 'Where does it start?');
    await page.getByText('Looking at the entry point').waitFor();
    await expect.poll(() => page.evaluate(() => (window as unknown as { __sawProgress?: boolean }).__sawProgress)).toBe(true);
    const answer = page.getByRole('region', { name: 'Answer' });
    await answer.waitFor({ timeout: 60_000 });
    expect(await stepTexts(page)).toEqual(['Looking at the entry point', 'Checking the callers']);
    await answer.getByText('Confidence: high').waitFor();
    await answer.getByText('The file was read.').waitFor();
    await answer.locator('pre code.hljs .hljs-keyword').first().waitFor(); // python grammar loaded on demand
    expect(await answer.getByRole('button', { name: 'Copy' }).count()).toBe(1);
    await page.screenshot({ path: join(screenshotDir, 'chat-light.png') });
    await page.emulateMedia({ colorScheme: 'dark' });
    await server.api('PUT', '/api/settings', { theme: 'system' });
    await page.reload();
    await answer.waitFor();
    await page.screenshot({ path: join(screenshotDir, 'chat-dark.png') });
    await server.api('PUT', '/api/settings', { theme: 'light' });

    await answer.getByRole('button', { name: /src\/app\.py/ }).click();
    const view = page.getByRole('dialog', { name: /Source: src\/app\.py:2-3/ });
    await view.locator('.line.cited').first().waitFor();
    expect(await view.locator('.line.cited').allTextContents()).toEqual(['2def main():', '3    return 1']);
    await page.screenshot({ path: join(screenshotDir, 'source-dark.png') });
    await page.keyboard.press('Escape');

    await answer.getByRole('button', { name: 'Rate this answer' }).click();
    const rate = page.getByRole('dialog', { name: 'Rate the answer' });
    await rate.getByRole('radio', { name: '4 of 5' }).check({ force: true });
    await rate.getByLabel('Comment (optional)').fill('Helpful');
    await rate.getByRole('button', { name: 'Send rating' }).click();
    await answer.getByRole('button', { name: 'Rated 4/5' }).waitFor();
    expect(await server.api('GET', `/api/chats/${chatId}`)).toMatchObject({ rating: 4, rating_comment: 'Helpful' });

    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.chat-head').getByRole('button', { name: 'Export as Markdown' }).click()]);
    const text = readFileSync((await download.path())!, 'utf8');
    expect(download.suggestedFilename()).toBe('Entry point.md');
    for (const part of ['# Entry point', 'Where does it start?', '1. Looking at the entry point', 'The entry point is `main`', '`src/app.py` (lines 2-3) — defines main'])
      expect(text).toContain(part);

    expect(errors).toEqual([]);
    expect(requests.filter((u) => !u.startsWith(server.base))).toEqual([]);
    await context.close();
  });

  it('never runs script or loads anything from an answer', async () => {
    const { page, requests, errors, context } = await openPage(browser, server);
    await newChat(page, 'Hostile');
    await ask(page, 'xss please');
    const answer = page.getByRole('region', { name: 'Answer' });
    await answer.getByText('Confidence: low').waitFor({ timeout: 60_000 });
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => (window as unknown as { __xss?: number }).__xss)).toBeUndefined();
    expect(await answer.locator('script, img, iframe, style, [onclick], [onerror]').count()).toBe(0);
    expect(await answer.locator('a').first().getAttribute('href')).toBeNull();
    await answer.locator('a').first().click();
    expect(await page.evaluate(() => (window as unknown as { __xss?: number }).__xss)).toBeUndefined();
    expect(requests.filter((u) => !u.startsWith(server.base))).toEqual([]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('stops at once and says so', async () => {
    const { page, errors, context } = await openPage(browser, server);
    const chatId = await newChat(page, 'Stop me');
    await ask(page, 'endless one');
    await page.getByText('Step 1', { exact: true }).waitFor();
    await page.getByRole('status').getByRole('button', { name: 'Stop' }).click();
    await page.getByText('Stopped. The investigation was ended at your request.').waitFor({ timeout: 30_000 });
    expect(await server.api('GET', `/api/chats/${chatId}/busy`)).toEqual({ busy: false });
    expect(await page.getByLabel('Your question').isEnabled()).toBe(true);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('says that a stop waits for the reply the service owes', async () => {
    const { page, errors, context } = await openPage(browser, server);
    const chatId = await newChat(page, 'Stop while the service thinks');
    await ask(page, 'stall here');
    await page.getByText('Step 1', { exact: true }).waitFor();
    await page.getByRole('status').getByRole('button', { name: 'Stop' }).click();
    await page.getByText("Stopping after the service's current reply...").waitFor({ timeout: 30_000 });
    await page.getByText('Stopped. The investigation was ended at your request.').waitFor({ timeout: 30_000 });
    expect(await server.api('GET', `/api/chats/${chatId}/busy`)).toEqual({ busy: false });
    expect(errors).toEqual([]);
    await context.close();
  });

  it('re-attaches after a reload without losing or repeating a step', async () => {
    const { page, errors, context } = await openPage(browser, server);
    const chatId = await newChat(page, 'Reload me');
    await ask(page, 'slow again');
    await page.getByText('Step 3', { exact: true }).waitFor();
    await page.reload();
    await page.getByText('Reconnected to the running investigation').waitFor();
    const during = await stepTexts(page);
    expect(during).toEqual(during.map((_, i) => `Step ${i + 1}`));
    expect(during.length).toBeGreaterThanOrEqual(3);

    // Reloaded on the start page, the running chat is opened by itself.
    await page.goto(server.base + '/');
    await page.waitForURL(`**/chats/${chatId}`);
    await page.getByRole('region', { name: 'Answer' }).waitFor({ timeout: 60_000 });
    expect(await stepTexts(page)).toEqual(Array.from({ length: 10 }, (_, i) => `Step ${i + 1}`));
    expect(errors).toEqual([]);
    await context.close();
  });

  it('explains failures with their code and what to do next', async () => {
    const { page, errors, context } = await openPage(browser, server);
    await newChat(page, 'Failures');
    await ask(page, '__FAULT__auth_error');
    const alert = page.getByRole('alert');
    await alert.getByText('The service refused this client').waitFor();
    await alert.getByText('Simulated authentication failure').waitFor();
    await alert.getByRole('button', { name: 'Open registration' }).click();
    await page.getByRole('dialog', { name: 'Settings' }).getByRole('heading', { name: 'Registration' }).waitFor();
    await page.keyboard.press('Escape');

    await ask(page, '__FAULT__DROVALE_TIMEOUT');
    await page.getByRole('alert').getByText('Code: DROVALE_TIMEOUT').waitFor();
    await page.getByRole('alert').getByText('The service took too long to answer. Try again in a moment.').waitFor();

    await ask(page, '__FAULT__MODEL_STEPS_EXCEEDED: {"max_steps": 40}');
    await page.getByText('The service ended the investigation early (step limit 40)').first().waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });

  it('offers the unrated chat once, and search jumps to a message', async () => {
    const { page, errors, context } = await openPage(browser, server);
    const chatId = await newChat(page, 'Unrated');
    await ask(page, 'Where is the parser?');
    await page.getByRole('region', { name: 'Answer' }).waitFor({ timeout: 60_000 });
    await page.reload();
    const offer = page.locator('.offer');
    await offer.waitFor();
    expect(await offer.textContent()).toContain('Unrated');
    await offer.getByRole('button', { name: 'Not now' }).click();
    await page.reload();
    await page.getByRole('heading', { name: 'Unrated' }).waitFor();
    await page.waitForTimeout(500);
    expect(await offer.count()).toBe(0);

    await page.goto(server.base + '/');
    await page.getByRole('heading', { name: 'Welcome to AI Drovale' }).waitFor();
    await page.keyboard.press('Control+k');
    const dialog = page.getByRole('dialog', { name: 'Search the history' });
    await dialog.getByLabel('Search projects, chats and messages').fill('pars');
    const hit = dialog.getByRole('button', { name: /Where is the parser/ });
    await hit.waitFor();
    expect(await hit.locator('mark').textContent()).toBe('parser');
    await hit.click();
    await page.waitForURL(new RegExp(`/chats/${chatId}#m\\d+$`));
    await page.locator('.flash').waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });

  it('registers the client, checks for a newer version, renames and deletes a chat', async () => {
    const { page, requests, errors, context } = await openPage(browser, server);
    const chatId = await newChat(page, 'Old title');
    await page.getByRole('button', { name: 'Rename: Old title' }).click();
    await page.getByLabel('Chat title').fill('New title');
    await page.keyboard.press('Enter');
    await page.getByRole('link', { name: 'New title' }).waitFor();
    expect(await server.api('GET', `/api/chats/${chatId}`)).toMatchObject({ title: 'New title' });

    await page.getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByLabel('E-mail').fill('me@example.org');
    await dialog.getByRole('button', { name: 'Register' }).click();
    await dialog.getByText('Registered. The credentials are stored.').waitFor();
    expect(await dialog.getByLabel('E-mail').inputValue()).toBe('me@example.org');
    await dialog.getByText('client-7').waitFor();
    expect(await server.api('GET', '/api/settings')).toMatchObject({ client_id: 'client-7', client_private_key: 'c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE=' });
    expect(await page.content()).not.toContain('c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE');

    await dialog.getByRole('button', { name: 'Check now' }).click();
    await dialog.getByText('Version 0.11.0 is available').waitFor();
    expect(await dialog.getByRole('link', { name: 'Download page' }).getAttribute('href')).toMatch(/^https:\/\/.+\/landings\/ai-drovale$/);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Version 0.11.0 is available' }).waitFor();

    await page.getByRole('button', { name: 'Delete chat: New title' }).click();
    await page.getByRole('dialog', { name: 'Delete chat' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('link', { name: 'New title' }).waitFor({ state: 'detached' });
    expect(new URL(page.url()).pathname).toBe(`/projects/${projectId}`);
    await server.api('PUT', '/api/settings', { client_id: '', client_private_key: '' });
    expect(errors).toEqual([]);
    expect(requests.filter((u) => !u.startsWith(server.base))).toEqual([]);
    await context.close();
  });
});
