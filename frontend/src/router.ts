// Client routes: "/", "/projects/{id}" and "/projects/{id}/chats/{id}" (the program answers
// index.html for each of them).
import { useEffect, useState } from 'react';

export interface Route {
  projectId?: number;
  chatId?: number;
  messageId?: number; // "#m{id}": a message to bring into view
}

export function parseRoute(pathname: string, hash = ''): Route {
  const m = /^\/projects\/(\d+)(?:\/chats\/(\d+))?\/?$/.exec(pathname);
  const msg = /^#m(\d+)$/.exec(hash);
  const route: Route = {};
  if (m) {
    route.projectId = Number(m[1]);
    if (m[2]) route.chatId = Number(m[2]);
  }
  if (msg) route.messageId = Number(msg[1]);
  return route;
}

export function routePath(route: Route): string {
  let path = '/';
  if (route.projectId !== undefined) {
    path = `/projects/${route.projectId}`;
    if (route.chatId !== undefined) path += `/chats/${route.chatId}`;
  }
  if (route.messageId !== undefined) path += `#m${route.messageId}`;
  return path;
}

const listeners = new Set<() => void>();

export function navigate(route: Route, replace = false) {
  const path = routePath(route);
  if (path === location.pathname + location.hash) return;
  if (replace) history.replaceState(null, '', path);
  else history.pushState(null, '', path);
  listeners.forEach((l) => l());
}

export function useRoute(): Route {
  const [route, setRoute] = useState(() => parseRoute(location.pathname, location.hash));
  useEffect(() => {
    const update = () => setRoute(parseRoute(location.pathname, location.hash));
    listeners.add(update);
    window.addEventListener('popstate', update);
    return () => {
      listeners.delete(update);
      window.removeEventListener('popstate', update);
    };
  }, []);
  return route;
}
