// A modal on the native <dialog>: focus is kept inside, Escape closes, the page behind is inert.
// Focus goes back to what opened it through the page's modal state (app/useModal.ts).
import { useEffect, useRef, type ReactNode } from 'react';
import { useI18n } from '../i18n';

interface Props {
  title: string;
  onClose?: () => void; // absent: the dialog cannot be dismissed (the first-run notice)
  children: ReactNode;
  className?: string;
  labelledBy?: string;
}

export function Dialog({ title, onClose, children, className }: Props) {
  const ref = useRef<HTMLDialogElement>(null);
  const { t } = useI18n();
  useEffect(() => {
    const d = ref.current;
    if (d && !d.open) {
      d.showModal();
      // showModal focuses the first control; a dialog may name a better one. Either way a dialog
      // taller than the window opens at its beginning, to be read from the top.
      d.querySelector<HTMLElement>('[data-autofocus]')?.focus({ preventScroll: true });
      d.scrollTop = 0;
    }
    return () => {
      d?.close();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      className={`dialog ${className ?? ''}`}
      aria-label={title}
      onCancel={(e) => {
        e.preventDefault();
        onClose?.();
      }}
      onClick={(e) => {
        if (e.target === ref.current) onClose?.();
      }}
    >
      <div className="dialog-body">
        <header className="dialog-header">
          <h2>{title}</h2>
          {onClose && (
            <button type="button" className="icon-button" onClick={onClose} aria-label={t('common.close')} title={t('common.close')}>
              ✕
            </button>
          )}
        </header>
        {children}
      </div>
    </dialog>
  );
}

export function ConfirmDialog({ title, text, confirm, onConfirm, onClose }: { title: string; text: string; confirm: string; onConfirm: () => void; onClose: () => void }) {
  const { t } = useI18n();
  return (
    <Dialog title={title} onClose={onClose} className="confirm">
      <p>{text}</p>
      <div className="actions">
        <button type="button" onClick={onClose} data-autofocus>
          {t('common.cancel')}
        </button>
        <button type="button" className="danger" onClick={onConfirm}>
          {confirm}
        </button>
      </div>
    </Dialog>
  );
}
