// The first start's choice of where investigations run: the service, or this computer with the
// address of a model of the person's own, or with none (the search).
import { useState } from 'react';
import { useI18n, type MessageKey } from '../i18n';
import { checkModelUrl, type Engine } from '../settings/engineForm';

export interface EngineChoiceValue {
  engine: Engine;
  modelUrl: string;
}

// The settings a choice writes as the notice is accepted.
export function choiceChange(choice: EngineChoiceValue) {
  if (choice.engine === 'service') return { investigation_engine: 'service' };
  const url = choice.modelUrl.trim();
  return { investigation_engine: 'local', ...(url ? { local_model_url: url } : {}) };
}

// What is wrong with a choice, as a message key: a model address that is not one (Settings
// would refuse it later, and every question would fail on it). Null when it can be written.
export function choiceProblem(choice: EngineChoiceValue): string | null {
  return choice.engine === 'local' ? checkModelUrl(choice.modelUrl) : null;
}

export function useEngineChoice() {
  return useState<EngineChoiceValue>({ engine: 'service', modelUrl: '' });
}

export function EngineChoice({ value, onChange, problem }: { value: EngineChoiceValue; onChange: (v: EngineChoiceValue) => void; problem?: string | null }) {
  const { t } = useI18n();
  const option = (engine: Engine, title: string, hint: string) => (
    <label className={`engine-option ${value.engine === engine ? 'chosen' : ''}`}>
      <input type="radio" name="first-run-engine" value={engine} checked={value.engine === engine} onChange={() => onChange({ ...value, engine })} />
      <span>
        <strong>{title}</strong>
        <span className="muted small">{hint}</span>
      </span>
    </label>
  );
  return (
    <fieldset className="engine-choice">
      <legend>{t('firstRun.where')}</legend>
      {option('service', t('firstRun.service'), t('firstRun.serviceHint'))}
      {option('local', t('firstRun.local'), t('firstRun.localHint'))}
      {value.engine === 'local' && (
        <label className="engine-model-url">
          {t('firstRun.modelUrl')}
          <input
            id="first-run-model-url"
            type="url"
            value={value.modelUrl}
            placeholder="http://127.0.0.1:11434/v1"
            onChange={(e) => onChange({ ...value, modelUrl: e.target.value })}
            aria-invalid={!!problem}
            aria-describedby={problem ? 'first-run-model-url-error' : undefined}
            spellCheck={false}
          />
          {problem && (
            <span id="first-run-model-url-error" className="field-error" role="alert">
              {t(problem as MessageKey)}
            </span>
          )}
        </label>
      )}
    </fieldset>
  );
}
