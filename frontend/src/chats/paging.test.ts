import { describe, expect, it } from 'vitest';
import type { Chat } from '../api';
import { withFirstPage, withNextPage } from './paging';

const chats = (...ids: number[]) => ids.map((id) => ({ id, title: `c${id}` }) as Chat);
const ids = (list: Chat[] | null) => list?.map((c) => c.id) ?? null;

describe('chats list pages', () => {
  it.each([
    ['nothing loaded yet: the page replaces', null, [3, 2], null],
    ['no more than one page loaded: the page replaces', [2, 1], [3, 2], null],
    ['pages beyond are kept, the chat moved to the top once', [3, 2, 1, 0], [1, 3], [1, 3, 2, 0]],
  ])('first page read anew: %s', (_, old, first, expected) => {
    expect(ids(withFirstPage(old && chats(...old), chats(...first)))).toEqual(expected);
  });

  it('a further page repeats no chat already shown', () => {
    expect(ids(withNextPage(chats(5, 4, 3), chats(3, 2, 1)))).toEqual([5, 4, 3, 2, 1]);
    expect(ids(withNextPage(null, chats(2, 1)))).toEqual([2, 1]);
  });
});
