// Which engine gave an answer, beside its confidence: the service, a local model, the search.
import { useI18n } from '../i18n';
import { engineLabel } from '../settings/engineForm';

export function EngineLabel({ engine }: { engine?: string }) {
  const { t } = useI18n();
  const label = engineLabel(engine, t);
  if (!label) return null;
  return (
    <span className={`badge engine engine-${engine === 'service' ? 'service' : 'local'}`} title={t('answer.engine')}>
      <span className="visually-hidden">{t('answer.engine')}: </span>
      {label}
    </span>
  );
}
