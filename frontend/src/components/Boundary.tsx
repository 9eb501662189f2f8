// A part of the page that fails to load or draw (a chunk missing after the program was updated,
// a lost connection) is replaced by its fallback, instead of the whole page going blank.
import { Component, type ReactNode } from 'react';
import { useI18n } from '../i18n';
import { Dialog } from './Dialog';

export class Boundary extends Component<{ children: ReactNode; fallback: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

// The fallback of a dialog: what happened and a way out.
export function PartFailed({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  return (
    <Dialog title={t('error.partTitle')} onClose={onClose}>
      <p>{t('error.partBody')}</p>
      <div className="actions">
        <button type="button" onClick={onClose}>
          {t('common.close')}
        </button>
        <button type="button" className="primary" onClick={() => location.reload()} data-autofocus>
          {t('error.reload')}
        </button>
      </div>
    </Dialog>
  );
}
