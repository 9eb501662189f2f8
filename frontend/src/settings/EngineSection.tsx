// Where investigations run: the service, or this computer with a model of the person's own (an
// OpenAI-compatible endpoint: its address, model, key and step limit, with the model list and a
// one-line test) or with none (the search).
import { useState, type FormEvent } from 'react';
import { api, errorText, type Settings, type SettingsChange } from '../api';
import { useI18n } from '../i18n';
import { checkEngineForm, engineChange, engineOf, probeOf, type EngineForm } from './engineForm';
import { FieldError, SaveRow, useSave } from './SettingsDialog';

interface Props {
  settings: Settings;
  onChange: (change: SettingsChange) => Promise<Settings>;
}

export function EngineSection({ settings, onChange }: Props) {
  const { t } = useI18n();
  const [form, setForm] = useState<EngineForm>({
    engine: engineOf(settings.investigation_engine),
    local_model_url: settings.local_model_url ?? '',
    local_model_name: settings.local_model_name ?? '',
    local_model_api_key: '',
    local_max_steps: String(settings.local_max_steps ?? 30),
  });
  const [errors, setErrors] = useState<Partial<Record<keyof EngineForm, string>>>({});
  const { saved, failure, save } = useSave(onChange);
  const set = (change: Partial<EngineForm>) => setForm((f) => ({ ...f, ...change }));

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const problems = checkEngineForm(form);
    setErrors(problems);
    if (Object.keys(problems).length > 0) return;
    await save(engineChange(form));
    set({ local_model_api_key: '' });
  };

  return (
    <form id="settings-engine" className="settings-section engine-section" onSubmit={submit} noValidate>
      <h3>{t('settings.engine')}</h3>
      <fieldset className="segmented">
        <legend className="visually-hidden">{t('settings.engine')}</legend>
        {(['service', 'local'] as const).map((engine) => (
          <label key={engine}>
            {/* The choice applies at once, as the theme above does; the model's fields wait for Save. */}
            <input
              type="radio"
              name="investigation_engine"
              value={engine}
              checked={form.engine === engine}
              onChange={() => {
                set({ engine });
                void save({ investigation_engine: engine });
              }}
            />
            <span>{t(`settings.engine.${engine}`)}</span>
          </label>
        ))}
      </fieldset>
      <p className="muted small">{t(form.engine === 'local' ? 'settings.engine.localHint' : 'settings.engine.serviceHint')}</p>
      {form.engine === 'local' && <ModelFields form={form} set={set} errors={errors} keyStored={settings.local_model_api_key_set} onForgetKey={() => void save({ local_model_api_key: '' })} />}
      <SaveRow saved={saved} failure={failure} />
    </form>
  );
}

interface FieldsProps {
  form: EngineForm;
  set: (change: Partial<EngineForm>) => void;
  errors: Partial<Record<keyof EngineForm, string>>;
  keyStored: boolean;
  onForgetKey: () => void;
}

function ModelFields({ form, set, errors, keyStored, onForgetKey }: FieldsProps) {
  const { t } = useI18n();
  const [models, setModels] = useState<string[] | null>(null);
  const [listing, setListing] = useState(false);
  const [testing, setTesting] = useState(false);
  const [line, setLine] = useState<{ ok: boolean; text: string } | null>(null);
  const hasUrl = form.local_model_url.trim() !== '';

  const list = async () => {
    setListing(true);
    try {
      const answer = await api.localModels(probeOf(form));
      setModels(answer.models);
      setLine({ ok: answer.models.length > 0, text: t('settings.modelsFound', { n: answer.models.length }) });
      if (!form.local_model_name && answer.models.length > 0) set({ local_model_name: answer.models[0] });
    } catch (err) {
      setLine({ ok: false, text: errorText(err) });
    } finally {
      setListing(false);
    }
  };
  const test = async () => {
    setTesting(true);
    try {
      const answer = await api.testLocalModel(probeOf(form));
      setLine({ ok: answer.ok, text: answer.message });
    } catch (err) {
      setLine({ ok: false, text: errorText(err) });
    } finally {
      setTesting(false);
    }
  };

  return (
    <>
      <label>
        {t('settings.modelUrl')}
        <input type="url" value={form.local_model_url} placeholder="http://127.0.0.1:11434/v1" onChange={(e) => set({ local_model_url: e.target.value })} aria-invalid={!!errors.local_model_url} aria-describedby="model-url-error model-url-hint" spellCheck={false} />
        <span id="model-url-hint" className="muted small">
          {t('settings.modelUrlHint')}
        </span>
        <FieldError id="model-url-error" message={errors.local_model_url} />
      </label>
      {hasUrl && (
        <div className="grid2">
          <label>
            {t('settings.modelName')}
            <input list="local-model-names" value={form.local_model_name} onChange={(e) => set({ local_model_name: e.target.value })} spellCheck={false} />
            <datalist id="local-model-names">
              {(models ?? []).map((m) => (
                <option key={m} value={m} />
              ))}
            </datalist>
          </label>
          <label>
            {t('settings.modelKey')}
            <input type="password" value={form.local_model_api_key} placeholder={keyStored ? `••••••••  (${t('settings.modelKeyStored')})` : t('settings.modelKeyNone')} onChange={(e) => set({ local_model_api_key: e.target.value })} autoComplete="off" />
          </label>
        </div>
      )}
      {hasUrl && (
        <label className="narrow">
          {t('settings.maxSteps')}
          <input inputMode="numeric" value={form.local_max_steps} onChange={(e) => set({ local_max_steps: e.target.value })} aria-invalid={!!errors.local_max_steps} aria-describedby="steps-error" />
          <FieldError id="steps-error" message={errors.local_max_steps} />
        </label>
      )}
      {line && (
        <p className={`notice ${line.ok ? 'ok' : 'error'} model-check`} role="status">
          {line.text}
        </p>
      )}
      {hasUrl && (
        <div className="actions">
          {keyStored && (
            <button type="button" onClick={onForgetKey}>
              {t('settings.forgetModelKey')}
            </button>
          )}
          <button type="button" onClick={() => void list()} disabled={listing}>
            {listing ? t('settings.loadingModels') : t('settings.loadModels')}
          </button>
          <button type="button" onClick={() => void test()} disabled={testing}>
            {testing ? t('settings.testingModel') : t('settings.testModel')}
          </button>
        </div>
      )}
    </>
  );
}
