// Checks of the settings forms, before anything is sent. Each answers a message key of the
// interface texts, or null when the value is fine.
import type { SettingsChange } from '../api';

export const LOG_LEVELS = ['DEBUG', 'INFO', 'WARNING', 'ERROR', 'CRITICAL'] as const;

export function checkServiceUrl(value: string): string | null {
  const text = value.trim();
  if (text === '') return 'validation.urlRequired';
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return 'validation.urlInvalid';
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return 'validation.urlScheme';
  if (!url.hostname) return 'validation.urlInvalid';
  return null;
}

// A whole number of at least 1 (the settings route refuses anything else); digits only, so
// "1e3", "2.5" and " 7 " with inner blanks are refused rather than read loosely.
export function checkPositiveInteger(value: string): string | null {
  const text = value.trim();
  if (!/^\d+$/.test(text)) return 'validation.wholeNumber';
  const n = Number(text);
  if (n < 1) return 'validation.atLeastOne';
  if (!Number.isSafeInteger(n)) return 'validation.tooLarge';
  return null;
}

export function checkEmail(value: string): string | null {
  const text = value.trim();
  if (text === '') return 'validation.emailRequired';
  // One "@" with something on each side and a dot in the domain: enough to catch slips.
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text)) return 'validation.emailInvalid';
  return null;
}

// A form's fields as typed, named after the settings they change: a key renamed or removed on the
// server stops the type check of the form that edits it.
export type SettingsForm<K extends keyof SettingsChange> = Record<K, string>;

export type LoggingForm = SettingsForm<'log_level' | 'log_max_bytes' | 'log_backup_count'>;

export function checkLogging(form: LoggingForm): Partial<Record<keyof LoggingForm, string>> {
  const errors: Partial<Record<keyof LoggingForm, string>> = {};
  if (!(LOG_LEVELS as readonly string[]).includes(form.log_level.trim().toUpperCase())) errors.log_level = 'validation.logLevel';
  const size = checkPositiveInteger(form.log_max_bytes);
  if (size) errors.log_max_bytes = size;
  const count = checkPositiveInteger(form.log_backup_count);
  if (count) errors.log_backup_count = count;
  return errors;
}

// The private key as shown: never in full, only enough to tell two keys apart.
export function maskKey(key: string): string {
  if (!key) return '';
  if (key.length <= 8) return '•'.repeat(8);
  return `${key.slice(0, 4)}${'•'.repeat(8)}${key.slice(-2)}`;
}

// The credentials in a registration answer. The service's answer is its own; these are the
// names it is known to use.
export function credentialsFrom(answer: unknown): { client_id: string; client_private_key: string } | null {
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  const id = a.client_id;
  const key = a.client_private_key ?? a.private_key;
  if (typeof id !== 'string' || typeof key !== 'string' || !id || !key) return null;
  return { client_id: id, client_private_key: key };
}
