// The stored messages of the chat in the address: read when it is chosen and again when its run
// ends; a chat that no longer exists leaves the address for its project.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { api, ApiError, type Message } from '../api';
import { demoMessages, type DemoForms } from '../demoTexts';
import { navigate, type Route } from '../router';
import { useLatest } from './useLatest';

export function useMessages(route: Route, demoForms: DemoForms | null) {
  const routeRef = useLatest(route);
  const [messages, setMessages] = useState<{ chatId: number; list: Message[] } | null>(null);

  const reload = useCallback(
    async (chatId: number) => {
      const list = await api.messages(chatId);
      if (routeRef.current.chatId === chatId) setMessages({ chatId, list });
    },
    [routeRef],
  );

  useEffect(() => {
    if (route.chatId === undefined) return;
    setMessages((m) => (m && m.chatId === route.chatId ? m : null));
    reload(route.chatId).catch((e) => {
      if (e instanceof ApiError && e.status === 404) navigate({ projectId: route.projectId }, true);
    });
  }, [route.chatId, route.projectId, reload]);

  const shown = useMemo(() => messages && demoMessages(messages.list, demoForms), [messages, demoForms]);
  // The stored messages of a chat (empty until read) and the same as drawn (null until read).
  const stored = (chatId: number) => (messages?.chatId === chatId ? messages.list : []);
  const drawn = (chatId: number) => (messages?.chatId === chatId ? shown : null);
  return { stored, drawn, reload };
}
