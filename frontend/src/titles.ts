// Chat titles: the stored default shown in the interface's language, and the title a chat gets
// from its first question.
import type { Translate } from './i18n';

// The title stored when a chat was created without one, which every client writes the same.
export const DEFAULT_CHAT_TITLE = 'Новый чат';

// A chat's title as shown: the stored default in the interface's language, an empty title as
// "untitled", any other as the person or the program gave it.
export function chatTitle(title: string, t: Translate): string {
  if (title === DEFAULT_CHAT_TITLE) return t('chats.defaultTitle');
  return title || t('chats.untitled');
}

// A title made of a question's first words: white space folded, cut at a word boundary to fit a
// sidebar row, with an ellipsis when something was cut.
export function titleFromQuestion(question: string, max = 60): string {
  const text = question.replace(/\s+/g, ' ').trim();
  if (text.length <= max) return text;
  const space = text.lastIndexOf(' ', max); // a word that ends right at the limit is kept
  return `${text.slice(0, space > max / 2 ? space : max).replace(/[\s,.;:!?—–-]+$/, '')}…`;
}
