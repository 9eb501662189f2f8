// The sidebar's own state: the drawer that holds it in narrow windows (choosing a project or a
// chat closes it) and whether its form that adds a project is open.
import { useCallback, useEffect, useState } from 'react';
import type { Route } from '../router';

export function useSidebar(route: Route) {
  const [open, setOpen] = useState(false);
  const [adding, setAdding] = useState(false);
  useEffect(() => setOpen(false), [route.chatId, route.projectId]);
  const close = useCallback(() => setOpen(false), []);
  return { open, setOpen, close, adding, setAdding };
}
