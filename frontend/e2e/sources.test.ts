// Answers that stay true: after the cited code changes, the page marks the citation, the code
// view shows the lines as they stand now with a note, and the export says so too. And a long
// chats list: loaded a page at a time as it is scrolled, with chats beyond the loaded pages still
// reachable from search and by their address.
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeService, launchBrowser, openPage, Server, tempFolder } from './harness';

const APP_PY = '# entry\ndef main():\n    return 1\n\nif __name__ == "__main__":\n    main()\n';
const SCRIPT = {
  scenarios: [
    {
      match: '',
      replies: [{ done: { answer: 'The entry point is `main`.', sources: [{ file_path: 'src/app.py', line_numbers: '2-3', relevance: 'defines main' }], confidence: 'high' } }],
    },
  ],
};

let server: Server;
let service: FakeService;
let browser: Browser;

beforeAll(async () => {
  [server, service, browser] = await Promise.all([Server.start(), FakeService.start(SCRIPT), launchBrowser()]);
  await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'light', drovale_server_url: service.url });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  service?.stop();
});

describe('cited sources', () => {
  it('flags a changed source beside its citation, in the code view and in the export', async () => {
    const folder = tempFolder({ 'src/app.py': APP_PY });
    const { id: projectId } = await server.api<{ id: number }>('POST', '/api/projects', { name: 'Changing', path: folder });
    const { id: chatId } = await server.api<{ id: number }>('POST', `/api/projects/${projectId}/chats`, { title: 'Entry' });
    const { page, errors, context } = await openPage(browser, server);
    await page.goto(`${server.base}/projects/${projectId}/chats/${chatId}`);
    await page.getByLabel('Your question').fill('Where does it start?');
    await page.keyboard.press('Enter');
    const answer = page.getByRole('region', { name: 'Answer' });
    await answer.waitFor({ timeout: 60_000 });
    await answer.getByRole('button', { name: /src\/app\.py/ }).waitFor();
    expect(await answer.locator('.source-mark').count()).toBe(0);

    // Two lines added above the cited ones: the same lines now stand lower.
    writeFileSync(join(folder, 'src/app.py'), '#!/usr/bin/env python\n# more\n' + APP_PY);
    await page.reload();
    const mark = answer.locator('.source-mark');
    await mark.waitFor();
    expect(await mark.textContent()).toBe('moved');
    expect(await mark.getAttribute('title')).toBe('The cited lines have moved since this answer: they now stand at lines 4–5.');
    await answer.getByRole('button', { name: /src\/app\.py/ }).click();
    const view = page.getByRole('dialog', { name: /Source: src\/app\.py:2-3/ });
    await view.getByRole('note').getByText(/now stand at lines 4–5/).waitFor();
    await view.locator('.line.cited').first().waitFor();
    expect(await view.locator('.line.cited').allTextContents()).toEqual(['4def main():', '5    return 1']);
    await page.keyboard.press('Escape');

    // The cited lines edited: the mark follows when the person comes back to the page.
    writeFileSync(join(folder, 'src/app.py'), '# entry\ndef main():\n    return 2\n');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(() => mark.textContent()).toBe('changed');
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.chat-head').getByRole('button', { name: 'Export as Markdown' }).click()]);
    expect(readFileSync((await download.path())!, 'utf8')).toContain('`src/app.py` (lines 2-3) — defines main\n  - ⚠ The cited lines have changed since this answer.');

    rmSync(join(folder, 'src/app.py'));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(() => mark.textContent()).toBe('file gone');
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('a long chats list', () => {
  it('loads more as it is scrolled, and opens chats not loaded yet', async () => {
    const { id: projectId } = await server.api<{ id: number }>('POST', '/api/projects', { name: 'Many', path: tempFolder({ 'a.py': '' }) });
    const oldestTitle = 'Oldest platypus';
    const { id: oldest } = await server.api<{ id: number }>('POST', `/api/projects/${projectId}/chats`, { title: oldestTitle });
    for (let i = 1; i < 250; i += 83)
      await Promise.all(Array.from({ length: Math.min(83, 250 - i) }, (_, j) => server.api('POST', `/api/projects/${projectId}/chats`, { title: `Chat number ${i + j + 1}` })));
    const { page, errors, requests, context } = await openPage(browser, server);

    // By its address: the chat opens though the first page does not hold it.
    await page.goto(`${server.base}/projects/${projectId}/chats/${oldest}`);
    await page.getByRole('heading', { name: oldestTitle }).waitFor();
    expect(requests.filter((u) => u.includes(`/api/projects/${projectId}/chats`) && !u.includes('limit=')).length).toBe(0);

    // Scrolled to the end, again and again as pages arrive: every chat is reached.
    await page.waitForFunction(
      () => {
        const scroller = document.querySelector('.sidebar-wrap')!;
        scroller.scrollTop = scroller.scrollHeight;
        return document.querySelector('.chat-list li:last-child')?.getAttribute('aria-posinset') === '250';
      },
      undefined,
      { timeout: 60_000, polling: 100 },
    );

    // From search, in a fresh page that has loaded only the first page.
    await page.goto(`${server.base}/projects/${projectId}`);
    await page.locator('.chat-list li a').first().waitFor();
    await page.keyboard.press('Control+K');
    await page.getByLabel('Search projects, chats and messages').fill(oldestTitle);
    await page.locator('.search-results button.result', { hasText: oldestTitle }).first().click();
    await page.getByRole('heading', { name: oldestTitle }).waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });
});
