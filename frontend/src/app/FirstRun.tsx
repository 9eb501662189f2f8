// What the page shows before the app itself: the settings could not be read, or the first-run
// notice waits to be accepted.
import { Dialog } from '../components/Dialog';
import { LANGUAGES, useI18n } from '../i18n';
import { choiceChange, EngineChoice, useEngineChoice } from './EngineChoice';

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
  return (
    <Dialog title={t('disclaimer.title')} className="disclaimer">
      <p>{t('disclaimer.body1')}</p>
      <p>{t('disclaimer.body2')}</p>
      <p>{t('disclaimer.body3')}</p>
      <EngineChoice value={engine} onChange={setEngine} />
      <div className="actions">
        <select className="language-select" aria-label={t('settings.language')} value={lang} onChange={(e) => onLanguage(e.target.value)}>
          {Object.entries(LANGUAGES).map(([code, name]) => (
            <option key={code} value={code}>
              {name}
            </option>
          ))}
        </select>
        <button type="button" className="primary" data-autofocus onClick={() => onAccept(choiceChange(engine))}>
          {t('disclaimer.accept')}
        </button>
      </div>
    </Dialog>
  );
}
