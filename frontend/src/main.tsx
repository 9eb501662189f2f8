import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { parseRoute } from './router';
import { loadStartup } from './startup';
import { preloadMarkdown } from './components/MarkdownText';
import './styles.css';

const root = createRoot(document.getElementById('root')!);
const route = parseRoute(location.pathname, location.hash);
// A chat's answers are drawn formatted from the first paint: its renderer is loaded beside the
// first data (which the chat's own messages follow anyway).
void Promise.all([loadStartup(route), route.chatId !== undefined ? preloadMarkdown() : undefined]).then(([startup]) =>
  root.render(
    <StrictMode>
      <App startup={startup} />
    </StrictMode>,
  ),
);
