import { describe, expect, it } from 'vitest';
import { authFailure, errorFailure, hintPieces, hintText, KNOWN_CODES } from './failureTexts';

describe('failure texts', () => {
  it('give every known code, the key errors, an unknown code and a crash a title and hint in both languages, with a section wherever the hint links to the settings', () => {
    const failures = [...KNOWN_CODES.map((c) => [c, 'x'] as const), ['DROVALE_PROTOCOL_ERROR', 'KeyWrongLength: 9'], ['NEW_CODE', 'x'], [null, 'boom']] as const;
    for (const [code, message] of failures)
      for (const lang of ['en', 'ru'] as const) {
        const f = errorFailure(code, message, lang);
        expect(f.title, `${code} ${lang}`).not.toBe('');
        expect(f.hint.includes('{settings}'), `${code} ${lang}`).toBe(f.section !== undefined);
        expect(errorFailure(code, message, lang === 'en' ? 'ru' : 'en').section).toBe(f.section);
      }
  });

  it('tell the key errors apart from other protocol errors by the message', () => {
    for (const message of ['KeyNotDecodable: private key is not valid base64', 'KeyWrongLength: private key must be 32 bytes, got 9', 'SigningFailed: x'])
      expect(errorFailure('DROVALE_PROTOCOL_ERROR', message, 'en')).toMatchObject({ title: 'The stored key cannot sign requests', section: 'registration' });
    expect(errorFailure('DROVALE_PROTOCOL_ERROR', 'BodyNotJson: syntax error', 'en').section).toBe('about');
    expect(errorFailure('VLLM_ERROR', 'KeyWrongLength: 9', 'en').title).toBe('The service failed while answering');
  });

  it('send the failures of a model of one\'s own to where it is set, never to the service', () => {
    for (const code of ['LOCAL_MODEL_UNREACHABLE', 'LOCAL_MODEL_TIMEOUT', 'LOCAL_MODEL_HTTP_ERROR', 'LOCAL_MODEL_BAD_REPLY'])
      for (const lang of ['en', 'ru'] as const) {
        const f = errorFailure(code, 'x', lang);
        expect(f.section, `${code} ${lang}`).toBe('engine');
        expect(`${f.title} ${f.hint}`, `${code} ${lang}`).not.toMatch(/service|сервис/i);
      }
  });

  it('put the reasons of a refusal into words, and none for a reason it does not know', () => {
    expect(authFailure('invalid_signature', 'ru').reason).toBe('Сервис не принял подпись запроса.');
    expect(authFailure('something_else', 'en').reason).toBeUndefined();
    expect(authFailure(null, 'en').section).toBe('registration');
  });

  it('cut a hint where the settings link goes', () => {
    expect(hintPieces('Check {settings}, then ask.', 'ru')).toEqual({ before: 'Check ', link: 'Настройки', after: ', then ask.' });
    expect(hintPieces('No link.', 'en')).toEqual({ before: 'No link.', after: '' });
    expect(hintText('Open {settings}.', 'en')).toBe('Open Settings.');
  });
});
