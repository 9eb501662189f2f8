// The running investigation as the page follows it: when it ends, the chat's stored outcome and
// the list are read back before the live view is dropped; after a reload the page re-attaches to
// the one still running, and shows its chat when the address named none.
import { useCallback, useEffect } from 'react';
import { useRun } from '../conversation/useRun';
import { navigate, type Route } from '../router';
import { useLatest } from './useLatest';

export function useInvestigation(accepted: boolean, route: Route, reloadMessages: (chatId: number) => Promise<void>, reloadChats: (projectId: number) => Promise<void>) {
  const routeRef = useLatest(route);
  const onFinished = useCallback(
    async (chatId: number) => {
      if (routeRef.current.chatId === chatId) await reloadMessages(chatId).catch(() => undefined);
      const pid = routeRef.current.projectId;
      if (pid !== undefined) await reloadChats(pid).catch(() => undefined);
    },
    [routeRef, reloadMessages, reloadChats],
  );
  const investigation = useRun(onFinished);
  const { resume } = investigation;

  useEffect(() => {
    if (!accepted) return;
    resume()
      .then((running) => {
        if (running && routeRef.current.chatId === undefined) navigate({ projectId: running.project_id, chatId: running.chat_id }, true);
      })
      .catch(() => undefined);
  }, [accepted, resume, routeRef]);

  return investigation;
}
