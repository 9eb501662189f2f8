// The chats list in pages: how a page read anew or a further page joins the chats already shown.
import type { Chat } from '../api';

// The first page read anew (a run just ended, so its chat may have moved to the top): the pages
// loaded beyond it are kept, and no chat is shown twice. Null: the page replaces the list.
export function withFirstPage(old: Chat[] | null, first: Chat[]): Chat[] | null {
  if (!old || old.length <= first.length) return null;
  const seen = new Set(first.map((c) => c.id));
  return [...first, ...old.filter((c) => !seen.has(c.id))];
}

// A further page: chats already shown (one moved while the page was on its way) are not repeated.
export function withNextPage(old: Chat[] | null, page: Chat[]): Chat[] {
  const seen = new Set((old ?? []).map((c) => c.id));
  return [...(old ?? []), ...page.filter((c) => !seen.has(c.id))];
}
