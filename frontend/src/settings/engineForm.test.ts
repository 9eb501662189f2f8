import { describe, expect, it } from 'vitest';
import type { Chat, Message } from '../api';
import { choiceChange, choiceProblem } from '../app/EngineChoice';
import { chatToMarkdown } from '../conversation/exportChat';
import { stoppingNote } from '../conversation/failures';
import { translator } from '../i18n';
import { checkEngineForm, engineChange, engineLabel, offersLocal, probeOf, type EngineForm } from './engineForm';

const form = (change: Partial<EngineForm> = {}): EngineForm => ({
  engine: 'local',
  local_model_url: 'http://127.0.0.1:11434/v1',
  local_model_name: 'qwen2.5-coder:7b',
  local_model_api_key: '',
  local_max_steps: '30',
  ...change,
});

describe('engine labels', () => {
  const en = translator('en');
  it.each([
    ['service', 'Service'],
    ['local_search', 'This computer · search, no model'],
    ['local_model:qwen2.5-coder:7b', 'This computer · qwen2.5-coder:7b'],
    ['local_model:', 'This computer · model'],
    [null, ''],
  ])('%s reads as %s', (engine, label) => expect(engineLabel(engine, en)).toBe(label));
  it('has a Russian form of each', () => expect(engineLabel('local_search', translator('ru'))).toBe('Этот компьютер · поиск без модели'));
});

describe('the engine form', () => {
  it.each([
    [{}, {}],
    [{ local_model_url: '' }, {}], // no address: the search without a model
    [{ local_model_url: 'localhost:11434' }, { local_model_url: 'validation.urlScheme' }],
    [{ local_model_url: 'not a url' }, { local_model_url: 'validation.urlInvalid' }],
    [{ local_max_steps: '0' }, { local_max_steps: 'validation.atLeastOne' }],
    [{ local_max_steps: '5000' }, { local_max_steps: 'validation.tooLarge' }],
    [{ engine: 'service' as const, local_max_steps: 'x' }, {}], // the service needs none of them
  ])('%o is refused with %o', (change, errors) => expect(checkEngineForm(form(change))).toEqual(errors));

  it('sends a key only when one was typed, so the stored one is kept otherwise', () => {
    expect(probeOf(form())).not.toHaveProperty('local_model_api_key');
    expect(probeOf(form({ local_model_api_key: 'sk-1' })).local_model_api_key).toBe('sk-1');
  });

  it('writes the model values only for the local engine', () => {
    expect(engineChange(form({ engine: 'service' }))).toEqual({ investigation_engine: 'service' });
    expect(engineChange(form({ local_model_url: ' http://h/v1 ', local_max_steps: ' 12 ' }))).toEqual({
      investigation_engine: 'local',
      local_model_url: 'http://h/v1',
      local_model_name: 'qwen2.5-coder:7b',
      local_max_steps: 12,
    });
  });
});

describe('the engine of each answer', () => {
  const chat: Chat = { id: 1, project_id: 1, title: 'Where', created_at: '', updated_at: '', app_version: '', session_id: null, rating: null, rating_comment: null, rating_contact: null, rated_at: null };
  const msg = (id: number, role: string, extra: Partial<Message> = {}): Message => ({ id, chat_id: 1, role, content: `m${id}`, sources: null, confidence: null, confidence_reasoning: null, forced_done: null, created_at: '', app_version: '', ...extra });

  it('is named in the Markdown export beside the confidence, and left out where it was never stored', () => {
    const text = chatToMarkdown(chat, 'P', [msg(1, 'user'), msg(2, 'assistant', { confidence: 'high', engine: 'local_model:llama3.1' }), msg(3, 'user'), msg(4, 'assistant', { confidence: 'low' })], translator('en'), 'en');
    expect(text).toContain('**Confidence:** high\n\n**Answered by:** This computer · llama3.1\n');
    expect(text.match(/Answered by/g)).toHaveLength(1);
  });

  it('tells who ended an answer early: the service, or this computer for a model of one\'s own', () => {
    const forced = (engine?: string) =>
      chatToMarkdown(chat, 'P', [msg(1, 'user'), msg(2, 'assistant', { confidence: 'low', forced_done: 'max_steps', ...(engine ? { engine } : {}) })], translator('en'), 'en');
    expect(forced('local_model:qwen')).toContain('> The investigation on this computer ended early (step limit reached).');
    expect(forced('service')).toContain('> The service ended the investigation early (step limit reached).');
    expect(forced()).toContain('> The service ended the investigation early');
  });

  it.each([
    ['service', "Stopping after the service's current reply..."],
    ['local', 'Stopping after the current step on this computer...'],
    [undefined, "Stopping after the service's current reply..."],
  ])('a stop of a run on %s waits for what that engine owes', (engine, note) => expect(stoppingNote(engine, translator('en'))).toBe(note));

  it('is chosen at the first start: the service, or this computer with or without a model address', () => {
    expect(choiceChange({ engine: 'service', modelUrl: 'http://x/v1' })).toEqual({ investigation_engine: 'service' });
    expect(choiceChange({ engine: 'local', modelUrl: '  ' })).toEqual({ investigation_engine: 'local' });
    expect(choiceChange({ engine: 'local', modelUrl: ' http://127.0.0.1:11434/v1 ' })).toEqual({ investigation_engine: 'local', local_model_url: 'http://127.0.0.1:11434/v1' });
  });

  it.each([
    [{ engine: 'service', modelUrl: 'localhost:11434' }, null],
    [{ engine: 'local', modelUrl: ' ' }, null],
    [{ engine: 'local', modelUrl: 'http://127.0.0.1:11434/v1' }, null],
    [{ engine: 'local', modelUrl: 'localhost:11434' }, 'validation.urlScheme'],
    [{ engine: 'local', modelUrl: 'not an address' }, 'validation.urlInvalid'],
  ] as const)('at the first start, %o is refused with %s', (choice, problem) => expect(choiceProblem(choice)).toBe(problem));

  it('is offered on this computer only when the service cannot be reached', () => {
    expect(['DROVALE_UNREACHABLE', 'DROVALE_TIMEOUT', 'AUTH_ERROR', undefined].map(offersLocal)).toEqual([true, false, false, false]);
  });
});
