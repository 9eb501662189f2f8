import { describe as group, expect, it } from 'vitest';
import type { Chat, Message, SourceStatus } from '../api';
import { chatToMarkdown } from '../conversation/exportChat';
import { translator } from '../i18n';
import { byAnswer, describe, markOf, sourceNotes } from './sourceStatus';

const base: SourceStatus = { message_id: 7, index: 0, file_path: 'a.py', line_numbers: '2-3', status: 'unchanged', reason: null, lines: { start_line: 2, end_line: 3 }, moved_to: null, total_lines: null, recorded_at: '2026-01-01T00:00:00' };

group('source statuses', () => {
  it('marks and describes only what changed or went missing', () => {
    const cases: [Partial<SourceStatus>, string | undefined, string | undefined][] = [
      [{}, undefined, undefined],
      [{ status: 'unchecked', reason: 'not_recorded' }, undefined, undefined],
      [{ status: 'changed', reason: 'edited' }, 'changed', 'The cited lines have changed since this answer.'],
      [{ status: 'changed', reason: 'moved', moved_to: { start_line: 4, end_line: 5 } }, 'moved', 'The cited lines have moved since this answer: they now stand at lines 4–5.'],
      [{ status: 'changed', reason: 'shortened', total_lines: 1 }, 'changed', 'The file has been shortened since this answer: it now ends at line 1, before the cited lines end.'],
      [{ status: 'missing' }, 'file gone', 'The cited file no longer exists.'],
    ];
    for (const [change, mark, text] of cases) {
      const s = { ...base, ...change };
      expect([markOf(s, 'en'), describe(s, 'en')]).toEqual([mark, text]);
    }
    expect(markOf({ ...base, status: 'missing' }, 'ru')).toBe('файла нет');
  });

  it('files statuses by answer and position, and the export notes them under their source', () => {
    const statuses = [{ ...base, index: 1, status: 'missing' as const }, { ...base, message_id: 9 }];
    const grouped = byAnswer(statuses);
    expect(grouped.get(7)?.[0]).toBeUndefined();
    expect(grouped.get(7)?.[1]?.status).toBe('missing');

    const chat = { id: 1, title: 'T' } as Chat;
    const msg = (id: number, role: string, extra: Partial<Message> = {}): Message => ({ id, chat_id: 1, role, content: 'x', sources: null, confidence: null, confidence_reasoning: null, forced_done: null, created_at: '', app_version: '', ...extra });
    const sources = [{ file_path: 'a.py', line_numbers: '2-3' }, { file_path: 'b.py', line_numbers: '1' }];
    const text = chatToMarkdown(chat, 'P', [msg(6, 'user'), msg(7, 'assistant', { sources, confidence: 'high' })], translator('en'), 'en', sourceNotes(statuses, 'en'));
    expect(text).toContain('- `a.py` (lines 2-3)\n- `b.py` (lines 1)\n  - ⚠ The cited file no longer exists.\n');
  });
});
