import { describe, expect, it } from 'vitest';
import { translator } from './i18n';

describe('translator', () => {
  it.each([
    ['en', 1, '1 step'],
    ['en', 0, '0 steps'],
    ['en', 2, '2 steps'],
    ['ru', 1, 'шагов: 1'],
    ['ru', 21, 'шагов: 21'],
  ] as const)('%s counts %d as "%s"', (lang, n, text) => {
    expect(translator(lang)('run.steps', { n })).toBe(text);
  });

  it('keeps a text without forms whole and fills every variable', () => {
    expect(translator('en')('rate.star', { n: 1 })).toBe('1 of 5');
    expect(translator('en')('run.toolCalls', { n: 1 })).toBe('1 tool call');
  });
});
