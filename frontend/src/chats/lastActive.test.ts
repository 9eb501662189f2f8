import { describe, expect, it } from 'vitest';
import { lastActive, parseStored } from './lastActive';

describe('lastActive', () => {
  // Local noon, so that "today" and "yesterday" do not depend on the machine's zone.
  const now = new Date(2027, 0, 4, 12, 0, 0);
  const ago = (ms: number) => new Date(now.getTime() - ms).toISOString().slice(0, 19);
  it.each([
    [ago(20_000), 'en', 'just now'],
    [ago(5 * 60_000), 'en', '5 min'],
    [ago(5 * 60_000), 'ru', '5 мин'],
    [ago(3 * 3_600_000), 'en', '3 h'],
    [ago(20 * 3_600_000), 'en', 'yesterday'],
    [ago(20 * 3_600_000), 'ru', 'вчера'],
    [ago(-60_000), 'en', 'just now'], // a clock a little ahead
    ['not a date', 'en', ''],
  ] as const)('%s in %s reads %j', (at, lang, expected) => {
    expect(lastActive(at, lang, now)).toBe(expected);
  });

  it('names older days by their date, with the year only for another year', () => {
    expect(lastActive(ago(10 * 86_400_000), 'en', now)).toMatch(/Dec/);
    expect(lastActive(ago(10 * 86_400_000), 'en', now)).toMatch(/2026/);
    expect(lastActive(new Date(2027, 0, 1, 12).toISOString().slice(0, 19), 'en', new Date(2027, 2, 1, 12))).not.toMatch(/2027/);
  });

  it('reads the stored form with a blank and the ISO form alike, as UTC', () => {
    expect(parseStored('2027-01-04 10:00:00')!.toISOString()).toBe('2027-01-04T10:00:00.000Z');
    expect(parseStored('2027-01-04T10:00:00')!.toISOString()).toBe('2027-01-04T10:00:00.000Z');
  });
});
