// Search finds what the page shows. The history is indexed as stored: the demonstrations in
// Russian and a chat without a title of its own as "Новый чат". The English interface shows other
// texts in their place, so there the route's answer is mended here, nothing stored is changed:
// - demonstration hits found by their Russian text are dropped, and their English forms are
//   searched here instead (a handful of chats, read once per search dialog);
// - a chat with the default title is found by the title shown ("New chat"), not by the stored one.
import { api, type Message, type Project, type SearchResults } from '../api';
import { demoChats, demoMessages, loadDemoEnglish } from '../demoTexts';
import type { Translate } from '../i18n';
import { DEFAULT_CHAT_TITLE } from '../titles';

// A text's words as the full-text index sees them: runs of letters and digits, without letter
// case and without the diacritics of Latin script.
export function tokens(text: string): string[] {
  return (text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []);
}

// Whether `text` holds every typed word, as the route matches them: a word with punctuation is
// a phrase of its tokens, and the last token typed is a prefix.
export function matchesTyped(text: string, typed: string): boolean {
  const words = typed.split(/\s+/u).map(tokens).filter((w) => w.length > 0);
  if (words.length === 0) return false;
  const have = tokens(text);
  return words.every((phrase, wi) => {
    const prefixLast = wi === words.length - 1;
    for (let at = 0; at + phrase.length <= have.length; at++) {
      const hit = phrase.every((tok, k) => (prefixLast && k === phrase.length - 1 ? have[at + k].startsWith(tok) : have[at + k] === tok));
      if (hit) return true;
    }
    return false;
  });
}

export interface DemoIndex {
  projects: Project[];
  chats: SearchResults['chats'];
  messages: SearchResults['messages'];
}

// The demonstrations as the English interface shows them: their chats and their questions,
// steps and answers.
export async function loadDemoIndex(): Promise<DemoIndex> {
  const [projects, forms] = await Promise.all([api.projects(), loadDemoEnglish()]);
  const demos = projects.filter((p) => p.is_demo);
  const index: DemoIndex = { projects: demos, chats: [], messages: [] };
  for (const p of demos) {
    const chats = demoChats(await api.chats(p.id), forms);
    const lists = await Promise.all(chats.map((c) => api.messages(c.id)));
    chats.forEach((c, i) => {
      index.chats.push({ id: c.id, project_id: p.id, title: c.title, updated_at: c.updated_at, project_name: p.name });
      for (const m of demoMessages(lists[i], forms) as Message[])
        if ((m.role === 'user' || m.role === 'assistant') && m.content)
          index.messages.push({ id: m.id, chat_id: c.id, role: m.role, content: m.content, created_at: m.created_at, chat_title: c.title, project_id: p.id, project_name: p.name });
    });
  }
  return index;
}

// The route's answer for `typed`, made to match what the English interface shows. `defaults`:
// the chats the route finds by the stored default title, asked for only when the shown one
// matches.
export async function shownResults(results: SearchResults, typed: string, demo: DemoIndex, t: Translate, defaults: () => Promise<SearchResults>): Promise<SearchResults> {
  const demoIds = new Set(demo.projects.map((p) => p.id));
  const shownDefault = matchesTyped(t('chats.defaultTitle'), typed);
  const keepChat = (c: SearchResults['chats'][number]) => !demoIds.has(c.project_id) && (c.title !== DEFAULT_CHAT_TITLE || shownDefault);
  const chats = results.chats.filter(keepChat);
  if (shownDefault) {
    const more = (await defaults()).chats.filter((c) => c.title === DEFAULT_CHAT_TITLE && keepChat(c) && !chats.some((x) => x.id === c.id));
    chats.push(...more);
  }
  chats.push(...demo.chats.filter((c) => matchesTyped(c.title, typed)));
  const messages = results.messages.filter((m) => !demoIds.has(m.project_id));
  messages.push(...demo.messages.filter((m) => matchesTyped(m.content ?? '', typed)));
  return { ...results, chats: chats.slice(0, 20), messages: messages.slice(0, 50) };
}
