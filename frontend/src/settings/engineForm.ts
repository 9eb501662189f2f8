// The investigation engine in words and the checks of its settings form. Pure, so that it can be
// tested without a page.
import type { LocalModelProbe, SettingsChange } from '../api';
import type { Translate } from '../i18n';
import { checkPositiveInteger, checkServiceUrl, type SettingsForm } from './settingsForm';

export type Engine = 'service' | 'local';

// Whether a failure is the service being out of reach, for which asking on this computer helps.
export function offersLocal(code: string | undefined): boolean {
  return code === 'DROVALE_UNREACHABLE';
}

export function engineOf(value: string | undefined): Engine {
  return value === 'local' ? 'local' : 'service';
}

// Which engine gave an answer, as stored with it: "service", "local_search" or
// "local_model:NAME". Nothing for answers stored before the engine was recorded.
export function engineLabel(engine: string | null | undefined, t: Translate): string {
  if (!engine) return '';
  if (engine === 'service') return t('engine.service');
  if (engine === 'local_search') return t('engine.localSearch');
  if (engine.startsWith('local_model:')) {
    const name = engine.slice('local_model:'.length);
    return name ? t('engine.localModel', { name }) : t('engine.localModelUnnamed');
  }
  return engine;
}

// local_model_api_key as typed in the form: empty keeps the stored key.
export type EngineForm = { engine: Engine } & SettingsForm<'local_model_url' | 'local_model_name' | 'local_model_api_key' | 'local_max_steps'>;

// An empty model address is fine: the local engine then searches without a model.
export function checkModelUrl(value: string): string | null {
  return value.trim() === '' ? null : checkServiceUrl(value);
}

export function checkEngineForm(form: EngineForm): Partial<Record<keyof EngineForm, string>> {
  const errors: Partial<Record<keyof EngineForm, string>> = {};
  if (form.engine === 'service') return errors;
  const url = checkModelUrl(form.local_model_url);
  if (url) errors.local_model_url = url === 'validation.urlRequired' ? 'validation.urlInvalid' : url;
  const steps = checkPositiveInteger(form.local_max_steps);
  if (steps) errors.local_max_steps = steps;
  else if (Number(form.local_max_steps.trim()) > 1000) errors.local_max_steps = 'validation.tooLarge';
  return errors;
}

// The endpoint as the form has it, for the model list and the test: a key only when one was typed.
export function probeOf(form: EngineForm): LocalModelProbe {
  const probe: LocalModelProbe = { local_model_url: form.local_model_url.trim(), local_model_name: form.local_model_name.trim() };
  if (form.local_model_api_key) probe.local_model_api_key = form.local_model_api_key;
  return probe;
}

// What a save writes: the engine always; the model's values only for the local engine.
export function engineChange(form: EngineForm): SettingsChange {
  if (form.engine === 'service') return { investigation_engine: 'service' };
  return {
    investigation_engine: 'local',
    ...probeOf(form),
    local_max_steps: Number(form.local_max_steps.trim()),
  };
}
