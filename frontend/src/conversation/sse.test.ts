import { describe, expect, it } from 'vitest';
import { FrameParser, readEvents, toRunEvent, type RunEvent } from './sse';

const STEP = 'event: assistant_step\ndata: {"content": "Looking at main.py"}\n\n';
const DONE = 'event: done\ndata: {"answer": "It parses.", "sources": [], "confidence": "high", "confidence_reasoning": "", "forced": "", "max_steps": null, "ts": 1.5}\n\n';

function feed(pieces: string[]) {
  const p = new FrameParser();
  return pieces.flatMap((x) => p.push(x));
}

describe('FrameParser', () => {
  it('gives the same frames however the text is split', () => {
    const text = STEP + DONE;
    const whole = feed([text]);
    expect(whole.map((f) => f.event)).toEqual(['assistant_step', 'done']);
    // every split point, and one character at a time
    for (let i = 1; i < text.length; i++) expect(feed([text.slice(0, i), text.slice(i)])).toEqual(whole);
    expect(feed([...text])).toEqual(whole);
  });

  it('reads CRLF and CR line ends, also with the CR and LF in different chunks', () => {
    const crlf = (STEP + DONE).replace(/\n/g, '\r\n');
    const expected = feed([STEP + DONE]);
    expect(feed([crlf])).toEqual(expected);
    for (let i = 1; i < crlf.length; i++) expect(feed([crlf.slice(0, i), crlf.slice(i)])).toEqual(expected);
    expect(feed([(STEP + DONE).replace(/\n/g, '\r')])).toEqual(expected);
  });

  it('joins data lines, skips comments and frames without data, keeps non-ASCII', () => {
    const frames = feed([': keep-alive\n\nevent: x\ndata: a\ndata:b\n\nevent: stopped\ndata: {}\n\nevent: lone\n\ndata: {"content": "Привет — ok"}\n\n']);
    expect(frames).toEqual([
      { event: 'x', data: 'a\nb' },
      { event: 'stopped', data: '{}' },
      { event: 'message', data: '{"content": "Привет — ok"}' },
    ]);
  });

  it('holds back an unfinished frame', () => {
    const p = new FrameParser();
    expect(p.push('event: done\ndata: {"answer": "x"')).toEqual([]);
    expect(p.push('}\n')).toEqual([]);
    expect(p.push('\n')).toHaveLength(1);
  });
});

describe('toRunEvent', () => {
  it.each([
    ['error', '{"code": "DROVALE_TIMEOUT", "message": "slow", "context": {"timeout": 60}}', { event: 'error', code: 'DROVALE_TIMEOUT', message: 'slow', context: { timeout: 60 } }],
    ['error', '{"message": "crashed"}', { event: 'error', code: undefined, message: 'crashed', context: undefined }],
    ['auth_error', '{"reason": "invalid_signature", "message": "Simulated authentication failure"}', { event: 'auth_error', reason: 'invalid_signature', message: 'Simulated authentication failure' }],
    ['stopped', '{}', { event: 'stopped' }],
  ])('reads %s frames', (event, data, expected) => {
    expect(toRunEvent({ event, data })).toEqual(expected);
  });

  it('turns unreadable or unknown frames into errors rather than dropping them', () => {
    expect(toRunEvent({ event: 'done', data: '{broken' }).event).toBe('error');
    expect(toRunEvent({ event: 'surprise', data: '{}' }).event).toBe('error');
  });

  it('keeps the forced end and its step limit', () => {
    const e = toRunEvent({ event: 'done', data: '{"answer": null, "sources": [], "confidence": "medium", "confidence_reasoning": "r", "forced": "max_steps", "max_steps": 40, "ts": 2.0}' });
    expect(e).toMatchObject({ event: 'done', answer: null, forced: 'max_steps', max_steps: 40 });
  });
});

describe('readEvents', () => {
  const body = (chunks: string[]) =>
    new Response(
      new ReadableStream({
        start(c) {
          const enc = new TextEncoder();
          for (const x of chunks) c.enqueue(enc.encode(x));
          c.close();
        },
      }),
    );

  it('hands on every event and resolves with the terminal one', async () => {
    const seen: RunEvent[] = [];
    const text = STEP + STEP + DONE;
    const terminal = await readEvents(body([text.slice(0, 7), text.slice(7, 50), text.slice(50)]), (e) => seen.push(e));
    expect(seen.map((e) => e.event)).toEqual(['assistant_step', 'assistant_step', 'done']);
    expect(terminal).toMatchObject({ event: 'done', answer: 'It parses.' });
  });

  it('decodes UTF-8 split inside a character', async () => {
    const bytes = new TextEncoder().encode('event: assistant_step\ndata: {"content": "Ищу"}\n\n');
    const seen: RunEvent[] = [];
    const stream = new ReadableStream({
      start(c) {
        c.enqueue(bytes.slice(0, 40));
        c.enqueue(bytes.slice(40));
        c.close();
      },
    });
    await readEvents(new Response(stream), (e) => seen.push(e));
    expect(seen).toEqual([{ event: 'assistant_step', content: 'Ищу' }]);
  });

  it('resolves with null when the stream ends before a terminal frame', async () => {
    expect(await readEvents(body([STEP]), () => undefined)).toBeNull();
  });
});
