// The chats of the project in the address, as the sidebar lists them. The first page comes with
// the start-up data or is read when the project changes; later pages follow as the list scrolls
// (`limit` and `cursor`, the server naming the next page's cursor in X-Next-Cursor). The chosen
// chat may lie beyond the loaded pages (opened from search or by its address).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, type Chat } from '../api';
import { withFirstPage, withNextPage } from '../chats/paging';
import { dropDraft } from '../conversation/drafts';
import { demoChats, type DemoForms } from '../demoTexts';
import type { Route } from '../router';
import type { Startup } from '../startup';
import { DEFAULT_CHAT_TITLE, titleFromQuestion } from '../titles';
import { useLatest } from './useLatest';

// The page size that reaches a chosen chat lying beyond the loaded pages.
const SEEK_PAGE = 1000;

export function useChats(route: Route, startup: Startup['chats'], demoForms: DemoForms | null) {
  const routeRef = useLatest(route);
  // The start-up list is used while the page still shows its project; any later choice reads anew.
  const startupChats = useRef(startup);
  const fromStartup = startup && startup.projectId === route.projectId ? startup : undefined;
  const [chats, setChats] = useState<Chat[] | null>(fromStartup ? fromStartup.list : null);
  // Where the next page starts (null: all loaded), and a chat shown that the loaded pages do not
  // hold yet.
  const [moreChats, setMoreChats] = useState<string | null>(fromStartup ? fromStartup.next : null);
  const [extraChat, setExtraChat] = useState<Chat | null>(null);
  const loadingMore = useRef(false);
  const chatsRef = useLatest(chats);

  // The first page of the list, read anew (`fresh`: the project was just chosen).
  const reload = useCallback(
    async (projectId: number, fresh = false) => {
      const page = await api.chatsPage(projectId);
      if (routeRef.current.projectId !== projectId) return;
      const merged = fresh ? null : withFirstPage(chatsRef.current, page.list);
      if (merged) {
        setChats(merged);
        return;
      }
      setChats(page.list);
      setMoreChats(page.next);
    },
    [routeRef, chatsRef],
  );

  // `seek`: larger pages, to reach a chosen chat that lies beyond the loaded ones.
  const loadMore = useCallback(
    (seek = false) => {
      const projectId = routeRef.current.projectId;
      if (projectId === undefined || moreChats === null || loadingMore.current) return;
      loadingMore.current = true;
      api
        .chatsPage(projectId, moreChats, seek ? SEEK_PAGE : undefined)
        .then((page) => {
          if (routeRef.current.projectId !== projectId) return;
          setChats((old) => withNextPage(old, page.list));
          setMoreChats(page.next);
        })
        .catch(() => undefined)
        .finally(() => {
          loadingMore.current = false;
        });
    },
    [routeRef, moreChats],
  );

  useEffect(() => {
    const given = startupChats.current;
    startupChats.current = undefined;
    if (given && given.projectId === route.projectId) return;
    setChats(null);
    setMoreChats(null);
    if (route.projectId !== undefined) reload(route.projectId, true).catch(() => setChats([]));
  }, [route.projectId, reload]);

  // A chat beyond the loaded pages is read by itself, so it opens at once, and the list is
  // loaded on up to it, so it shows there too.
  useEffect(() => {
    const { chatId, projectId } = route;
    if (chatId === undefined || chats === null || chats.some((c) => c.id === chatId)) return;
    loadMore(true);
    if (extraChat?.id === chatId) return;
    let live = true;
    api.chat(chatId).then(
      (c) => live && c.project_id === projectId && setExtraChat(c),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [route, chats, extraChat, loadMore]);

  const list = useMemo(() => chats && demoChats(chats, demoForms), [chats, demoForms]);
  const chosen =
    list?.find((c) => c.id === route.chatId) ??
    (extraChat && extraChat.id === route.chatId && extraChat.project_id === route.projectId ? extraChat : undefined);

  const replace = useCallback((chat: Chat) => setChats((old) => (old ?? []).map((x) => (x.id === chat.id ? chat : x))), []);

  const create = useCallback(async (projectId: number) => {
    const created = await api.createChat(projectId);
    setChats((old) => [created, ...(old ?? [])]);
    return created;
  }, []);

  const rename = useCallback(async (chat: Chat, title: string) => replace(await api.renameChat(chat.id, title)), [replace]);

  const remove = useCallback(async (chat: Chat) => {
    await api.deleteChat(chat.id);
    dropDraft(chat.id);
    setChats((old) => (old ?? []).filter((x) => x.id !== chat.id));
  }, []);

  // A chat still bearing the default title is named after its first question; a title the
  // person gave is never touched (not even one given while the name was on its way).
  const nameAfter = useCallback((chat: Chat, firstQuestion: string) => {
    if (chat.title !== DEFAULT_CHAT_TITLE) return;
    const title = titleFromQuestion(firstQuestion);
    if (!title) return;
    api.renameChat(chat.id, title).then(
      (renamed) => setChats((old) => (old ?? []).map((x) => (x.id === renamed.id && x.title === DEFAULT_CHAT_TITLE ? renamed : x))),
      () => undefined,
    );
  }, []);

  return { list, chosen, more: moreChats !== null ? loadMore : undefined, reload, create, rename, remove, replace, nameAfter };
}
