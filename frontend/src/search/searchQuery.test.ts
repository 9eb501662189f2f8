import { describe, expect, it } from 'vitest';
import { buildSearchQuery, excerpt, markPieces, markTerms } from './searchQuery';

describe('buildSearchQuery', () => {
  it.each([
    ['foo ba', 'foo ba'],
    ['  Привет   мир ', 'Привет мир'],
    ['settings.py', '"settings.py"'],
    ["it's", '"it\'s"'],
    ['a/b', '"a/b"'],
    ['open foo-bar', 'open "foo-bar"'],
    ['say "hi"', 'say """hi"""'],
    ['AND', '"AND"'],
    ['cats OR', 'cats "OR"'],
    ['and or', 'and or'],
    ['column:x', '"column:x"'],
    ['snake_case «цитата»', 'snake_case «цитата»'],
    ['x*', '"x*"'],
    ['(paren)', '"(paren)"'],
  ])('%j -> %j', (typed, expected) => {
    expect(buildSearchQuery(typed)).toBe(expected);
  });

  it('has nothing to search for in blanks or bare punctuation', () => {
    for (const typed of ['', '   ', '...', ', - /', '"']) expect(buildSearchQuery(typed)).toBeNull();
  });
});

describe('marking', () => {
  it('marks words that begin with a typed term, in any case and script', () => {
    const terms = markTerms('Sett ПАРС');
    const pieces = markPieces('Settings and парсер; unsettled', terms);
    expect(pieces.filter((p) => p.mark).map((p) => p.text)).toEqual(['Settings', 'парсер']);
    expect(pieces.map((p) => p.text).join('')).toBe('Settings and парсер; unsettled');
  });

  it('treats typed punctuation literally', () => {
    expect(markPieces('a (b) c.d', markTerms('c.d (b'))).toEqual([
      { text: 'a (', mark: false },
      { text: 'b', mark: true },
      { text: ') ', mark: false },
      { text: 'c', mark: true },
      { text: '.', mark: false },
      { text: 'd', mark: true },
    ]);
  });

  it('cuts long texts around the first match', () => {
    const text = `${'x '.repeat(200)}needle ${'y '.repeat(200)}`;
    const cut = excerpt(text, ['needle'], 60);
    expect(cut).toContain('needle');
    expect(cut.startsWith('…') && cut.endsWith('…')).toBe(true);
  });

  it.each([
    ['The entry point is `main` in **src/app.py**.', 'The entry point is main in src/app.py.'],
    ['## Where\n\n- see [the docs](http://x/y) and `a`', 'Where see the docs and a'],
    ['```python\ndef main():\n```', 'def main():'],
    ['2 * 3 * 4 stays', '2 * 3 * 4 stays'],
  ])('shows Markdown as plain words: %j', (text, shown) => {
    expect(excerpt(text, [])).toBe(shown);
  });
});
