// Browser tests against the real program: the server binary with temporary data and log
// folders, the scripted investigation service as a process, and headless Debian chromium.
// Every wait is bounded; nothing leaves loopback.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
const buildDir = process.env.DROVALE_BUILD_DIR ?? join(repoRoot, 'build');
// Screenshots go to the build folder; `make screenshots` points this at docs/screenshots.
export const screenshotDir = process.env.DROVALE_SCREENSHOT_DIR ?? join(buildDir, 'screenshots');

function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => res(port));
    });
    s.on('error', rej);
  });
}

async function until<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs = 60_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const v = await probe();
      if (v !== undefined) return v;
    } catch {
      // not yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export class FakeService {
  private constructor(
    private proc: ChildProcess,
    readonly port: number,
    private dir: string,
  ) {}

  static async start(script: unknown): Promise<FakeService> {
    const dir = mkdtempSync(join(tmpdir(), 'drovale-e2e-svc-'));
    const file = join(dir, 'script.json');
    writeFileSync(file, JSON.stringify(script));
    const proc = spawn(join(buildDir, 'drovale-fake-service'), [file], { stdio: ['pipe', 'pipe', 'inherit'] });
    const port = await new Promise<number>((res, rej) => {
      const timer = setTimeout(() => rej(new Error('fake service did not start')), 60_000);
      let out = '';
      proc.stdout!.on('data', (d) => {
        out += String(d);
        const line = out.split('\n')[0];
        if (out.includes('\n')) {
          clearTimeout(timer);
          res(Number(line));
        }
      });
      proc.on('exit', () => rej(new Error('fake service exited')));
    });
    return new FakeService(proc, port, dir);
  }

  get url() {
    return `http://127.0.0.1:${this.port}/public/investigations`;
  }

  stop() {
    this.proc.stdin?.end();
    this.proc.kill('SIGTERM');
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export class Server {
  private constructor(
    private proc: ChildProcess,
    readonly port: number,
    private dir: string,
  ) {}

  static async start(): Promise<Server> {
    const dir = mkdtempSync(join(tmpdir(), 'drovale-e2e-'));
    const port = await freePort();
    const env = { ...process.env };
    delete env.APP_ENV;
    Object.assign(env, {
      AI_DROVALE_DATA_DIR: join(dir, 'data'),
      AI_DROVALE_LOG_DIR: join(dir, 'logs'),
      AI_DROVALE_PORT: String(port),
      AI_DROVALE_HOST: '127.0.0.1',
      AI_DROVALE_BASE_DIR: repoRoot,
      BROWSER: 'true',
    });
    // The server's console copy of its log is kept and shown only when a test fails to start it.
    const proc = spawn(process.env.DROVALE_SERVER_BIN ?? join(buildDir, 'ai-drovale-server'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let console = '';
    proc.stderr!.on('data', (d) => (console = (console + String(d)).slice(-20_000)));
    proc.on('exit', (code) => {
      if (code !== 0) process.stderr.write(`ai-drovale-server exited (${code ?? 'signal'}):\n${console}\n`);
    });
    const server = new Server(proc, port, dir);
    await until('the server', async () => ((await fetch(`${server.base}/api/settings`)).ok ? true : undefined));
    return server;
  }

  get base() {
    return `http://127.0.0.1:${this.port}`;
  }

  async api<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
    return (res.status === 204 ? undefined : await res.json()) as T;
  }

  setLanguage(language: 'en' | 'ru') {
    return this.api('PUT', '/api/settings', { language });
  }

  // This server's database file (for filling it in bulk with the sqlite3 shell).
  get dbPath() {
    return join(this.dir, 'data', 'app.db');
  }

  // Imports the demonstration investigations into this server's database, as the launcher does.
  seedDemos() {
    const result = spawnSync(join(buildDir, 'ai-drovale-seed'), [join(this.dir, 'data', 'app.db'), join(repoRoot, 'seeds', 'investigations')], { encoding: 'utf8', timeout: 60_000 });
    if (result.status !== 0) throw new Error(`ai-drovale-seed: ${result.status} ${result.stderr}`);
  }

  // Runs SQL on this server's database file: a fixture for history the program itself does not
  // write (rows of an older version, stored tool calls).
  sql(statement: string, params: unknown[] = []) {
    const script = 'import sqlite3, sys, json\nc = sqlite3.connect(sys.argv[1])\nc.execute(sys.argv[2], json.loads(sys.argv[3]))\nc.commit()\n';
    const result = spawnSync('python3', ['-c', script, join(this.dir, 'data', 'app.db'), statement, JSON.stringify(params)], { encoding: 'utf8', timeout: 20_000 });
    if (result.status !== 0) throw new Error(`sql: ${result.status} ${result.stderr}`);
  }

  // Whether the chats routes exist in this build.
  async hasChats(): Promise<boolean> {
    return (await fetch(`${this.base}/api/chats/active-investigation`)).status === 200;
  }

  async stop() {
    const exited = new Promise((r) => this.proc.once('exit', r));
    this.proc.kill('SIGTERM');
    await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
    if (this.proc.exitCode === null) this.proc.kill('SIGKILL');
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
    timeout: 30_000,
  });
}

// A page that records every request it makes and every script error it meets.
export async function openPage(browser: Browser, server: Server, options: { colorScheme?: 'light' | 'dark'; width?: number; locale?: string } = {}) {
  const context: BrowserContext = await browser.newContext({
    viewport: { width: options.width ?? 1280, height: 800 },
    colorScheme: options.colorScheme ?? 'light',
    locale: options.locale,
    acceptDownloads: true,
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.base });
  const page: Page = await context.newPage();
  page.setDefaultTimeout(30_000);  // a bound for failing runs only: a loaded machine is slow
  const requests: string[] = [];
  const errors: string[] = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => {
    errors.push(`dialog opened: ${d.message()}`);
    void d.dismiss();
  });
  return { context, page, requests, errors };
}

// A server, the scripted service it asks and a browser, started together; the first-run notice
// accepted, English, light, the service's address set, and a project of `files` named `name`.
export async function startSession(script: unknown, project: { name: string; files: Record<string, string> }) {
  mkdirSync(screenshotDir, { recursive: true });
  const [server, service, browser] = await Promise.all([Server.start(), FakeService.start(script), launchBrowser()]);
  await server.api('PUT', '/api/settings', { disclaimer_accepted: true, language: 'en', theme: 'light', drovale_server_url: service.url });
  const projectId = (await server.api<{ id: number }>('POST', '/api/projects', { name: project.name, path: tempFolder(project.files) })).id;
  return { server, service, browser, projectId };
}

export async function stopSession(s: { server?: Server; service?: FakeService; browser?: Browser }) {
  await s.browser?.close();
  await s.server?.stop();
  s.service?.stop();
}

// Types a question into the question box and sends it with Enter.
export async function ask(page: Page, question: string) {
  await page.locator('#question').fill(question);
  await page.keyboard.press('Enter');
}

export function tempFolder(files: Record<string, string>): string {
  const dir = mkdtempSync(join(tmpdir(), 'drovale-e2e-project-'));
  for (const [name, text] of Object.entries(files)) {
    const path = join(dir, name);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text);
  }
  return dir;
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

interface AxeViolation {
  id: string;
  impact: string | null;
  nodes: { target: unknown[] }[];
}

// The accessibility faults that axe-core finds on the page as it stands, moderate or worse, one
// line each with the screen's name.
export async function audit(page: Page, screen: string): Promise<string[]> {
  // Evaluated by the test driver, not added as a script tag: the page's policy refuses inline scripts.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (ctx: unknown, opts: unknown) => Promise<{ violations: AxeViolation[] }> } }).axe;
    return (await axe.run(document, { resultTypes: ['violations'] })).violations;
  });
  return found
    .filter((v) => v.impact === 'moderate' || v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${screen}: ${v.id} (${v.impact}) at ${v.nodes.map((n) => JSON.stringify(n.target)).join(', ')}`);
}
