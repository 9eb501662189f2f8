// The front end's measured goals, printed as a table (run by bench/frontend.sh, not by the
// tests): main bundle size against its budget, the chat list with 1,000 and 10,000 chats against
// an empty one, and a 500-step run against an idle page (longest gap between frames).
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { spawnSync } from 'node:child_process';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, it } from 'vitest';
import { FakeService, launchBrowser, openPage, repoRoot, Server, tempFolder } from '../e2e/harness';

const rows: [string, string][] = [];
let server: Server;
let service: FakeService;
let browser: Browser;

beforeAll(async () => {
  const script = { scenarios: [{ match: '', replies: [{ content: 'Step {i}: reading a file and thinking about it', repeat: 500, delay_ms: 5, tool_calls: [{ id: 'n', name: 'Noop', arguments: {} }] }, { done: { answer: 'done', confidence: 'high' } }] }] };
  [server, service, browser] = await Promise.all([Server.start(), FakeService.start(script), launchBrowser()]);
  await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'light', drovale_server_url: service.url });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  service?.stop();
  const width = Math.max(...rows.map((r) => r[0].length)) + 2;
  console.log(['measure'.padEnd(width) + 'value', ...rows.map(([k, v]) => k.padEnd(width) + v)].join('\n'));
});

it('main bundle', () => {
  const dist = join(repoRoot, 'frontend', 'dist');
  const main = /src="\/assets\/(index-[^"]+\.js)"/.exec(readFileSync(join(dist, 'index.html'), 'utf8'))![1];
  const gz = gzipSync(readFileSync(join(dist, 'assets', main)), { level: 9 }).length / 1024;
  const lazy = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js') && f !== main).length;
  rows.push(['main bundle (gzip)', `${gz.toFixed(1)} KiB = ${(gz / 200).toFixed(2)} x the 200 KiB budget; ${lazy} chunks load on demand`]);
});

// A project with `count` chats (written straight into the database: the API would take minutes
// for 10,000), and the median time from navigation until its list can be used.
async function listProject(count: number): Promise<number> {
  const { id } = await server.api<{ id: number }>('POST', '/api/projects', { name: `${count} chats`, path: tempFolder({ 'a.py': '' }) });
  if (count > 0) {
    const sql = `WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${count}) INSERT INTO chats (project_id, title, app_version) SELECT ${id}, 'Chat number ' || x, '0.10.1' FROM n;`;
    const r = spawnSync('sqlite3', [server.dbPath, sql], { encoding: 'utf8', timeout: 60_000 });
    if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  }
  return id;
}

// Interactive: the newest chats are links that can be chosen (or, for an empty project, the
// list says it is empty). The page notes when it first drew them.
const listReady = (page: Page) =>
  page.waitForFunction(() => (document.querySelectorAll('.chat-list li a').length > 0 || document.querySelector('.chats p.muted')) && performance.now(), undefined, { timeout: 20_000, polling: 'raf' });

const med = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function timeList(page: Page, id: number, runs = 5) {
  const firstMs: number[] = [];
  const drawnMs: number[] = [];
  for (let k = 0; k < runs; k++) {
    await page.goto(`${server.base}/projects/${id}`, { waitUntil: 'commit' });
    // The driver's own round trip (and any work that still holds the page) comes on top.
    const drawn = await listReady(page);
    firstMs.push(await page.evaluate(() => performance.now()));
    drawnMs.push((await drawn.jsonValue()) as number);
  }
  return { first: med(firstMs), drawn: med(drawnMs) };
}

it('chat list with none, 1,000 and 10,000 chats', async () => {
  const [none, thousand, tenThousand] = [await listProject(0), await listProject(1000), await listProject(10000)];
  const apiMs: number[] = [];
  for (let k = 0; k < 5; k++) {
    const t0 = performance.now();
    await (await fetch(`${server.base}/api/projects/${thousand}/chats`)).json();
    apiMs.push(performance.now() - t0);
  }
  const { page, context } = await openPage(browser, server);
  await timeList(page, thousand, 2); // the first loads of the page fill the browser's caches: not counted
  const empty = await timeList(page, none);
  const t1k = await timeList(page, thousand);
  const t10k = await timeList(page, tenThousand);
  // The oldest chat, at the far end of the list: scrolled to the end again as each page arrives.
  const endMs: number[] = [];
  for (let k = 0; k < 3; k++) {
    await page.goto(`${server.base}/projects/${thousand}`, { waitUntil: 'commit' });
    await listReady(page);
    const t0 = await page.evaluate(() => performance.now());
    const last = await page.waitForFunction(
      () => {
        const scroller = document.querySelector('.sidebar-wrap')!;
        scroller.scrollTop = scroller.scrollHeight;
        return document.querySelector('.chat-list li:last-child a')?.closest('li')?.getAttribute('aria-posinset') === '1000' && performance.now();
      },
      undefined,
      { timeout: 20_000, polling: 'raf' },
    );
    endMs.push(((await last.jsonValue()) as number) - t0);
  }
  // The page's own work, which the shared machine's load does not stretch: CPU time of the page's
  // main thread from navigation to the drawn list, and over the second after it (background work).
  const cpuBefore: number[] = [];
  const cpuAfter: number[] = [];
  for (let k = 0; k < 3; k++) {
    await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'blink.user_timing'] });
    await page.goto(`${server.base}/projects/${thousand}`, { waitUntil: 'commit' });
    const drawn = (await (await listReady(page)).jsonValue()) as number;
    await page.waitForTimeout(1000);
    const [before, after] = mainThreadCpu(JSON.parse((await browser.stopTracing()).toString()).traceEvents, drawn);
    cpuBefore.push(before);
    cpuAfter.push(after);
  }
  await context.close();
  const ratio = (x: number) => (x / empty.first).toFixed(2);
  rows.push(['navigation to interactive chat list, empty', `${empty.first.toFixed(0)} ms (drawn at ${empty.drawn.toFixed(0)} ms)`]);
  rows.push(['... with 1,000 chats', `${t1k.first.toFixed(0)} ms (goal < 150 ms; drawn at ${t1k.drawn.toFixed(0)} ms); ratio to empty ${ratio(t1k.first)}; the whole list's API call alone ${med(apiMs).toFixed(1)} ms`]);
  rows.push(['... with 10,000 chats', `${t10k.first.toFixed(0)} ms (goal < 200 ms; drawn at ${t10k.drawn.toFixed(0)} ms); ratio to empty ${ratio(t10k.first)}`]);
  rows.push(['... the 1,000th chat after scrolling to the end', `${med(endMs).toFixed(0)} ms (pages of 100 loaded on the way)`]);
  rows.push(['... page main-thread CPU', `${med(cpuBefore).toFixed(0)} ms until the list is drawn, ${med(cpuAfter).toFixed(0)} ms in the second after`]);
});

interface TraceEvent { name: string; ph: string; ts: number; tdur?: number; pid: number; tid: number }

// CPU time (thread time) of the renderer main thread's tasks from the navigation to `drawnMs`
// (the page's clock), and from then for one second.
function mainThreadCpu(events: TraceEvent[], drawnMs: number): [number, number] {
  const parse = events.find((e) => e.name === 'ParseHTML');
  if (!parse) return [NaN, NaN];
  const tasks = events.filter((e) => e.pid === parse.pid && e.tid === parse.tid && e.ph === 'X' && (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask'));
  // The page's time origin; the first task of the thread when the mark is missing.
  const start = events.find((e) => e.name === 'navigationStart' && e.pid === parse.pid)?.ts ?? Math.min(...tasks.map((e) => e.ts));
  const sum = (from: number, to: number) => tasks.filter((e) => e.ts >= start + from * 1000 && e.ts < start + to * 1000).reduce((n, e) => n + (e.tdur ?? 0), 0) / 1000;
  return [sum(0, drawnMs), sum(drawnMs, drawnMs + 1000)];
}

it('500 streamed steps', async () => {
  const { page, context } = await openPage(browser, server);
  const p = await server.api<{ id: number }>('POST', '/api/projects', { name: 'Steps', path: tempFolder({ 'b.py': '' }) });
  const chat = await server.api<{ id: number }>('POST', `/api/projects/${p.id}/chats`, { title: 'Five hundred' });
  await page.goto(`${server.base}/projects/${p.id}/chats/${chat.id}`);
  await page.getByLabel('Your question').waitFor();
  // Longest gap between animation frames while `work` runs.
  const watch = () =>
    page.evaluate(() => {
      const w = window as unknown as { __gaps: number[]; __stop: boolean };
      w.__gaps = [];
      w.__stop = false;
      let last = performance.now();
      const tick = (now: number) => {
        w.__gaps.push(now - last);
        last = now;
        if (!w.__stop) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  const result = () =>
    page.evaluate(() => {
      const w = window as unknown as { __gaps: number[]; __stop: boolean };
      w.__stop = true;
      const g = [...w.__gaps].sort((a, b) => a - b);
      return { max: g[g.length - 1], p95: g[Math.floor(g.length * 0.95)], frames: g.length };
    });
  await watch();
  await page.waitForTimeout(3000);
  const idle = await result();
  await watch();
  const t0 = Date.now();
  await page.getByLabel('Your question').fill('five hundred steps');
  await page.keyboard.press('Enter');
  await page.getByRole('region', { name: 'Answer' }).waitFor({ timeout: 120_000 });
  const seconds = (Date.now() - t0) / 1000;
  const busy = await result();
  await context.close();
  rows.push(['500-step run: longest frame gap', `${busy.max.toFixed(0)} ms (idle page ${idle.max.toFixed(0)} ms; ratio ${(busy.max / idle.max).toFixed(1)})`]);
  rows.push(['500-step run: 95th percentile gap', `${busy.p95.toFixed(1)} ms over ${busy.frames} frames in ${seconds.toFixed(1)} s (idle ${idle.p95.toFixed(1)} ms)`]);
});
