// The one dialog open at a time, and the focus handed back to what opened it once it closes: the
// dialog leaves the page before it is closed, so the browser cannot do that by itself.
import { useCallback, useEffect, useRef, useState } from 'react';

export function useModal<M>() {
  const [modal, setModal] = useState<M | null>(null);
  const opener = useRef<HTMLElement | null>(null);

  const open = useCallback((next: M) => {
    const active = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    // A dialog opened from another one hands focus back to the first one's opener.
    if (!active?.closest('dialog')) opener.current = active;
    setModal(next);
  }, []);
  const close = useCallback(() => setModal(null), []);

  // Runs after the closed dialog's own clean-up, when the page behind is no longer inert.
  useEffect(() => {
    if (modal !== null) return;
    const back = opener.current;
    opener.current = null;
    if (back?.isConnected && !back.closest('dialog')) back.focus();
  }, [modal]);

  return { modal, open, close };
}
