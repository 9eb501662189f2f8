// The bar across the top: the drawer's button (narrow windows), the name that leads home, search,
// the update badge, the light/dark switch and the settings.
import type { UpdateStatus } from '../api';
import { useI18n } from '../i18n';
import { navigate } from '../router';
import { resolveTheme, type ThemeChoice } from '../theme';

interface Props {
  drawerOpen: boolean;
  onDrawer: () => void;
  onSearch: () => void;
  update: UpdateStatus | null;
  onAbout: () => void;
  theme: ThemeChoice;
  onTheme: (theme: 'light' | 'dark') => void;
  onSettings: () => void;
}

export function TopBar({ drawerOpen, onDrawer, onSearch, update, onAbout, theme, onTheme, onSettings }: Props) {
  const { t } = useI18n();
  const resolved = resolveTheme(theme, window.matchMedia('(prefers-color-scheme: dark)').matches);
  return (
    <header className="topbar">
      <button type="button" className="icon-button menu-button" onClick={onDrawer} aria-expanded={drawerOpen} aria-controls="sidebar" aria-label={t('nav.menu')}>
        ☰
      </button>
      <a
        className="brand"
        href="/"
        onClick={(e) => {
          e.preventDefault();
          navigate({});
        }}
      >
        <span className="logo" aria-hidden="true" />
        {t('app.title')}
      </a>
      <button type="button" className="search-button" onClick={onSearch} aria-keyshortcuts="Control+K">
        <span aria-hidden="true">⌕</span> {t('nav.search')} <kbd>Ctrl K</kbd>
      </button>
      <span className="spacer" />
      {update?.update_available && (
        <button type="button" className="update-badge" onClick={onAbout}>
          {t('update.available', { v: update.latest_version })}
        </button>
      )}
      <button type="button" className="icon-button" onClick={() => onTheme(resolved === 'dark' ? 'light' : 'dark')} aria-label={t('theme.toggle')} title={t('theme.toggle')}>
        {resolved === 'dark' ? '☀' : '☾'}
      </button>
      <button type="button" className="icon-button" onClick={onSettings} aria-label={t('nav.settings')} title={t('nav.settings')}>
        ⚙
      </button>
    </header>
  );
}
