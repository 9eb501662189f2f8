// What the page shows before the app itself: the settings could not be read, or the first-run
// notice waits to be accepted.
import { useState } from 'react';
import { Dialog } from '../components/Dialog';
import { LANGUAGES, useI18n } from '../i18n';
import { choiceChange, choiceProblem, EngineChoice, useEngineChoice } from './EngineChoice';

export function LoadFailed({ error }: { error: string }) {
  const { t } = useI18n();
  return (
    <main className="fatal" role="alert">
      <h1>{t('app.title')}</h1>
      <p>{t('error.network')}</p>
      <p className="muted">{error}</p>
      <button type="button" onClick={() => location.reload()}>
        {t('common.retry')}
      </button>
    </main>
  );
}

export function FirstRunNotice({ onLanguage, onAccept }: { onLanguage: (language: string) => void; onAccept: (change: Record<string, string>) => void }) {
  const { lang, t } = useI18n();
  const [engine, setEngine] = useEngineChoice();
  // Shown once continuing was tried, and kept up to date as the address is mended.
  const [tried, setTried] = useState(false);
  const problem = tried ? choiceProblem(engine) : null;
  const accept = () => {
    if (choiceProblem(engine)) {
      setTried(true);
      document.getElementById('first-run-model-url')?.focus();
      return;
    }
    onAccept(choiceChange(engine));
  };
  return (
    <Dialog title={t('disclaimer.title')} className="disclaimer">
      <p>{t('disclaimer.body1')}</p>
      <p>{t('disclaimer.body2')}</p>
      <p>{t('disclaimer.body3')}</p>
      <EngineChoice value={engine} onChange={setEngine} problem={problem} />
      <div className="actions">
        <select className="language-select" aria-label={t('settings.language')} value={lang} onChange={(e) => onLanguage(e.target.value)}>
          {Object.entries(LANGUAGES).map(([code, name]) => (
            <option key={code} value={code}>
              {name}
            </option>
          ))}
        </select>
        <button type="button" className="primary" data-autofocus onClick={accept}>
          {t('disclaimer.accept')}
        </button>
      </div>
    </Dialog>
  );
}
