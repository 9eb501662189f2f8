// What each known failure of an investigation means and what to do about it, in the interface's
// language. The frames' own `message` texts are fixed English (and stay so on the wire); the page
// shows these in their place, with the original message beneath. A hint may name the settings
// ("{settings}"), which the page draws as a link that opens them at `section`.
import type { Language } from '../i18n';

export type SettingsSection = 'service' | 'engine' | 'registration' | 'about';

export interface FailureText {
  title: string; // what happened
  hint: string; // what to do next; "{settings}" stands for the link to the settings
  section?: SettingsSection; // where that link opens the settings
}

type Entry = Record<Language, { title: string; hint: string }> & { section?: SettingsSection };

const CODES: Record<string, Entry> = {
  DROVALE_UNREACHABLE: {
    en: { title: 'The service could not be reached', hint: 'Check the network and the service address in {settings}, then ask again.' },
    ru: { title: 'Сервис недоступен', hint: 'Проверьте сеть и адрес сервиса в разделе {settings}, затем задайте вопрос снова.' },
    section: 'service',
  },
  DROVALE_TIMEOUT: {
    en: { title: 'The service did not answer in time', hint: 'The service took too long to answer. Try again in a moment.' },
    ru: { title: 'Сервис не ответил вовремя', hint: 'Сервис слишком долго не отвечал. Попробуйте ещё раз чуть позже.' },
  },
  VLLM_ERROR: {
    en: { title: 'The service failed while answering', hint: 'The failure is on the service’s side. Try again later; if it keeps failing, the service’s operators can tell more.' },
    ru: { title: 'Сбой на стороне сервиса', hint: 'Ошибка произошла в самом сервисе. Попробуйте позже; если она повторяется, подробности знают те, кто обслуживает сервис.' },
  },
  DROVALE_PROTOCOL_ERROR: {
    en: { title: 'The service’s answer was not understood', hint: 'The service may speak a newer version: check for a newer client in {settings}.' },
    ru: { title: 'Ответ сервиса не понят', hint: 'Возможно, сервис говорит на более новой версии: проверьте, нет ли новой версии клиента, в разделе {settings}.' },
    section: 'about',
  },
  MODEL_STEPS_EXCEEDED: {
    en: { title: 'The investigation reached its step limit', hint: 'Ask a narrower question, or name the files or functions to look at.' },
    ru: { title: 'Исследование упёрлось в лимит шагов', hint: 'Задайте вопрос уже или назовите файлы и функции, которые нужно посмотреть.' },
  },
  // A model of the person's own, on this computer: mended where its address, name and key are set.
  LOCAL_MODEL_UNREACHABLE: {
    en: { title: 'Your model could not be reached', hint: 'Check that the model’s server is running and its address in {settings}, then ask again. Without an address, a search without a model answers.' },
    ru: { title: 'Ваша модель недоступна', hint: 'Проверьте, что сервер модели запущен, и его адрес в разделе {settings}, затем задайте вопрос снова. Без адреса отвечает поиск без модели.' },
    section: 'engine',
  },
  LOCAL_MODEL_TIMEOUT: {
    en: { title: 'Your model did not answer in time', hint: 'The model took too long over one step. Try again, or choose a smaller model in {settings}.' },
    ru: { title: 'Модель не ответила вовремя', hint: 'Модель слишком долго думала над одним шагом. Попробуйте ещё раз или выберите модель поменьше в разделе {settings}.' },
    section: 'engine',
  },
  LOCAL_MODEL_HTTP_ERROR: {
    en: { title: 'Your model refused the request', hint: 'The model server’s own words are below. Check the model’s name and the API key in {settings}.' },
    ru: { title: 'Модель отклонила запрос', hint: 'Ниже — слова самого сервера модели. Проверьте имя модели и API-ключ в разделе {settings}.' },
    section: 'engine',
  },
  LOCAL_MODEL_BAD_REPLY: {
    en: { title: 'Your model’s answer was not understood', hint: 'The address must be the OpenAI-compatible base of the server (often ending in /v1), and the model must support tool calls. Check both in {settings}.' },
    ru: { title: 'Ответ модели не понят', hint: 'Адрес должен вести к OpenAI-совместимой основе сервера (часто оканчивается на /v1), а модель — поддерживать вызовы инструментов. Проверьте и то и другое в разделе {settings}.' },
    section: 'engine',
  },
  AUTH_ERROR: {
    en: { title: 'The service refused this client', hint: 'Register the client in {settings} to obtain credentials, then ask again.' },
    ru: { title: 'Сервис отклонил этот клиент', hint: 'Зарегистрируйте клиент в разделе {settings}, чтобы получить ключи, и задайте вопрос снова.' },
    section: 'registration',
  },
};

// The stored key cannot sign: the protocol error's message begins with the kind of failure.
const KEY: Entry = {
  en: { title: 'The stored key cannot sign requests', hint: 'Register the client again in {settings} to get a new key, then ask again.' },
  ru: { title: 'Сохранённым ключом нельзя подписать запрос', hint: 'Зарегистрируйте клиент заново в разделе {settings}, чтобы получить новый ключ, и задайте вопрос снова.' },
  section: 'registration',
};
const KEY_FAILURES = /^(KeyNotDecodable|KeyWrongLength|SigningFailed)\b/;

// A failure the program did not foresee (the frame carries a message only).
const CRASH: Entry = {
  en: { title: 'The investigation stopped because of an internal error', hint: 'Try again; the log file has the details.' },
  ru: { title: 'Исследование остановилось из-за внутренней ошибки', hint: 'Попробуйте ещё раз; подробности в файле журнала.' },
};

// A code this client does not know: the service's own.
const OTHER: Entry = {
  en: { title: 'The investigation failed', hint: 'Try again. If it keeps failing, check the service address in {settings} and the log file.' },
  ru: { title: 'Исследование не удалось', hint: 'Попробуйте ещё раз. Если ошибка повторяется, проверьте адрес сервиса в разделе {settings} и файл журнала.' },
  section: 'service',
};

// Why the service refused the credentials, by the auth frame's `reason`.
const REASONS: Record<string, Record<Language, string>> = {
  invalid_signature: { en: 'The service did not accept the request’s signature.', ru: 'Сервис не принял подпись запроса.' },
  unknown_client: { en: 'The service does not know this client.', ru: 'Сервис не знает этот клиент.' },
  expired: { en: 'The credentials have expired.', ru: 'Срок действия ключей истёк.' },
  unknown: { en: 'The service did not say why.', ru: 'Сервис не сообщил причину.' },
};

const SETTINGS_WORD: Record<Language, string> = { en: 'Settings', ru: 'Настройки' };

function text(entry: Entry, lang: Language): FailureText {
  return { ...entry[lang], section: entry.section };
}

// An `error` frame (or its stored outcome): its code, and its message for what the code leaves open.
export function errorFailure(code: string | null | undefined, message: string | null | undefined, lang: Language): FailureText {
  if (!code) return text(CRASH, lang);
  if (code === 'DROVALE_PROTOCOL_ERROR' && message && KEY_FAILURES.test(message)) return text(KEY, lang);
  return text(CODES[code] ?? OTHER, lang);
}

// An `auth_error` frame: the refusal with its reason in words, when the reason is a known one.
export function authFailure(reason: string | null | undefined, lang: Language): FailureText & { reason?: string } {
  return { ...text(CODES.AUTH_ERROR, lang), reason: reason ? REASONS[reason]?.[lang] : undefined };
}

// A hint cut where the settings link goes: the text before, the link's word, the text after.
export function hintPieces(hint: string, lang: Language): { before: string; link?: string; after: string } {
  const at = hint.indexOf('{settings}');
  if (at < 0) return { before: hint, after: '' };
  return { before: hint.slice(0, at), link: SETTINGS_WORD[lang], after: hint.slice(at + '{settings}'.length) };
}

// The hint as plain text (the export), the link's word in place.
export function hintText(hint: string, lang: Language): string {
  const p = hintPieces(hint, lang);
  return p.before + (p.link ?? '') + p.after;
}

// Every code with texts of its own, for the tests.
export const KNOWN_CODES = Object.keys(CODES);
