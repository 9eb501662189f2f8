import { describe, expect, it } from 'vitest';
import { checkEmail, checkLogging, checkPositiveInteger, checkServiceUrl, credentialsFrom, maskKey } from './settingsForm';

describe('settings validation', () => {
  it.each([
    ['https://svc.example/public/investigations', null],
    ['http://127.0.0.1:8080/x', null],
    ['', 'validation.urlRequired'],
    ['svc.example/path', 'validation.urlInvalid'],
    ['ftp://svc.example', 'validation.urlScheme'],
    ['javascript:alert(1)', 'validation.urlScheme'],
  ])('service address %j', (value, expected) => {
    expect(checkServiceUrl(value)).toBe(expected);
  });

  it.each([
    ['1', null],
    [' 10485760 ', null],
    ['0', 'validation.atLeastOne'],
    ['-5', 'validation.wholeNumber'],
    ['2.5', 'validation.wholeNumber'],
    ['1e3', 'validation.wholeNumber'],
    ['', 'validation.wholeNumber'],
    ['99999999999999999999', 'validation.tooLarge'],
  ])('positive integer %j', (value, expected) => {
    expect(checkPositiveInteger(value)).toBe(expected);
  });

  it('checks the logging form as a whole', () => {
    expect(checkLogging({ log_level: 'debug', log_max_bytes: '1024', log_backup_count: '3' })).toEqual({});
    expect(checkLogging({ log_level: 'VERBOSE', log_max_bytes: '0', log_backup_count: 'x' })).toEqual({
      log_level: 'validation.logLevel',
      log_max_bytes: 'validation.atLeastOne',
      log_backup_count: 'validation.wholeNumber',
    });
  });

  it.each([
    ['me@example.org', null],
    ['', 'validation.emailRequired'],
    ['me@localhost', 'validation.emailInvalid'],
    ['me example.org', 'validation.emailInvalid'],
  ])('e-mail %j', (value, expected) => {
    expect(checkEmail(value)).toBe(expected);
  });
});

describe('credentials', () => {
  it('never shows the key in full', () => {
    const key = 'q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=';
    const shown = maskKey(key);
    expect(shown).not.toContain(key.slice(4, -2));
    expect(shown.startsWith('q83v')).toBe(true);
    expect(maskKey('short')).toBe('••••••••');
    expect(maskKey('')).toBe('');
  });

  it('takes the credentials from a registration answer under either key name', () => {
    expect(credentialsFrom({ client_id: 'c-1', private_key: 'k' })).toEqual({ client_id: 'c-1', client_private_key: 'k' });
    expect(credentialsFrom({ client_id: 'c-1', client_private_key: 'k2' })).toEqual({ client_id: 'c-1', client_private_key: 'k2' });
    expect(credentialsFrom({ client_id: 'c-1' })).toBeNull();
    expect(credentialsFrom('ok')).toBeNull();
  });
});
