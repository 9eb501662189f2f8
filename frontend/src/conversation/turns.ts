// A chat's stored messages as turns (a question, its interim steps, its final answer), and the
// arithmetic of re-attaching to a run that is still going.
import type { Message, Source } from '../api';

export interface FinalAnswer {
  answer: string;
  sources: Source[];
  confidence: string;
  confidenceReasoning: string;
  forced: string;
  maxSteps?: unknown;
  engine?: string; // which engine gave it, where stored
}

// How a question without an answer ended. `unknown`: the history holds no record of it (a
// run of an older version, or one that ended without a last frame).
export type Unanswered =
  | { kind: 'stopped' }
  | { kind: 'failed'; code?: string; message?: string }
  | { kind: 'refused'; reason?: string; message?: string }
  | { kind: 'unknown' };

export interface Step {
  text: string;
  tools: string[]; // names of the tools the step asked for, where stored
}

export interface Turn {
  key: string;
  messageId?: number; // the question's message id
  question: string;
  steps: Step[];
  final?: FinalAnswer;
  finalMessageId?: number;
  unanswered?: Unanswered; // set on every turn without a final answer
}

export function unansweredOf(outcome: Message['outcome']): Unanswered {
  if (!outcome) return { kind: 'unknown' };
  const message = outcome.message ?? undefined;
  if (outcome.event === 'stopped') return { kind: 'stopped' };
  if (outcome.event === 'auth_error') return { kind: 'refused', reason: outcome.code ?? undefined, message };
  return { kind: 'failed', code: outcome.code ?? undefined, message };
}

// The tool names of a stored `tool_calls` value: a list of calls, each naming its tool directly
// or in a `function` member. Anything else names no tool.
export function toolNames(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const names: string[] = [];
  for (const call of value) {
    if (!call || typeof call !== 'object') continue;
    const c = call as Record<string, unknown>;
    const fn = c.function && typeof c.function === 'object' ? (c.function as Record<string, unknown>).name : undefined;
    const name = typeof c.name === 'string' ? c.name : typeof fn === 'string' ? fn : undefined;
    if (name) names.push(name);
  }
  return names;
}

// Interim steps are assistant messages without a confidence; the final answer is the one with
// a confidence. Interim rows with no text (a reply with tool calls but no words) show nothing.
export function isStep(m: Message): boolean {
  return m.role === 'assistant' && m.confidence === null;
}

// A value of an answer as text a person can read: texts as they are, anything else as JSON.
function readable(value: unknown): string {
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// The sources of an answer. A source naming a file opens the code view; anything else the answer
// gave (a text, a number, an object without a file) is kept as readable text.
export function sourcesOf(value: unknown): Source[] {
  if (value === null || value === undefined || value === '') return [];
  const list = Array.isArray(value) ? value : [value];
  return list
    .filter((s) => s !== null && s !== undefined && s !== '')
    .map((s): Source => {
      if (typeof s !== 'object' || Array.isArray(s)) return { text: readable(s) };
      const o = s as Record<string, unknown>;
      const lines = o.line_numbers == null || o.line_numbers === '' ? undefined : readable(o.line_numbers);
      const relevance = o.relevance == null || o.relevance === '' ? undefined : readable(o.relevance);
      if (typeof o.file_path === 'string' && o.file_path.trim() !== '') {
        // A demonstration keeps the cited lines themselves (its project holds no files).
        const cited = Array.isArray(o.cited_lines) && o.cited_lines.every((l) => typeof l === 'string') ? (o.cited_lines as string[]) : undefined;
        return { file_path: o.file_path, line_numbers: lines, relevance, ...(cited ? { cited_lines: cited } : {}) };
      }
      const rest = Object.entries(o).filter(([k, v]) => k !== 'relevance' && v != null && v !== '');
      return { text: rest.map(([k, v]) => `${k}: ${readable(v)}`).join(', ') || readable(o), relevance };
    });
}

// A source's relevance cut into plain text and the `code` spans between backticks (which engines
// and models write), odd pieces being code. An unpaired backtick stays text.
export function codeSpans(text: string): string[] {
  return text.split(/`([^`\n]+)`/);
}

export function buildTurns(messages: Message[]): Turn[] {
  const turns: Turn[] = [];
  const outcomes = new Map<Turn, Message['outcome']>();
  for (const m of messages) {
    if (m.role === 'user') {
      const turn: Turn = { key: `m${m.id}`, messageId: m.id, question: m.content ?? '', steps: [] };
      outcomes.set(turn, m.outcome);
      turns.push(turn);
      continue;
    }
    if (m.role !== 'assistant') continue;
    let turn = turns[turns.length - 1];
    if (!turn) {
      turn = { key: `m${m.id}`, question: '', steps: [] };
      turns.push(turn);
    }
    if (isStep(m)) {
      const tools = toolNames(m.tool_calls);
      if (m.content || tools.length > 0) turn.steps.push({ text: m.content ?? '', tools });
    } else {
      turn.final = {
        answer: m.content ?? '',
        sources: sourcesOf(m.sources),
        confidence: m.confidence ?? 'low',
        confidenceReasoning: m.confidence_reasoning ?? '',
        forced: m.forced_done ?? '',
        ...(m.engine ? { engine: m.engine } : {}),
      };
      turn.finalMessageId = m.id;
    }
  }
  for (const turn of turns) if (!turn.final) turn.unanswered = unansweredOf(outcomes.get(turn));
  return turns;
}

// How many interim steps of the running question the page already shows from the stored
// messages: the `skip_steps` of the re-attach. A step's event is always sent before its row is
// stored, so the rows never count a step that the stream would not replay; a step whose row is
// not stored yet is simply replayed by the stream and shown once.
export function stepsShown(messages: Message[]): number {
  let lastUser = -1;
  messages.forEach((m, i) => {
    if (m.role === 'user') lastUser = i;
  });
  if (lastUser < 0) return 0;
  return messages.slice(lastUser + 1).filter((m) => isStep(m) && !!m.content).length;
}

// The first line range named by a source's `line_numbers` ("12", "10-25", "L10-L25, 40"), or
// nothing when it names none.
export function lineRange(lineNumbers: string | undefined): { from: number; to: number } | undefined {
  if (!lineNumbers) return undefined;
  const m = /(\d+)(?:\s*[-–—:]\s*L?(\d+))?/.exec(lineNumbers);
  if (!m) return undefined;
  const from = Math.max(1, Number(m[1]));
  const to = m[2] ? Math.max(from, Number(m[2])) : from;
  return { from, to };
}

// The window asked of the file route around a cited range: a few lines of context on each
// side, never more than the route answers.
export function contextWindow(range: { from: number; to: number }, context = 12, maxLines = 400) {
  const start = Math.max(1, range.from - context);
  const end = Math.min(range.to + context, start + maxLines - 1);
  return { start, end };
}
