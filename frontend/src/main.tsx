import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { parseRoute } from './router';
import { loadStartup } from './startup';
import { preloadMarkdown } from './components/MarkdownText';
import { loadDemoEnglish } from './demoTexts';
import './styles.css';

const root = createRoot(document.getElementById('root')!);
const route = parseRoute(location.pathname, location.hash);
// A chat's answers are drawn formatted from the first paint: its renderer is loaded beside the
// first data (which the chat's own messages follow anyway).
// A demonstration in English is drawn in English from the first paint as well.
const startup = loadStartup(route).then(async (s) => {
  const demo = s.projects.find((p) => p.id === route.projectId)?.is_demo;
  if (demo && s.settings?.language === 'en' && s.settings.disclaimer_accepted) await loadDemoEnglish();
  return s;
});
void Promise.all([startup, route.chatId !== undefined ? preloadMarkdown() : undefined]).then(([startup]) =>
  root.render(
    <StrictMode>
      <App startup={startup} />
    </StrictMode>,
  ),
);
