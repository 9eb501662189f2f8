// A chat's stored messages as turns (a question, its interim steps, its final answer), and the
// arithmetic of re-attaching to a run that is still going.
import type { Message, Source } from './api';

export interface FinalAnswer {
  answer: string;
  sources: Source[];
  confidence: string;
  confidenceReasoning: string;
  forced: string;
  maxSteps?: unknown;
}

export interface Turn {
  key: string;
  messageId?: number; // the question's message id
  question: string;
  steps: string[];
  final?: FinalAnswer;
  finalMessageId?: number;
}

// Interim steps are assistant messages without a confidence; the final answer is the one with
// a confidence. Interim rows with no text (a reply with tool calls but no words) show nothing.
export function isStep(m: Message): boolean {
  return m.role === 'assistant' && m.confidence === null;
}

export function sourcesOf(value: unknown): Source[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((s): s is Record<string, unknown> => !!s && typeof s === 'object')
    .map((s) => ({
      file_path: typeof s.file_path === 'string' ? s.file_path : undefined,
      line_numbers: s.line_numbers == null ? undefined : String(s.line_numbers),
      relevance: s.relevance == null ? undefined : String(s.relevance),
    }));
}

export function buildTurns(messages: Message[]): Turn[] {
  const turns: Turn[] = [];
  for (const m of messages) {
    if (m.role === 'user') {
      turns.push({ key: `m${m.id}`, messageId: m.id, question: m.content ?? '', steps: [] });
      continue;
    }
    if (m.role !== 'assistant') continue;
    let turn = turns[turns.length - 1];
    if (!turn) {
      turn = { key: `m${m.id}`, question: '', steps: [] };
      turns.push(turn);
    }
    if (isStep(m)) {
      if (m.content) turn.steps.push(m.content);
    } else {
      turn.final = {
        answer: m.content ?? '',
        sources: sourcesOf(m.sources),
        confidence: m.confidence ?? 'low',
        confidenceReasoning: m.confidence_reasoning ?? '',
        forced: m.forced_done ?? '',
      };
      turn.finalMessageId = m.id;
    }
  }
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
