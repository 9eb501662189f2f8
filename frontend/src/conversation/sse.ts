// Server-Sent Events read from a fetch body (the ask route is a POST, which EventSource cannot
// send). Frames may arrive split anywhere, several in one chunk, with LF, CRLF or CR line ends.
import { request } from '../api';

export interface Frame {
  event: string;
  data: string;
}

export interface StepEvent {
  event: 'assistant_step';
  content: string;
}
export interface DoneEvent {
  event: 'done';
  answer: string | null;
  sources: unknown;
  confidence: string;
  confidence_reasoning: string;
  forced: string;
  max_steps: unknown;
}
export interface ErrorEvent {
  event: 'error';
  code?: string;
  message: string;
  context?: Record<string, unknown>;
}
export interface AuthErrorEvent {
  event: 'auth_error';
  reason: string;
  message: string;
}
export interface StoppedEvent {
  event: 'stopped';
}
export type RunEvent = StepEvent | DoneEvent | ErrorEvent | AuthErrorEvent | StoppedEvent;
export type TerminalEvent = Exclude<RunEvent, StepEvent>;

export class FrameParser {
  private buffer = '';
  private event = '';
  private data: string[] = [];
  private sawCR = false;

  // Feeds a decoded piece of text; returns the frames it completed.
  push(text: string): Frame[] {
    const frames: Frame[] = [];
    let start = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c === '\n' && this.sawCR && i === start && this.buffer === '') {
        // the LF of a CRLF whose CR ended the previous piece
        this.sawCR = false;
        start = i + 1;
        continue;
      }
      this.sawCR = false;
      if (c === '\r' || c === '\n') {
        this.line(this.buffer + text.slice(start, i), frames);
        this.buffer = '';
        if (c === '\r') {
          if (text[i + 1] === '\n') i++;
          else if (i + 1 === text.length) this.sawCR = true;
        }
        start = i + 1;
      }
    }
    this.buffer += text.slice(start);
    return frames;
  }

  private line(line: string, frames: Frame[]) {
    if (line === '') {
      if (this.data.length > 0) frames.push({ event: this.event || 'message', data: this.data.join('\n') });
      this.event = '';
      this.data = [];
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.event = value;
    else if (field === 'data') this.data.push(value);
  }
}

// A frame as a run event; a frame that is not one becomes an error event, so the page always
// has something to show.
export function toRunEvent(frame: Frame): RunEvent {
  let payload: Record<string, unknown> = {};
  try {
    const parsed = JSON.parse(frame.data);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) payload = parsed;
  } catch {
    return { event: 'error', message: `Unreadable event: ${frame.data.slice(0, 200)}` };
  }
  switch (frame.event) {
    case 'assistant_step':
      return { event: 'assistant_step', content: String(payload.content ?? '') };
    case 'done':
      return {
        event: 'done',
        answer: (payload.answer as string | null) ?? null,
        sources: payload.sources,
        confidence: String(payload.confidence ?? 'low'),
        confidence_reasoning: String(payload.confidence_reasoning ?? ''),
        forced: String(payload.forced ?? ''),
        max_steps: payload.max_steps ?? null,
      };
    case 'auth_error':
      return { event: 'auth_error', reason: String(payload.reason ?? 'unknown'), message: String(payload.message ?? '') };
    case 'stopped':
      return { event: 'stopped' };
    case 'error':
      return {
        event: 'error',
        code: typeof payload.code === 'string' ? payload.code : undefined,
        message: String(payload.message ?? ''),
        context: payload.context && typeof payload.context === 'object' ? (payload.context as Record<string, unknown>) : undefined,
      };
    default:
      return { event: 'error', message: `Unknown event: ${frame.event}` };
  }
}

// Reads an event-stream answer to its end, handing on each event. Resolves with the terminal
// event, or null when the stream ended without one (the connection broke).
export async function readEvents(res: Response, onEvent: (e: RunEvent) => void): Promise<TerminalEvent | null> {
  if (!res.body) return null;
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const parser = new FrameParser();
  let terminal: TerminalEvent | null = null;
  const handle = (frames: Frame[]) => {
    for (const f of frames) {
      const e = toRunEvent(f);
      if (e.event !== 'assistant_step') terminal = e;
      onEvent(e);
    }
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    handle(parser.push(decoder.decode(value, { stream: true })));
  }
  handle(parser.push(decoder.decode() + '\n\n'));
  return terminal;
}

export async function ask(chatId: number, question: string, onEvent: (e: RunEvent) => void, signal?: AbortSignal) {
  const res = await request('POST', `/api/chats/${chatId}/ask`, { question }, signal);
  return readEvents(res, onEvent);
}

export async function reattach(chatId: number, skipSteps: number, onEvent: (e: RunEvent) => void, signal?: AbortSignal) {
  const res = await request('GET', `/api/chats/${chatId}/stream?skip_steps=${skipSteps}`, undefined, signal);
  return readEvents(res, onEvent);
}
