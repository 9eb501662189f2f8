// Questions answered on this computer, in a real browser: choosing it at the first start,
// asking with nothing but this program, the engine beside each answer, switching to it when the
// service cannot be reached, and the Settings' engine choice and model fields with their
// one-line test.
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ask, FakeService, launchBrowser, openPage, screenshotDir, Server, tempFolder } from './harness';

const CONNECTION_CPP = [
  '#include "connection.hpp"',
  '',
  '// Opens the database file and sets its pragmas.',
  'Connection open_database(const Path& path) {',
  '  sqlite3* db = nullptr;',
  '  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);',
  '  return Connection(db);',
  '}',
  '',
].join('\n');

// A model of the person's own, scripted: it reads the file with the tools, then calls Done.
const MODEL_SCRIPT = {
  scenarios: [],
  model: {
    models: ['coder-1'],
    completions: [
      { content: 'Reading **storage/connection.cpp**', tool_calls: [{ id: 'call_1', name: 'Read', arguments: { file_path: 'storage/connection.cpp' } }] },
      {
        tool_calls: [
          {
            id: 'call_2',
            name: 'Done',
            arguments: {
              answer: 'The database is opened in `open_database` (**storage/connection.cpp**).',
              sources: [{ file_path: 'storage/connection.cpp', line_numbers: '4-8', relevance: 'opens the file' }],
              confidence: 'high',
              confidence_reasoning: 'read the function',
            },
          },
        ],
      },
    ],
  },
};

let server: Server;
let browser: Browser;
let folder: string;

// A loopback port where nothing listens: a service that cannot be reached.
function closedPort(): Promise<number> {
  return new Promise((res) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => res(port));
    });
  });
}

beforeAll(async () => {
  mkdirSync(screenshotDir, { recursive: true });
  [server, browser] = await Promise.all([Server.start(), launchBrowser()]);
  folder = tempFolder({ 'storage/connection.cpp': CONNECTION_CPP, 'README.md': '# Tiny\n\nA small program.\n', 'main.cpp': 'int main() { return 0; }\n' });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

describe('investigations on this computer', () => {
  it('is chosen at the first start and answers with nothing but this program, naming its engine', async () => {
    const { page, errors, requests, context } = await openPage(browser, server, { locale: 'en-GB' });
    await page.goto(server.base + '/');
    const notice = page.getByRole('dialog', { name: 'Before you start' });
    await notice.waitFor();
    await notice.getByRole('radio', { name: /On this computer/ }).check();
    await notice.getByLabel('Model address (optional)').waitFor();
    await page.screenshot({ path: join(screenshotDir, 'first-run-local.png') });
    // An address that is not one is refused here, before every question fails on it.
    await notice.getByLabel('Model address (optional)').fill('localhost:11434');
    await notice.getByRole('button', { name: 'I understand, continue' }).click();
    await notice.getByRole('alert').getByText('The address must start with https:// or http://.').waitFor();
    expect(await server.api('GET', '/api/settings')).toMatchObject({ disclaimer_accepted: false });
    await notice.getByLabel('Model address (optional)').fill('');
    await notice.getByRole('alert').waitFor({ state: 'detached' });
    await notice.getByRole('button', { name: 'I understand, continue' }).click();
    await notice.waitFor({ state: 'detached' });
    expect(await server.api('GET', '/api/settings')).toMatchObject({ disclaimer_accepted: true, investigation_engine: 'local', local_model_url: '' });

    const project = await server.api<{ id: number }>('POST', '/api/projects', { name: 'Tiny', path: folder });
    const chat = await server.api<{ id: number }>('POST', `/api/projects/${project.id}/chats`, { title: 'Local' });
    await page.goto(`${server.base}/projects/${project.id}/chats/${chat.id}`);
    await ask(page, 'Where is the database opened?');
    const answer = page.getByRole('region', { name: 'Answer' });
    await answer.waitFor({ timeout: 20_000 });
    await answer.getByRole('button', { name: /storage\/connection\.cpp/ }).first().waitFor();
    await answer.getByText('This computer · search, no model').waitFor();
    // The names the search puts between backticks in a source's relevance are shown as code.
    const relevance = answer.locator('.relevance').filter({ has: page.locator('code') }).first();
    expect(await relevance.locator('code').first().textContent()).toBe('open_database');
    expect(await relevance.textContent()).not.toContain('`');
    await page.screenshot({ path: join(screenshotDir, 'answer-local.png') });

    const stored = await server.api<{ engine?: string | null; confidence: string | null }[]>('GET', `/api/chats/${chat.id}/messages`);
    expect(stored.filter((m) => m.confidence !== null).map((m) => m.engine)).toEqual(['local_search']);
    expect(errors).toEqual([]);
    expect(requests.filter((u) => !u.startsWith(server.base))).toEqual([]);
    await context.close();
  });

  it('offers to ask on this computer when the service cannot be reached, and does', async () => {
    await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', investigation_engine: 'service', drovale_server_url: `http://127.0.0.1:${await closedPort()}/public/investigations` });
    const { page, errors, context } = await openPage(browser, server);
    const project = await server.api<{ id: number }>('POST', '/api/projects', { name: 'Tiny again', path: tempFolder({ 'storage/connection.cpp': CONNECTION_CPP }) });
    const chat = await server.api<{ id: number }>('POST', `/api/projects/${project.id}/chats`, { title: 'Offline' });
    await page.goto(`${server.base}/projects/${project.id}/chats/${chat.id}`);
    await ask(page, 'Where is the database opened?');
    const offer = page.getByRole('button', { name: 'Ask on this computer instead' });
    await offer.waitFor({ timeout: 20_000 });
    await page.getByRole('alert').getByText('Code: DROVALE_UNREACHABLE').waitFor();
    await offer.click();
    await page.getByRole('region', { name: 'Answer' }).getByText('This computer · search, no model').waitFor({ timeout: 20_000 });
    expect((await server.api<{ investigation_engine: string }>('GET', '/api/settings')).investigation_engine).toBe('local');
    expect(errors).toEqual([]);
    await context.close();
  });

  it('runs the question through a model of the person\'s own, with the tools', async () => {
    const model = await FakeService.start(MODEL_SCRIPT);
    try {
      await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', investigation_engine: 'local', local_model_url: `http://127.0.0.1:${model.port}/v1`, local_model_name: 'coder-1' });
      const { page, errors, context } = await openPage(browser, server);
      const project = await server.api<{ id: number }>('POST', '/api/projects', { name: 'With a model', path: tempFolder({ 'storage/connection.cpp': CONNECTION_CPP }) });
      const chat = await server.api<{ id: number }>('POST', `/api/projects/${project.id}/chats`, { title: 'Model' });
      await page.goto(`${server.base}/projects/${project.id}/chats/${chat.id}`);
      await ask(page, 'Where is the database opened?');
      const answer = page.getByRole('region', { name: 'Answer' });
      await answer.waitFor({ timeout: 20_000 });
      await answer.getByText('This computer · coder-1').waitFor();
      await answer.getByText('Confidence: high').waitFor();
      await page.getByText('Reading storage/connection.cpp', { exact: false }).first().waitFor();
      await page.screenshot({ path: join(screenshotDir, 'answer-model.png') });
      expect(errors).toEqual([]);
      await context.close();
    } finally {
      model.stop();
    }
  });

  it('says that this computer, not the service, ended a model\'s run at its step limit, and what to do', async () => {
    const model = await FakeService.start({ scenarios: [], model: { models: ['coder-1'], completions: [MODEL_SCRIPT.model.completions[0]] } });
    try {
      await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', investigation_engine: 'local', local_model_url: `http://127.0.0.1:${model.port}/v1`, local_model_name: 'coder-1', local_max_steps: 1 });
      const { page, errors, context } = await openPage(browser, server);
      const project = await server.api<{ id: number }>('POST', '/api/projects', { name: 'Step limit', path: tempFolder({ 'storage/connection.cpp': CONNECTION_CPP }) });
      const chat = await server.api<{ id: number }>('POST', `/api/projects/${project.id}/chats`, { title: 'Limit' });
      await page.goto(`${server.base}/projects/${project.id}/chats/${chat.id}`);
      await ask(page, 'Where is the database opened?');
      const answer = page.getByRole('region', { name: 'Answer' });
      await answer.getByRole('note').getByText('The investigation on this computer ended early (step limit 1).', { exact: false }).waitFor({ timeout: 20_000 });
      expect(await answer.getByRole('note').textContent()).toContain('allow more steps in Settings');
      expect(await answer.textContent()).not.toContain('The service ended');
      expect(errors).toEqual([]);
      await context.close();
    } finally {
      model.stop();
      await server.api('PUT', '/api/settings', { local_max_steps: 30 });
    }
  });

  it('takes a model address in Settings, tests it in one line and keeps the key hidden', async () => {
    const nowhere = `http://127.0.0.1:${await closedPort()}/v1`;
    await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'light', investigation_engine: 'local', local_model_url: '', local_model_api_key: 'sk-never-shown' });
    const { page, errors, context } = await openPage(browser, server);
    await page.goto(server.base + '/');
    await page.getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    const section = dialog.locator('#settings-engine');
    await section.getByLabel('Model address (OpenAI-compatible)').fill(nowhere);
    await section.getByLabel('Model', { exact: true }).fill('qwen2.5-coder:7b');
    await section.getByRole('button', { name: 'Test' }).click();
    await section.getByRole('status').getByText(`Cannot reach the model at ${nowhere}`).waitFor();
    expect(await section.getByLabel('API key (optional)').inputValue()).toBe('');
    expect(await page.content()).not.toContain('sk-never-shown');
    await section.getByRole('button', { name: 'Save' }).click();
    await section.getByText('Saved').waitFor();
    await page.screenshot({ path: join(screenshotDir, 'settings-local.png') });
    expect(await server.api('GET', '/api/settings')).toMatchObject({ local_model_url: nowhere, local_model_name: 'qwen2.5-coder:7b', local_model_api_key_set: true });

    // Where investigations run applies as it is chosen, as the theme does: Settings closed without
    // Save keep the choice, and the model's fields stay as saved.
    const engine = () => server.api<{ investigation_engine: string }>('GET', '/api/settings').then((s) => s.investigation_engine);
    await section.getByRole('radio', { name: 'On the service' }).check();
    await expect.poll(engine, { timeout: 20_000 }).toBe('service');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Settings' }).click();
    expect(await dialog.locator('#settings-engine').getByRole('radio', { name: 'On the service' }).isChecked()).toBe(true);
    await dialog.locator('#settings-engine').getByRole('radio', { name: 'On this computer' }).check();
    await expect.poll(engine, { timeout: 20_000 }).toBe('local');
    expect(await dialog.locator('#settings-engine').getByLabel('Model', { exact: true }).inputValue()).toBe('qwen2.5-coder:7b');
    expect(errors).toEqual([]);
    await context.close();
  });
});
