// Settings: appearance (applied at once), the service address, logging, registration of the
// client, and the version with the update check.
import { useEffect, useState, type FormEvent } from 'react';
import { api, ApiError, errorText, type Settings, type SettingsChange, type UpdateStatus } from '../api';
import { LANGUAGES, useI18n, type MessageKey } from '../i18n';
import { checkEmail, checkLogging, checkServiceUrl, credentialsFrom, LOG_LEVELS, maskKey } from './settingsForm';
import { normaliseTheme } from '../theme';
import { Dialog } from '../components/Dialog';
import { EngineSection } from './EngineSection';

interface Props {
  settings: Settings;
  update: UpdateStatus | null;
  section?: string;
  onChange: (change: SettingsChange) => Promise<Settings>;
  onUpdate: (status: UpdateStatus) => void;
  onClose: () => void;
}

export function FieldError({ id, message }: { id: string; message?: string }) {
  const { t } = useI18n();
  if (!message) return null;
  return (
    <span id={id} className="field-error" role="alert">
      {t(message as MessageKey)}
    </span>
  );
}

export function SettingsDialog({ settings, update, section, onChange, onUpdate, onClose }: Props) {
  const { t } = useI18n();

  useEffect(() => {
    if (section) document.getElementById(`settings-${section}`)?.scrollIntoView({ block: 'start' });
  }, [section]);

  return (
    <Dialog title={t('settings.title')} onClose={onClose} className="settings-dialog">
      <section id="settings-appearance" className="settings-section">
        <h3>{t('settings.appearance')}</h3>
        <fieldset className="segmented">
          <legend>{t('settings.theme')}</legend>
          {(['system', 'light', 'dark'] as const).map((th) => (
            <label key={th}>
              <input type="radio" name="theme" value={th} checked={normaliseTheme(settings.theme) === th} onChange={() => void onChange({ theme: th })} />
              <span>{t(`settings.theme.${th}`)}</span>
            </label>
          ))}
        </fieldset>
        <label>
          {t('settings.language')}
          <select value={settings.language === 'en' ? 'en' : 'ru'} onChange={(e) => void onChange({ language: e.target.value })}>
            {Object.entries(LANGUAGES).map(([code, name]) => (
              <option key={code} value={code} lang={code}>
                {name}
              </option>
            ))}
          </select>
        </label>
      </section>
      <EngineSection settings={settings} onChange={onChange} />
      <ServiceSection settings={settings} onChange={onChange} />
      <RegistrationSection settings={settings} onChange={onChange} />
      <LoggingSection settings={settings} onChange={onChange} />
      <AboutSection update={update} onUpdate={onUpdate} />
    </Dialog>
  );
}

// Saving a form's settings: shows "Saved" for a moment, or why the program refused.
export function useSave(onChange: Props['onChange']) {
  const [saved, setSaved] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => setSaved(false), 4000);
    return () => clearTimeout(timer);
  }, [saved]);
  const save = async (change: SettingsChange) => {
    try {
      await onChange(change);
      setFailure(null);
      setSaved(true);
    } catch (err) {
      setFailure(errorText(err));
    }
  };
  return { saved, failure, save };
}

export function SaveRow({ saved, failure, savedText }: { saved: boolean; failure: string | null; savedText?: MessageKey }) {
  const { t } = useI18n();
  return (
    <>
      {failure && <p className="notice error">{failure}</p>}
      <div className="actions">
        {/* Always in the page, so that what it says is announced when it changes. */}
        <span className="saved" role="status">
          {saved ? t(savedText ?? 'settings.saved') : ''}
        </span>
        <button type="submit">{t('settings.save')}</button>
      </div>
    </>
  );
}

function ServiceSection({ settings, onChange }: { settings: Settings; onChange: Props['onChange'] }) {
  const { t } = useI18n();
  const [url, setUrl] = useState(settings.drovale_server_url);
  const [error, setError] = useState<string | undefined>();
  const { saved, failure, save } = useSave(onChange);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const problem = checkServiceUrl(url);
    setError(problem ?? undefined);
    if (!problem) await save({ drovale_server_url: url.trim() });
  };
  return (
    <form id="settings-service" className="settings-section" onSubmit={submit} noValidate>
      <h3>{t('settings.service')}</h3>
      <label>
        {t('settings.serviceUrl')}
        <input type="url" value={url} onChange={(e) => setUrl(e.target.value)} aria-invalid={!!error} aria-describedby="url-error" spellCheck={false} />
        <FieldError id="url-error" message={error} />
      </label>
      <SaveRow saved={saved} failure={failure} savedText="settings.serviceSaved" />
    </form>
  );
}

function LoggingSection({ settings, onChange }: { settings: Settings; onChange: Props['onChange'] }) {
  const { t } = useI18n();
  const [form, setForm] = useState({
    log_level: String(settings.log_level).toUpperCase(),
    log_max_bytes: String(settings.log_max_bytes),
    log_backup_count: String(settings.log_backup_count),
  });
  const [errors, setErrors] = useState<Record<string, string | undefined>>({});
  const { saved, failure, save } = useSave(onChange);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const problems = checkLogging(form);
    setErrors(problems);
    if (Object.keys(problems).length === 0)
      await save({ log_level: form.log_level, log_max_bytes: Number(form.log_max_bytes), log_backup_count: Number(form.log_backup_count) });
  };
  const levels: string[] = [...LOG_LEVELS];
  if (!levels.includes(form.log_level)) levels.push(form.log_level);
  return (
    <form id="settings-logging" className="settings-section" onSubmit={submit} noValidate>
      <h3>{t('settings.logging')}</h3>
      <div className="grid3">
        <label>
          {t('settings.logLevel')}
          <select value={form.log_level} onChange={(e) => setForm({ ...form, log_level: e.target.value })} aria-invalid={!!errors.log_level}>
            {levels.map((l) => (
              <option key={l}>{l}</option>
            ))}
          </select>
          <FieldError id="level-error" message={errors.log_level} />
        </label>
        <label>
          {t('settings.logMaxBytes')}
          <input inputMode="numeric" value={form.log_max_bytes} onChange={(e) => setForm({ ...form, log_max_bytes: e.target.value })} aria-invalid={!!errors.log_max_bytes} aria-describedby="size-error" />
          <FieldError id="size-error" message={errors.log_max_bytes} />
        </label>
        <label>
          {t('settings.logBackupCount')}
          <input inputMode="numeric" value={form.log_backup_count} onChange={(e) => setForm({ ...form, log_backup_count: e.target.value })} aria-invalid={!!errors.log_backup_count} aria-describedby="count-error" />
          <FieldError id="count-error" message={errors.log_backup_count} />
        </label>
      </div>
      <SaveRow saved={saved} failure={failure} />
    </form>
  );
}

function RegistrationSection({ settings, onChange }: { settings: Settings; onChange: Props['onChange'] }) {
  const { t } = useI18n();
  const [email, setEmail] = useState('');
  const [contact, setContact] = useState('');
  const [error, setError] = useState<string | undefined>();
  const [message, setMessage] = useState<{ kind: 'ok' | 'error'; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const registered = !!settings.client_id && !!settings.client_private_key;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const problem = checkEmail(email);
    setError(problem ?? undefined);
    if (problem) return;
    setBusy(true);
    setMessage(null);
    try {
      const answer = await api.registerKey(email.trim(), contact.trim());
      const credentials = credentialsFrom(answer);
      if (!credentials) {
        setMessage({ kind: 'error', text: t('settings.registerNoCredentials') });
      } else {
        await onChange(credentials);
        // The address stays in its field: the person may want to see which one was registered.
        setMessage({ kind: 'ok', text: t('settings.registerDone') });
      }
    } catch (err) {
      if (err instanceof ApiError) {
        const code = err.code;
        // The route refused credentials that could not sign: nothing was stored.
        if (code === 'REGISTER_NO_KEY') setMessage({ kind: 'error', text: `${t('settings.registerNoKey')} (${code})` });
        else setMessage({ kind: 'error', text: code ? `${err.message} (${code})` : err.message });
      } else setMessage({ kind: 'error', text: t('error.network') });
    } finally {
      setBusy(false);
    }
  };

  return (
    <form id="settings-registration" className="settings-section" onSubmit={submit} noValidate>
      <h3>{t('settings.registration')}</h3>
      {registered ? (
        <dl className="credentials">
          <dt>{t('settings.registered', { id: '' }).replace(/[\s:]+$/, '')}</dt>
          <dd>
            <code>{settings.client_id}</code>
          </dd>
          <dt>{t('settings.key')}</dt>
          <dd>
            <code className="masked-key">{maskKey(settings.client_private_key)}</code>
          </dd>
        </dl>
      ) : (
        <p className="muted">{t('settings.notRegistered')}</p>
      )}
      <div className="grid2">
        <label>
          {t('settings.email')}
          <input type="email" value={email} onChange={(e) => setEmail(e.target.value)} aria-invalid={!!error} aria-describedby="email-error" autoComplete="email" />
          <FieldError id="email-error" message={error} />
        </label>
        <label>
          {t('settings.contact')}
          <input value={contact} onChange={(e) => setContact(e.target.value)} />
        </label>
      </div>
      {message && (
        <p className={`notice ${message.kind === 'ok' ? 'ok' : 'error'}`} role="status">
          {message.text}
        </p>
      )}
      <div className="actions">
        {registered && (
          <button type="button" onClick={() => void onChange({ client_id: '', client_private_key: '' })}>
            {t('settings.clearCredentials')}
          </button>
        )}
        <button type="submit" className="primary" disabled={busy}>
          {busy ? t('settings.registering') : t('settings.register')}
        </button>
      </div>
    </form>
  );
}

function AboutSection({ update, onUpdate }: { update: UpdateStatus | null; onUpdate: (s: UpdateStatus) => void }) {
  const { t, lang } = useI18n();
  const [checking, setChecking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const check = async () => {
    setChecking(true);
    try {
      onUpdate(await api.checkUpdate());
      setFailure(null);
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setChecking(false);
    }
  };
  return (
    <section id="settings-about" className="settings-section">
      <h3>{t('settings.about')}</h3>
      {update && (
        <>
          <p>{t('settings.version', { v: update.current_version })}</p>
          <p>{update.latest_version ? t('settings.latest', { v: update.latest_version }) : t('settings.latestUnknown')}</p>
          {update.checked_at > 0 && <p className="muted small">{t('settings.checkedAt', { t: new Date(update.checked_at * 1000).toLocaleString(lang) })}</p>}
          {update.checked_at > 0 && !update.ok && <p className="notice warning">{t('settings.checkFailed')}</p>}
          {update.ok && !update.update_available && <p className="muted">{t('settings.upToDate')}</p>}
          {update.update_available && (
            <p className="notice ok">
              {t('update.available', { v: update.latest_version })} —{' '}
              <a href={update.download_url} target="_blank" rel="noopener noreferrer">
                {t('settings.download')}
              </a>
            </p>
          )}
        </>
      )}
      {failure && <p className="notice error">{failure}</p>}
      <div className="actions">
        <a href="/api/docs" target="_blank" rel="noopener">
          {t('settings.apiDocs')}
        </a>
        <button type="button" onClick={check} disabled={checking}>
          {checking ? t('settings.checking') : t('settings.checkNow')}
        </button>
      </div>
    </section>
  );
}
