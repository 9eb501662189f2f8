// When a chat was last active, as a sidebar row says it: "just now", "5 min", "3 h", "yesterday",
// or the date (with the year when it is not this year).
import type { Language } from '../i18n';

const WORDS = {
  en: { now: 'just now', min: '{n} min', hours: '{n} h', yesterday: 'yesterday' },
  ru: { now: 'только что', min: '{n} мин', hours: '{n} ч', yesterday: 'вчера' },
} as const;

// The server's date-times are UTC without a zone ("2027-01-04T20:15:00").
export function parseStored(at: string): Date | null {
  const d = new Date(/[zZ]|[+-]\d\d:?\d\d$/.test(at) ? at : `${at.replace(' ', 'T')}Z`);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function lastActive(at: string, lang: Language, now: Date = new Date()): string {
  const when = parseStored(at);
  if (!when) return '';
  const w = WORDS[lang];
  const minutes = Math.floor((now.getTime() - when.getTime()) / 60_000);
  if (minutes < 1) return w.now;
  if (minutes < 60) return w.min.replace('{n}', String(minutes));
  const startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  if (when >= startOfToday) return w.hours.replace('{n}', String(Math.floor(minutes / 60)));
  const startOfYesterday = new Date(startOfToday.getTime());
  startOfYesterday.setDate(startOfYesterday.getDate() - 1);
  if (when >= startOfYesterday) return w.yesterday;
  const sameYear = when.getFullYear() === now.getFullYear();
  return when.toLocaleDateString(lang, sameYear ? { day: 'numeric', month: 'short' } : { day: 'numeric', month: 'short', year: 'numeric' });
}
