import { describe, expect, it } from 'vitest';
import { browserLanguage, translator } from './i18n';
import { chatTitle, titleFromQuestion } from './titles';

describe('chat titles', () => {
  it.each([
    ['Where does it start?', 'Where does it start?'],
    ['  two\n\nlines\there  ', 'two lines here'],
    ['How does the request router pick a handler when two routes match the same path?', 'How does the request router pick a handler when two routes…'],
    ['Как устроен жизненный цикл основной сущности проекта — от создания до удаления?', 'Как устроен жизненный цикл основной сущности проекта — от…'],
    ['x'.repeat(80), `${'x'.repeat(60)}…`],
    ['Where is the entry point of the shop service and how does it start up?', 'Where is the entry point of the shop service and how does it…'],
  ])('%j is named %j', (question, title) => {
    expect(titleFromQuestion(question)).toBe(title);
    expect(titleFromQuestion(question).length).toBeLessThanOrEqual(61);
  });

  it('shows the stored default in the interface language and keeps any other title', () => {
    const en = translator('en');
    expect(chatTitle('Новый чат', en)).toBe('New chat');
    expect(chatTitle('Новый чат', translator('ru'))).toBe('Новый чат');
    expect(chatTitle('', en)).toBe('(untitled)');
    expect(chatTitle('Новый чат 2', en)).toBe('Новый чат 2');
  });

  it.each([
    [['en-GB', 'ru'], 'en'],
    [['de-DE', 'ru-RU', 'en'], 'ru'],
    [['fr'], 'ru'],
    [[], 'ru'],
  ] as const)('browser languages %j give %j', (languages, lang) => {
    expect(browserLanguage(languages)).toBe(lang);
  });
});
