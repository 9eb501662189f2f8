// Keys that work anywhere on the page: Ctrl+K (or Cmd+K, or "/" outside a text field) opens the
// search once the first-run notice is accepted; Escape closes the drawer of narrow windows when no
// dialog is open.
import { useEffect } from 'react';

export function useShortcuts(options: { enabled: boolean; dialogOpen: boolean; openSearch: () => void; drawerOpen: boolean; closeDrawer: () => void }) {
  const { enabled, dialogOpen, openSearch, drawerOpen, closeDrawer } = options;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const typing = e.target instanceof HTMLElement && /^(INPUT|TEXTAREA|SELECT)$/.test(e.target.tagName);
      if (((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') || (e.key === '/' && !typing && !dialogOpen)) {
        if (!enabled) return;
        e.preventDefault();
        openSearch();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled, dialogOpen, openSearch]);

  // A dialog opened from the drawer (a confirmation, a source) takes its own Escape: the drawer
  // stays open behind it.
  useEffect(() => {
    if (!drawerOpen || dialogOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeDrawer();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [drawerOpen, dialogOpen, closeDrawer]);
}
