import { describe, expect, it } from 'vitest';
import type { Message } from '../api';
import { buildTurns, codeSpans, contextWindow, lineRange, sourcesOf, stepsShown } from './turns';
import { attachState } from './useRun';

let nextId = 1;
function msg(role: string, content: string | null, extra: Partial<Message> = {}): Message {
  return {
    id: nextId++, chat_id: 1, role, content, sources: null, confidence: null, confidence_reasoning: null,
    forced_done: null, created_at: '2026-12-15T10:00:00', app_version: '0.10.1', ...extra,
  };
}

describe('re-attach arithmetic', () => {
  it('counts the shown steps of the running question only, without empty interim rows', () => {
    const messages = [
      msg('user', 'first'),
      msg('assistant', 'old step'),
      msg('assistant', 'answer', { confidence: 'high', sources: [] }),
      msg('user', 'second'),
      msg('assistant', 'looking'),
      msg('assistant', null), // a reply with tool calls and no words: no event was sent for it
      msg('assistant', ''),
      msg('assistant', 'reading'),
    ];
    expect(stepsShown(messages)).toBe(2);
    const state = attachState(1, messages)!;
    expect(state.question).toBe('second');
    expect(state.baseSteps).toEqual(['looking', 'reading']);
    // the stored turns before the running question stay; the running one is drawn live
    expect(buildTurns(messages).filter((t) => (t.messageId ?? 0) <= state.sinceId).map((t) => t.question)).toEqual(['first']);
  });

  it('replays nothing twice and loses nothing: shown + replayed = emitted', () => {
    // The server emits a step's event before it stores its row, so the rows may lag the events.
    const emitted = ['a', 'b', 'c', 'd'];
    for (let stored = 0; stored <= emitted.length; stored++) {
      const messages = [msg('user', 'q'), ...emitted.slice(0, stored).map((s) => msg('assistant', s))];
      const skip = stepsShown(messages);
      const replayed = emitted.slice(skip); // what the stream sends after skipping `skip` steps
      expect([...attachState(1, messages)!.baseSteps, ...replayed]).toEqual(emitted);
    }
  });

  it('has nothing to attach to without a question, and starts the clock at the question', () => {
    expect(stepsShown([])).toBe(0);
    expect(attachState(1, [])).toBeNull();
    expect(attachState(1, [msg('user', 'q', { created_at: '2026-12-15T10:00:00' })])!.startedAt).toBe(Date.UTC(2026, 11, 15, 10, 0, 0));
  });
});

describe('buildTurns', () => {
  it('groups questions, steps and answers; reads sources defensively', () => {
    const turns = buildTurns([
      msg('user', 'q'),
      msg('assistant', 'step'),
      msg('assistant', 'done', { confidence: 'medium', confidence_reasoning: 'why', forced_done: 'max_steps', sources: [{ file_path: 'a.py', line_numbers: 3, relevance: 'entry' }, 'junk'] }),
      msg('tool', 'never shown'),
      msg('user', 'q2'),
    ]);
    expect(turns).toHaveLength(2);
    expect(turns[0].steps).toEqual([{ text: 'step', tools: [] }]);
    expect(turns[0].final).toMatchObject({ answer: 'done', confidence: 'medium', forced: 'max_steps', sources: [{ file_path: 'a.py', line_numbers: '3', relevance: 'entry' }, { text: 'junk' }] });
    expect(turns[0].unanswered).toBeUndefined();
    expect(turns[1].final).toBeUndefined();
    expect(turns[1].unanswered).toEqual({ kind: 'unknown' });
  });

  it.each([
    [{ event: 'stopped', code: null, message: null }, { kind: 'stopped' }],
    [{ event: 'error', code: 'DROVALE_TIMEOUT', message: 'late' }, { kind: 'failed', code: 'DROVALE_TIMEOUT', message: 'late' }],
    [{ event: 'error', code: null, message: 'crashed' }, { kind: 'failed', code: undefined, message: 'crashed' }],
    [{ event: 'auth_error', code: 'invalid_signature', message: 'no' }, { kind: 'refused', reason: 'invalid_signature', message: 'no' }],
    [null, { kind: 'unknown' }],
  ] as const)('keeps the recorded end of an unanswered question: %j', (outcome, expected) => {
    const [turn] = buildTurns([msg('user', 'q', { outcome }), msg('assistant', 'step')]);
    expect(turn.unanswered).toEqual(expected);
  });

  it('names the tools of a stored step, also a step without words', () => {
    const turns = buildTurns([
      msg('user', 'q'),
      msg('assistant', 'reading', { tool_calls: [{ name: 'Read' }, { function: { name: 'Tree' } }, 'junk'] }),
      msg('assistant', null, { tool_calls: [{ name: 'SearchContent' }] }),
      msg('assistant', null, { tool_calls: 'not a list' }),
    ]);
    expect(turns[0].steps).toEqual([
      { text: 'reading', tools: ['Read', 'Tree'] },
      { text: '', tools: ['SearchContent'] },
    ]);
  });
});

describe('sources of any shape', () => {
  it.each([
    [[{ file_path: 'a.py', line_numbers: [3, 4] }], [{ file_path: 'a.py', line_numbers: '[3,4]', relevance: undefined }]],
    [[{ file_path: '  ', line_numbers: '3' }], [{ text: 'file_path:   , line_numbers: 3', relevance: undefined }]],
    [[{ path: 'b.py', lines: '1-2', relevance: 'why' }], [{ text: 'path: b.py, lines: 1-2', relevance: 'why' }]],
    [['src/c.py:10', 42, null, ''], [{ text: 'src/c.py:10' }, { text: '42' }]],
    ['one text', [{ text: 'one text' }]],
    [{ file_path: 'd.py' }, [{ file_path: 'd.py', line_numbers: undefined, relevance: undefined }]],
    [null, []],
  ])('%j', (value, expected) => {
    expect(sourcesOf(value)).toEqual(expected);
  });
});

describe('cited lines', () => {
  it.each([
    ['42', { from: 42, to: 42 }],
    ['10-25', { from: 10, to: 25 }],
    ['L10-L25', { from: 10, to: 25 }],
    ['10 – 12, 30', { from: 10, to: 12 }],
    ['25-10', { from: 25, to: 25 }],
    ['0', { from: 1, to: 1 }],
    ['n/a', undefined],
    [undefined, undefined],
  ])('%s', (text, expected) => {
    expect(lineRange(text)).toEqual(expected);
  });

  it('asks for context around the range within the route limit', () => {
    expect(contextWindow({ from: 3, to: 5 })).toEqual({ start: 1, end: 17 });
    expect(contextWindow({ from: 100, to: 2000 })).toEqual({ start: 88, end: 487 });
  });
});

describe('code in a relevance', () => {
  it.each([
    ['defines `ToolLimits`; contains: tool, Read', ['defines ', 'ToolLimits', '; contains: tool, Read']],
    ['`a` and `b`', ['', 'a', ' and ', 'b', '']],
    ['no code at all', ['no code at all']],
    ['one ` alone', ['one ` alone']],
    ['empty `` pair', ['empty `` pair']],
  ])('%s', (text, pieces) => {
    expect(codeSpans(text)).toEqual(pieces);
  });
});
