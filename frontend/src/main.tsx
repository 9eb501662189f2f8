import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { parseRoute } from './router';
import { loadStartup } from './startup';
import './styles.css';

const root = createRoot(document.getElementById('root')!);
void loadStartup(parseRoute(location.pathname, location.hash)).then((startup) =>
  root.render(
    <StrictMode>
      <App startup={startup} />
    </StrictMode>,
  ),
);
