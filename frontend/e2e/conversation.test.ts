// The conversation as a person meets it: every question keeps its outcome, chats are named,
// odd sources stay readable, nothing typed is lost, every word is in the chosen language, and
// no screen has an accessibility fault that axe reports as moderate or worse.
import { readFileSync } from 'node:fs';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ask, audit, FakeService, openPage, Server, startSession, stopSession, tempFolder } from './harness';

const APP_PY = '# entry\ndef main():\n    return 1\n\nif __name__ == "__main__":\n    main()\n';
const SCRIPT = {
  scenarios: [
    {
      match: 'odd sources',
      replies: [
        {
          done: {
            answer: 'Sources of every shape.',
            sources: ['src/app.py:2', { path: 'lib/x.py', lines: '1-2' }, 42, { file_path: 'src/app.py', line_numbers: '2', relevance: 'entry' }],
            confidence: 'medium',
          },
        },
      ],
    },
    {
      // Both long runs are stopped by the tests, however slowly they get there.
      match: 'long',
      replies: [
        { content: 'Step {i}', repeat: 1000, delay_ms: 350, tool_calls: [{ id: 'c', name: 'Tree', arguments: {} }] },
        { done: { answer: 'Finished after the steps.', sources: [], confidence: 'medium' } },
      ],
    },
    {
      match: 'slow',
      replies: [
        { content: 'Step {i}', repeat: 1000, delay_ms: 350, tool_calls: [{ id: 'c', name: 'Tree', arguments: {} }] },
        { done: { answer: 'Finished after the steps.', sources: [], confidence: 'medium' } },
      ],
    },
    {
      match: '',
      replies: [
        { content: 'Reading **src/app.py** with `Read`', delay_ms: 100, tool_calls: [{ id: 'c1', name: 'Read', arguments: { file_path: 'src/app.py' } }] },
        {
          done: {
            answer: 'The entry point is `main` in **src/app.py**.\n\n```python\ndef main():\n    return 1\n```',
            sources: [{ file_path: 'src/app.py', line_numbers: '2-3', relevance: 'defines main' }],
            confidence: 'high',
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
  ({ server, service, browser, projectId } = await startSession(SCRIPT, { name: 'Shop', files: { 'src/app.py': APP_PY } }));
});

afterAll(() => stopSession({ server, service, browser }));

const setLanguage = (language: 'en' | 'ru') => server.setLanguage(language);

async function openChat(page: Page, title?: string) {
  const chat = await server.api<{ id: number; title: string }>('POST', `/api/projects/${projectId}/chats`, title ? { title } : {});
  await page.goto(`${server.base}/projects/${projectId}/chats/${chat.id}`);
  await page.locator('#question').waitFor();
  return chat.id;
}

const turns = (page: Page) => page.locator('.turn');

// Until the run's live view has gone and the question box can send again.
async function waitIdle(page: Page) {
  await page.locator('.turn.live').waitFor({ state: 'detached', timeout: 60_000 });
  await page.locator('.composer button[type="submit"]').waitFor();
}

describe('outcomes and titles', () => {
  it('keeps every question with its outcome across a reload and in the export, and asks again in one click', async () => {
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    const chatId = await openChat(page);
    await ask(page, '__FAULT__DROVALE_TIMEOUT');
    await page.getByRole('alert').getByText('Code: DROVALE_TIMEOUT').waitFor();
    await waitIdle(page);
    await ask(page, 'slow one');
    await page.getByText('Step 1', { exact: true }).waitFor();
    await page.getByRole('status').getByRole('button', { name: 'Stop' }).click();
    await waitIdle(page);
    await ask(page, 'Where does it start?');
    await page.getByRole('region', { name: 'Answer' }).waitFor({ timeout: 60_000 });
    await waitIdle(page);
    // A question of an older version's history: stored without any record of its end.
    server.sql("INSERT INTO messages (chat_id, role, content, app_version) VALUES (?, 'user', 'An old question', '0.9.0')", [chatId]);

    const stored = await server.api<{ role: string; outcome: unknown }[]>('GET', `/api/chats/${chatId}/messages`);
    expect(stored.filter((m) => m.role === 'user').map((m) => m.outcome)).toEqual([
      { event: 'error', code: 'DROVALE_TIMEOUT', message: 'Simulated DROVALE_TIMEOUT' },
      { event: 'stopped', code: null, message: null },
      null,
      null,
    ]);

    await page.reload();
    await turns(page).nth(3).waitFor();
    const expected = [
      ['__FAULT__DROVALE_TIMEOUT', 'The service took too long to answer'],
      ['slow one', 'Stopped. The investigation was ended at your request.'],
      ['Where does it start?', 'Confidence: high'],
      ['An old question', 'No answer was stored for this question.'],
    ];
    for (const [i, [question, outcome]] of expected.entries()) {
      await turns(page).nth(i).getByText(question).waitFor();
      await turns(page).nth(i).getByText(outcome).waitFor();
    }
    // Ask again on a question without an answer until a later question of the chat has one.
    expect(await Promise.all([0, 1, 2, 3].map((i) => turns(page).nth(i).getByRole('button', { name: 'Ask again' }).count()))).toEqual([0, 0, 0, 1]);

    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.chat-head').getByRole('button', { name: 'Export as Markdown' }).click()]);
    const text = readFileSync((await download.path())!, 'utf8');
    for (const part of [
      '**Outcome:** The service did not answer in time — Simulated failure DROVALE_TIMEOUT — The service took too long',
      '**Outcome:** Stopped.',
      '**Outcome:** No answer was stored for this question.',
    ])
      expect(text).toContain(part);
    expect(text.match(/\*\*Outcome:\*\*/g)).toHaveLength(3);

    await turns(page).nth(3).getByRole('button', { name: 'Ask again' }).click();
    await page.getByRole('region', { name: 'Answer' }).nth(1).waitFor({ timeout: 60_000 });
    await waitIdle(page);
    expect(await turns(page).last().locator('.question').textContent()).toContain('An old question');
    expect(errors).toEqual([]);
    await context.close();
  });

  it('names a new chat after its first question and never renames a chat the person named', async () => {
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    await page.goto(`${server.base}/projects/${projectId}`);
    await page.getByRole('button', { name: '+ New chat' }).first().click();
    await page.getByRole('heading', { name: 'New chat', level: 1 }).waitFor();
    const question = 'Where is the entry point of the shop service and how does it start up?';
    await ask(page, question);
    const named = 'Where is the entry point of the shop service and how does it…';
    await page.getByRole('link', { name: named }).waitFor();
    await page.getByRole('heading', { name: named, level: 1 }).waitFor();
    await waitIdle(page);
    const stayed = await openChat(page, 'My own title');
    await ask(page, 'Where does it start?');
    await waitIdle(page);
    expect(await server.api('GET', `/api/chats/${stayed}`)).toMatchObject({ title: 'My own title' });

    // The stored default title is shown in the interface language everywhere it appears.
    await openChat(page);
    for (const [language, title] of [['en', 'New chat'], ['ru', 'Новый чат']] as const) {
      await setLanguage(language);
      await page.reload();
      await page.getByRole('heading', { name: title, level: 1 }).waitFor();
      expect(await page.locator('.chat-list a[aria-current="page"] .name').textContent()).toBe(title);
    }
    expect(errors).toEqual([]);
    await context.close();
  });

  it('shows sources of any shape as text and opens only the files', async () => {
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    await openChat(page, 'Odd sources');
    await ask(page, 'odd sources please');
    const answer = page.getByRole('region', { name: 'Answer' });
    await answer.waitFor({ timeout: 60_000 });
    const items = answer.locator('.sources li');
    expect(await items.allTextContents()).toEqual(['src/app.py:2', 'path: lib/x.py, lines: 1-2', '42', 'src/app.py:2entry']);
    expect(await answer.locator('.sources button').count()).toBe(1);
    expect(await answer.getByText('?', { exact: true }).count()).toBe(0);
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.chat-head').getByRole('button', { name: 'Export as Markdown' }).click()]);
    const text = readFileSync((await download.path())!, 'utf8');
    expect(text).toContain('- path: lib/x.py, lines: 1-2');
    expect(text).not.toContain('`?`');
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('the question box', () => {
  it('says why Ask is greyed while another chat runs, and goes there', async () => {
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    const running = await openChat(page, 'Runs long');
    await ask(page, 'slow run');
    await page.getByText('Step 1', { exact: true }).waitFor();
    await openChat(page, 'Waits');
    await page.locator('#question').fill('Next question');
    const note = page.getByText('Another chat has an investigation running');
    await note.waitFor();
    expect(await page.getByRole('button', { name: 'Ask', exact: true }).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Go to the running chat' }).click();
    await page.waitForURL(`**/chats/${running}`);
    await page.getByRole('status').getByRole('button', { name: 'Stop' }).click();
    await waitIdle(page);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('keeps a draft per chat across switching and reloading, and hands focus back', async () => {
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    const first = await openChat(page, 'Draft one');
    await page.locator('#question').fill('half a ques');
    const second = await openChat(page, 'Draft two');
    expect(await page.locator('#question').inputValue()).toBe('');
    await page.locator('#question').fill('other');
    await page.getByRole('link', { name: 'Draft one' }).click();
    await page.waitForURL(`**/chats/${first}`);
    await expect.poll(() => page.locator('#question').inputValue()).toBe('half a ques');
    await page.reload();
    await expect.poll(() => page.locator('#question').inputValue()).toBe('half a ques');
    await page.goto(`${server.base}/projects/${projectId}/chats/${second}`);
    await expect.poll(() => page.locator('#question').inputValue()).toBe('other');

    // The source view and the rating hand focus back to the button that opened them.
    await ask(page, 'Where does it start?');
    const answer = page.getByRole('region', { name: 'Answer' });
    await answer.waitFor({ timeout: 60_000 });
    await waitIdle(page);
    const source = answer.getByRole('button', { name: /src\/app\.py/ });
    await source.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: /Source: src\/app\.py/ }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect(await source.evaluate((el) => el === document.activeElement)).toBe(true);
    const rate = answer.getByRole('button', { name: 'Rate this answer' });
    await rate.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Rate the answer' });
    await dialog.getByRole('radio', { name: '5 of 5' }).check({ force: true });
    await dialog.getByRole('button', { name: 'Send rating' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Rated 5/5');

    // Escape leaves the form that adds a project, back on its button.
    await page.getByRole('button', { name: '+ Add project' }).click();
    await page.getByLabel('Folder').waitFor();
    await page.keyboard.press('Escape');
    await page.getByLabel('Folder').waitFor({ state: 'detached' });
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('+ Add project');
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('every word in the chosen language', () => {
  it.each([
    ['en', '__FAULT__DROVALE_TIMEOUT', 'Simulated failure DROVALE_TIMEOUT', /Имитация/],
    ['ru', '__FAULT__DROVALE_TIMEOUT', 'Имитация сбоя DROVALE_TIMEOUT', /Simulated/],
    ['ru', '__FAULT__auth_error', 'Имитация отказа в доступе', /Simulated/],
  ] as const)('%s: the simulated fault %s reads %j', async (language, question, shown, foreign) => {
    await setLanguage(language);
    const { page, errors, context } = await openPage(browser, server);
    await openChat(page, `Fault ${language}`);
    await ask(page, question);
    await page.getByRole('alert').getByText(shown).waitFor();
    await waitIdle(page);
    expect(await page.locator('.turns').textContent()).not.toMatch(foreign);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('shows the step limit once, with its number while known and in words after a reload', async () => {
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    await openChat(page, 'Step limit');
    await ask(page, '__FAULT__MODEL_STEPS_EXCEEDED: {"max_steps": 40}');
    await page.getByText('The service ended the investigation early (step limit 40)').waitFor();
    await waitIdle(page);
    expect(await page.getByText(/ended the investigation early/).count()).toBe(1);
    await page.reload();
    await page.getByText('The service ended the investigation early (step limit reached)').waitFor();
    expect(await page.getByText(/ended the investigation early/).count()).toBe(1);
    expect(await page.locator('.answer').textContent()).not.toContain('max_steps');
    // The simulated answer and its reasoning in the interface's language too.
    expect(await page.locator('.answer').textContent()).not.toMatch(/[А-Яа-яЁё]/);
    await page.locator('.answer').getByText('Simulated for a preview of the page').waitFor();
    expect(errors).toEqual([]);
    await context.close();
  });

  it('relabels the copy button when the language changes, and offers suggested questions in English', async () => {
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    await openChat(page);
    const suggestions = page.locator('.suggestions button');
    await suggestions.first().waitFor();
    for (const text of await suggestions.allTextContents()) expect(text).toMatch(/^[\x20-\x7e—]+$/);
    await ask(page, 'Where does it start?');
    const copy = page.locator('.answer button.copy');
    await copy.waitFor({ timeout: 60_000 });
    expect(await copy.textContent()).toBe('Copy');
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('dialog', { name: 'Settings' }).getByLabel('Interface language').selectOption('ru');
    await page.getByRole('dialog', { name: 'Настройки' }).waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => copy.textContent()).toBe('Копировать');
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('steps and search', () => {
  it('renders step Markdown with its tools, answers before the first paint, and plain search snippets labelled as steps', async () => {
    await setLanguage('en');
    const { page, errors, context } = await openPage(browser, server);
    const chatId = await openChat(page, 'Steps shown');
    await ask(page, 'Where does it start?');
    await page.getByRole('region', { name: 'Answer' }).waitFor({ timeout: 60_000 });
    await waitIdle(page);
    const step = turns(page).last().locator('li.step');
    expect(await step.locator('strong').textContent()).toBe('src/app.py');
    expect(await step.textContent()).not.toContain('`');
    // Tool calls of a step where the history holds them.
    server.sql("UPDATE messages SET tool_calls = ? WHERE chat_id = ? AND role = 'assistant' AND confidence IS NULL", [JSON.stringify([{ id: 'c1', name: 'Read', arguments: {} }, { id: 'c2', name: 'Tree', arguments: {} }]), chatId]);

    // The page notes whether raw answer text was ever drawn, from before its own script runs.
    await page.addInitScript(() => {
      const w = window as unknown as { __rawShown?: boolean };
      new MutationObserver(() => {
        if (document.querySelector('.markdown.plain')) w.__rawShown = true;
      }).observe(document, { subtree: true, childList: true });
    });
    await page.reload();
    await page.getByRole('region', { name: 'Answer' }).locator('strong').waitFor();
    await step.getByText('Tools: Read, Tree').waitFor();
    expect(await page.evaluate(() => (window as unknown as { __rawShown?: boolean }).__rawShown)).toBeUndefined();

    await page.keyboard.press('Control+k');
    const dialog = page.getByRole('dialog', { name: 'Search the history' });
    await dialog.getByLabel('Search projects, chats and messages').fill('src');
    const answerHit = dialog.getByRole('button', { name: /The entry point is main in src\/app\.py/ }).first();
    await answerHit.waitFor();
    await expect.poll(() => answerHit.locator('.meta').textContent()).toMatch(/^answer · /);
    const stepHit = dialog.getByRole('button', { name: /Reading src\/app\.py with Read/ }).first();
    await expect.poll(() => stepHit.locator('.meta').textContent()).toMatch(/^step · /);
    expect(await dialog.locator('.result .title').allTextContents()).not.toContainEqual(expect.stringContaining('`'));
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('first start', () => {
  it.each([
    ['en-US', 'dark', 'Before you start', 'en'],
    ['ru-RU', 'light', 'Перед началом работы', 'ru'],
    ['de-DE', 'dark', 'Перед началом работы', 'ru'],
  ] as const)('a browser in %s (%s) gets the notice in its language and look', async (locale, colorScheme, title, stored) => {
    const fresh = await Server.start();
    try {
      const { page, errors, context } = await openPage(browser, fresh, { locale, colorScheme });
      await page.goto(fresh.base + '/');
      const notice = page.getByRole('dialog', { name: title });
      await notice.waitFor();
      expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(colorScheme);
      await notice.getByRole('button').last().click();
      await notice.waitFor({ state: 'detached' });
      expect(await fresh.api('GET', '/api/settings')).toMatchObject({ disclaimer_accepted: true, language: stored, theme: 'system' });
      expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(colorScheme);
      expect(errors).toEqual([]);
      await context.close();
    } finally {
      await fresh.stop();
    }
  });
});

// --- accessibility ---

describe('accessibility', () => {
  it('has no moderate, serious or critical fault on any main screen, light or dark, narrow or wide', async () => {
    const fresh = await Server.start();
    const faults: string[] = [];
    try {
      for (const colorScheme of ['light', 'dark'] as const)
        for (const width of [400, 1280]) {
          const { page, context } = await openPage(browser, fresh, { colorScheme, width, locale: 'en-US' });
          await page.goto(fresh.base + '/');
          await page.getByRole('dialog', { name: 'Before you start' }).waitFor();
          faults.push(...(await audit(page, `first run ${colorScheme} ${width}`)));
          await context.close();
        }
      await fresh.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'system', drovale_server_url: service.url });
      const pid = (await fresh.api<{ id: number }>('POST', '/api/projects', { name: 'Shop', path: tempFolder({ 'src/app.py': APP_PY }) })).id;
      const answered = await fresh.api<{ id: number }>('POST', `/api/projects/${pid}/chats`, { title: 'Answered' });
      const running = await fresh.api<{ id: number }>('POST', `/api/projects/${pid}/chats`, { title: 'Running' });
      for (const colorScheme of ['light', 'dark'] as const)
        for (const width of [400, 1280]) {
          const at = `${colorScheme} ${width}`;
          const { page, errors, context } = await openPage(browser, fresh, { colorScheme, width });
          await page.goto(fresh.base + '/');
          await page.getByRole('heading', { name: 'Welcome to AI Drovale' }).waitFor();
          faults.push(...(await audit(page, `start ${at}`)));

          await page.goto(`${fresh.base}/projects/${pid}/chats/${answered.id}`);
          if (colorScheme === 'light' && width === 400) {
            await ask(page, 'Where does it start?');
            await page.getByRole('region', { name: 'Answer' }).waitFor({ timeout: 60_000 });
            await waitIdle(page);
          }
          const answer = page.getByRole('region', { name: 'Answer' });
          await answer.locator('pre code.hljs .hljs-keyword').first().waitFor();
          faults.push(...(await audit(page, `chat ${at}`)));

          await answer.getByRole('button', { name: /src\/app\.py/ }).click();
          await page.getByRole('dialog').locator('.line.cited').first().waitFor();
          faults.push(...(await audit(page, `source view ${at}`)));
          await page.keyboard.press('Escape');
          await page.getByRole('dialog').waitFor({ state: 'detached' });

          await page.keyboard.press('Control+k');
          const search = page.getByRole('dialog', { name: 'Search the history' });
          await search.getByLabel('Search projects, chats and messages').fill('entry');
          await search.locator('.result').first().waitFor();
          faults.push(...(await audit(page, `search ${at}`)));
          await search.getByRole('button', { name: 'Close' }).click();
          await search.waitFor({ state: 'detached' });

          await page.getByRole('button', { name: 'Settings', exact: true }).click();
          await page.getByRole('dialog', { name: 'Settings' }).getByRole('heading', { name: 'Registration' }).waitFor();
          faults.push(...(await audit(page, `settings ${at}`)));
          await page.getByRole('dialog', { name: 'Settings' }).getByRole('button', { name: 'Close' }).first().click();
          await page.getByRole('dialog').waitFor({ state: 'detached' });

          await page.goto(`${fresh.base}/projects/${pid}/chats/${running.id}`);
          await ask(page, 'a long run for the audit');
          await page.locator('.turn.live').getByText('Step 1', { exact: true }).waitFor();
          faults.push(...(await audit(page, `running ${at}`)));
          await page.getByRole('status').getByRole('button', { name: 'Stop' }).click();
          await waitIdle(page);
          expect(errors).toEqual([]);
          await context.close();
        }
    } finally {
      await fresh.stop();
    }
    expect(faults).toEqual([]);
  }, 240_000);
});
