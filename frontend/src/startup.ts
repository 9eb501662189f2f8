// What the first screen needs, read before it is drawn: index.html asked for it while the script
// loaded, so waiting here costs next to nothing, and the page is drawn once with its lists rather
// than blank first and filled a moment later. A chat's messages are not waited for: a long chat
// must not hold up the list.
import { api, errorText, type Chat, type Project, type Settings } from './api';
import type { Route } from './router';

export interface Startup {
  settings: Settings | null;
  settingsError: string | null;
  projects: Project[];
  chats?: { projectId: number; list: Chat[]; next: string | null };
}

export async function loadStartup(route: Route): Promise<Startup> {
  const projectId = route.projectId;
  const [settings, projects, chats] = await Promise.allSettled([api.settings(), api.projects(), projectId === undefined ? Promise.resolve(null) : api.chatsPage(projectId)]);
  return {
    settings: settings.status === 'fulfilled' ? settings.value : null,
    settingsError: settings.status === 'rejected' ? errorText(settings.reason) : null,
    // A list that could not be read shows as empty, as when it is read later.
    projects: projects.status === 'fulfilled' ? projects.value : [],
    chats: projectId === undefined ? undefined : chats.status === 'fulfilled' && chats.value ? { projectId, ...chats.value } : { projectId, list: [], next: null },
  };
}
