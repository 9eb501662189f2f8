// The program's own API, and nothing else: every request of the page goes through here.
import type { components } from './api-schema';
import { normaliseLanguage, translator } from './i18n';

// The settings as the server declares them (api-schema.ts is generated from its description): a
// key declared there is known here, with its type, without an edit. Secrets are answered only as
// `<key>_set`, whether one is stored.
export type Settings = components['schemas']['Settings'];

// A change of the settings: any subset of the declared keys, secrets included (written, never
// read back). A member left out or null is not written.
export type SettingsChange = Partial<components['schemas']['SettingsUpdate']>;

// The model endpoint as the Settings form holds it; what is left out is the stored value.
export interface LocalModelProbe {
  local_model_url?: string;
  local_model_name?: string;
  local_model_api_key?: string;
}

export interface Project {
  id: number;
  name: string;
  path: string;
  created_at: string;
  app_version: string;
  is_demo: boolean;
}

export interface Chat {
  id: number;
  project_id: number;
  title: string;
  created_at: string;
  updated_at: string;
  app_version: string;
  session_id: string | null;
  rating: number | null;
  rating_comment: string | null;
  rating_contact: string | null;
  rated_at: string | null;
  // The first question of a chat that bears the default title (missing from older servers).
  first_question?: string | null;
}

export interface Source {
  file_path?: string;
  line_numbers?: string;
  relevance?: string;
  // The cited lines themselves, which a demonstration ships (from line_numbers' first line on).
  cited_lines?: string[];
  // A source of another shape than a file with lines, as readable text; it opens nothing.
  text?: string;
}

export interface Message {
  id: number;
  chat_id: number;
  role: string;
  content: string | null;
  sources: unknown;
  confidence: string | null;
  confidence_reasoning: string | null;
  forced_done: string | null;
  created_at: string;
  app_version: string;
  tool_calls?: unknown;
  // Which engine gave an answer ("service", "local_search", "local_model:NAME"); null elsewhere
  // and on answers stored before it was recorded.
  engine?: string | null;
  // How a question without an answer ended; missing from servers that do not record it.
  outcome?: { event: 'stopped' | 'error' | 'auth_error'; code: string | null; message: string | null } | null;
}

export interface ActiveInvestigation {
  chat_id: number;
  chat_title: string;
  project_id: number;
  project_name: string;
  step_count: number;
}

export interface SearchResults {
  query: string;
  messages: { id: number; chat_id: number; role: string; content: string | null; created_at: string; chat_title: string; project_id: number; project_name: string }[];
  chats: { id: number; project_id: number; title: string; updated_at: string; project_name: string }[];
  projects: { id: number; name: string; path: string; created_at: string }[];
}

export interface UpdateStatus {
  current_version: string;
  latest_version: string;
  update_available: boolean;
  checked_at: number;
  ok: boolean;
  download_url: string;
}

export interface FileWindow {
  path: string;
  start_line: number;
  end_line: number;
  total_lines: number | null;
  lines: string[];
}

export interface LineSpan {
  start_line: number;
  end_line: number;
}

// What became of one item of an answer's `sources` since the answer was stored.
export interface SourceStatus {
  message_id: number;
  index: number;
  file_path: string | null;
  line_numbers: string | null;
  status: 'unchanged' | 'changed' | 'missing' | 'unchecked';
  reason: string | null;
  lines: LineSpan | null;
  moved_to: LineSpan | null;
  total_lines: number | null;
  recorded_at: string | null;
}

// A refusal of the API: the HTTP status and the `detail` of its body, whatever its shape
// (an error object with code and message, a validation list, or plain text).
export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly detail: unknown,
  ) {
    super(describeDetail(status, detail));
  }

  get code(): string | undefined {
    const d = this.detail as { code?: unknown } | null;
    return d && typeof d === 'object' && typeof d.code === 'string' ? d.code : undefined;
  }
}

function describeDetail(status: number, detail: unknown): string {
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail)) return detail.map((d) => (d && typeof d === 'object' && 'msg' in d ? String(d.msg) : String(d))).join('; ');
  if (detail && typeof detail === 'object' && 'message' in detail) return String((detail as { message: unknown }).message);
  return `HTTP ${status}`;
}

// No answer at all: the request never reached the program (it was stopped, or is starting
// again). Its message is the interface's, and says what to check.
export class Unreachable extends Error {
  constructor() {
    super(translator(normaliseLanguage(currentLanguage))('error.network'));
  }
}

let currentLanguage = 'ru';
// Localised API errors follow the interface language.
// What a failure says to the person: an Error's message (an ApiError's is already localised), or
// the thrown value as text.
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function setApiLanguage(lang: string) {
  currentLanguage = lang;
}

// Answers index.html asked for before this script ran, by path. Each is used by the first GET of
// its path at start-up; what start-up did not take is dropped, so no later request reads old data.
const early: Record<string, Promise<Response>> = (typeof window !== 'undefined' && (window as { __drovaleEarly?: Record<string, Promise<Response>> }).__drovaleEarly) || {};

export function dropEarlyAnswers() {
  for (const path of Object.keys(early)) delete early[path];
}

export async function request(method: string, path: string, body?: unknown, signal?: AbortSignal): Promise<Response> {
  const headers: Record<string, string> = { 'Accept-Language': currentLanguage };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const asked = method === 'GET' && !signal ? early[path] : undefined;
  if (asked) delete early[path];
  let res: Response;
  try {
    res = await (asked ?? fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body), signal }));
  } catch (e) {
    // A request given up on purpose stays what it was; any other failure to fetch is the program not answering.
    if (signal?.aborted || (e instanceof DOMException && e.name === 'AbortError')) throw e;
    throw new Unreachable();
  }
  if (!res.ok) {
    const text = await res.text();
    let detail: unknown = text;
    try {
      const parsed = JSON.parse(text);
      detail = parsed && typeof parsed === 'object' && 'detail' in parsed ? parsed.detail : parsed;
    } catch {
      // plain-text answers (such as a 500) keep their text
    }
    throw new ApiError(res.status, detail || res.statusText);
  }
  return res;
}

async function json<T>(method: string, path: string, body?: unknown): Promise<T> {
  const res = await request(method, path, body);
  if (res.status === 204) return undefined as T;
  return (await res.json()) as T;
}

// Chats asked for at a time: the first screen waits for one page only.
export const CHATS_PAGE = 100;

export const api = {
  settings: () => json<Settings>('GET', '/api/settings'),
  updateSettings: (change: SettingsChange) => json<Settings>('PUT', '/api/settings', change),
  localModels: (probe: LocalModelProbe) => json<{ models: string[] }>('POST', '/api/settings/local-model/models', probe),
  testLocalModel: (probe: LocalModelProbe) => json<{ ok: boolean; message: string }>('POST', '/api/settings/local-model/test', probe),
  registerKey: (email: string, contact: string) => json<unknown>('POST', '/api/register-key', { email, contact }),
  updateStatus: () => json<UpdateStatus>('GET', '/api/update-status'),
  checkUpdate: () => json<UpdateStatus>('POST', '/api/check-update'),

  projects: () => json<Project[]>('GET', '/api/projects'),
  createProject: (name: string, path: string) => json<Project>('POST', '/api/projects', { name, path }),
  deleteProject: (id: number) => json<void>('DELETE', `/api/projects/${id}`),
  pickFolder: () => json<{ path: string | null }>('GET', '/api/projects/pick-folder'),
  suggestedQuestions: (id: number) => json<string[]>('GET', `/api/projects/${id}/suggested-questions`),
  file: (projectId: number, path: string, start: number, end: number) =>
    json<FileWindow>('GET', `/api/projects/${projectId}/file?${new URLSearchParams({ path, start: String(start), end: String(end) })}`),

  chats: (projectId: number) => json<Chat[]>('GET', `/api/projects/${projectId}/chats`),
  // One page of a project's chats, newest first, and the cursor of the next page (null at the end).
  chatsPage: async (projectId: number, cursor?: string | null, limit = CHATS_PAGE): Promise<{ list: Chat[]; next: string | null }> => {
    const query = new URLSearchParams({ limit: String(limit) });
    if (cursor) query.set('cursor', cursor);
    const res = await request('GET', `/api/projects/${projectId}/chats?${query}`);
    return { list: (await res.json()) as Chat[], next: res.headers.get('X-Next-Cursor') };
  },
  createChat: (projectId: number, title: string | null = null) => json<Chat>('POST', `/api/projects/${projectId}/chats`, { title }),
  chat: (id: number) => json<Chat>('GET', `/api/chats/${id}`),
  renameChat: (id: number, title: string) => json<Chat>('PATCH', `/api/chats/${id}`, { title }),
  deleteChat: (id: number) => json<void>('DELETE', `/api/chats/${id}`),
  messages: (id: number) => json<Message[]>('GET', `/api/chats/${id}/messages`),
  stop: (id: number) => json<{ status: string }>('POST', `/api/chats/${id}/stop`),
  busy: (id: number) => json<{ busy: boolean }>('GET', `/api/chats/${id}/busy`),
  unrated: () => json<Chat | null>('GET', '/api/chats/unrated'),
  activeInvestigation: () => json<{ active: ActiveInvestigation | null }>('GET', '/api/chats/active-investigation'),
  sourcesStatus: (id: number) => json<{ chat_id: number; sources: SourceStatus[] }>('GET', `/api/chats/${id}/sources-status`),
  rate: (id: number, rating: number, comment: string, contact: string) =>
    json<Chat>('POST', `/api/chats/${id}/rate`, { rating, comment, contact }),

  search: (q: string, signal?: AbortSignal) =>
    request('GET', `/api/search?${new URLSearchParams({ q })}`, undefined, signal).then((r) => r.json() as Promise<SearchResults>),
};
