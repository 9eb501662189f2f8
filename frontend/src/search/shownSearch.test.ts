import { describe, expect, it } from 'vitest';
import type { SearchResults } from '../api';
import { translator } from '../i18n';
import { matchesTyped, shownResults, type DemoIndex } from './shownSearch';

describe('matchesTyped', () => {
  it.each([
    ['How does flat_buffer grow?', 'grow', true],
    ['How does flat_buffer grow?', 'gro', true],
    ['How does flat_buffer grow?', 'GROW flat', true],
    ['How does flat_buffer grow?', 'flat_buffer', true],
    ['How does flat_buffer grow?', 'flat_buf', true],
    ['How does flat_buffer grow?', 'buffer_flat', false],
    ['How does flat_buffer grow?', 'gro does', false], // only the last word is a prefix
    ['How does flat_buffer grow?', 'grow shrink', false],
    ['New chat', 'New chat', true],
    ['New chat', 'new ch', true],
    ['New chat', 'Новый', false],
    ['Новый чат', 'новый', true],
    ['Café crème', 'cafe', true],
    ['settings.py is read', 'settings.py', true],
    ['anything', '   ', false],
  ] as const)('%j with %j: %s', (text, typed, expected) => {
    expect(matchesTyped(text, typed)).toBe(expected);
  });
});

describe('shownResults', () => {
  const demo: DemoIndex = {
    projects: [{ id: 9, name: 'boostorg/beast', path: '/demo/boostorg/beast', created_at: '', app_version: '', is_demo: true }],
    chats: [{ id: 90, project_id: 9, title: 'How does flat_buffer grow?', updated_at: 'u', project_name: 'boostorg/beast' }],
    messages: [{ id: 900, chat_id: 90, role: 'assistant', content: 'prepare(n) tries three paths', created_at: 'c', chat_title: 'How does flat_buffer grow?', project_id: 9, project_name: 'boostorg/beast' }],
  };
  const chat = (id: number, project_id: number, title: string) => ({ id, project_id, title, updated_at: 'u', project_name: 'p' });
  const msg = (id: number, project_id: number, content: string) => ({ id, chat_id: id, role: 'user', content, created_at: 'c', chat_title: 't', project_id, project_name: 'p' });
  const t = translator('en');

  it('drops what the route found in the stored Russian forms and finds the English ones', async () => {
    const route: SearchResults = { query: 'prepare', messages: [msg(1, 9, 'Что делает prepare'), msg(2, 1, 'prepare here')], chats: [chat(91, 9, 'prepare?')], projects: [] };
    const shown = await shownResults(route, 'prepare', demo, t, async () => ({ ...route, chats: [] }));
    expect(shown.messages.map((m) => m.id)).toEqual([2, 900]);
    expect(shown.chats).toEqual([]);
  });

  it('finds default-titled chats by the shown title only', async () => {
    const empty: SearchResults = { query: '', messages: [], chats: [], projects: [] };
    const defaults: SearchResults = { ...empty, chats: [chat(5, 1, 'Новый чат'), chat(6, 1, 'Новый чат 2'), chat(7, 9, 'Новый чат')] };
    let asked = 0;
    const ask = async () => (asked++, defaults);
    expect((await shownResults(empty, 'New ch', demo, t, ask)).chats.map((c) => c.id)).toEqual([5]);
    expect(asked).toBe(1);
    expect((await shownResults({ ...empty, chats: [chat(5, 1, 'Новый чат'), chat(6, 1, 'Новый чат 2')] }, 'Новый', demo, t, ask)).chats.map((c) => c.id)).toEqual([6]);
    expect(asked).toBe(1);
  });
});
