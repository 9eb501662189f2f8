// What a person types into the search box, turned into a text the search route accepts. The
// route hands its text to the full-text query syntax and appends "*", which makes the last word
// a prefix. Plain words (letters, digits, "_" and any non-ASCII character) pass as they are;
// a word holding ASCII punctuation, a double quote or an operator name is quoted as a phrase,
// so `settings.py`, `it's` and `a/b` find what they say and the last word stays a prefix.
const PLAIN = /^[\p{L}\p{N}_\u0080-\u{10FFFF}]+$/u;
const ASCII_PUNCT = /[!-/:-@[-^`{-~]/;
const OPERATORS = new Set(['AND', 'OR', 'NOT', 'NEAR']);
const WORDLIKE = /[\p{L}\p{N}]/u;

export function buildSearchQuery(typed: string): string | null {
  const words = typed.split(/\s+/u).filter((w) => w !== '' && WORDLIKE.test(w));
  if (words.length === 0) return null;
  return words
    .map((w) => (PLAIN.test(w) && !ASCII_PUNCT.test(w) && !OPERATORS.has(w) ? w : `"${w.replace(/"/g, '""')}"`))
    .join(' ');
}

// The words to mark in a result: the letter-and-digit runs of what was typed, each also as a
// prefix (the last word is searched as one, and the index splits words at punctuation).
export function markTerms(typed: string): string[] {
  const terms = typed.toLowerCase().match(/[\p{L}\p{N}_]+/gu) ?? [];
  return [...new Set(terms)].sort((a, b) => b.length - a.length);
}

export interface Piece {
  text: string;
  mark: boolean;
}

// Splits `text` into marked and plain pieces: a word is marked where it begins with a term.
export function markPieces(text: string, terms: string[]): Piece[] {
  if (terms.length === 0 || !text) return [{ text, mark: false }];
  const escaped = terms.map((t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  const re = new RegExp(`(?<![\\p{L}\\p{N}_])(?:${escaped.join('|')})[\\p{L}\\p{N}_]*`, 'giu');
  const out: Piece[] = [];
  let last = 0;
  for (const m of text.matchAll(re)) {
    if (m.index > last) out.push({ text: text.slice(last, m.index), mark: false });
    out.push({ text: m[0], mark: true });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last), mark: false });
  return out;
}

// A message's Markdown as the words a person reads: code marks, emphasis, heading marks and link
// targets left out.
export function plainText(markdown: string): string {
  return markdown
    .replace(/```[^\n]*\n?/g, ' ')
    .replace(/`+/g, '')
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/(\*\*|__)(?=\S)([\s\S]*?\S)\1/g, '$2')
    .replace(/^\s{0,3}(#{1,6}|>|[-*+]|\d+[.)])\s+/gm, '');
}

// A short excerpt of a long text around its first marked word, as plain words.
export function excerpt(text: string, terms: string[], width = 160): string {
  const flat = plainText(text).replace(/\s+/g, ' ').trim();
  if (flat.length <= width) return flat;
  const pieces = markPieces(flat, terms);
  let at = 0;
  for (const p of pieces) {
    if (p.mark) break;
    at += p.text.length;
  }
  if (at >= flat.length) at = 0;
  let start = Math.max(0, at - Math.floor(width / 3));
  // Begins with a whole word where one begins near the cut.
  const space = start > 0 ? flat.indexOf(' ', start) : -1;
  if (space >= 0 && space < at && space - start < 20) start = space + 1;
  const end = Math.min(flat.length, start + width);
  return (start > 0 ? '…' : '') + flat.slice(start, end) + (end < flat.length ? '…' : '');
}
