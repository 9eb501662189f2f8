// The one running investigation of the program, as the page sees it: started by a question or
// re-attached after a reload, its steps as they stream, and how each chat's last run ended.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, ApiError, Unreachable, type Message } from '../api';
import { ask, reattach, type RunEvent, type TerminalEvent } from './sse';
import { isStep, stepsShown } from './turns';

export interface RunState {
  chatId: number;
  question: string;
  sinceId: number; // stored turns whose question id is above this are shown by the live turn
  baseSteps: string[]; // steps already stored when the page attached
  steps: string[]; // steps received from the stream
  startedAt: number; // ms since the epoch
  toolCalls: number;
  stopping: boolean;
  reattached: boolean;
}

export interface Outcome {
  event: TerminalEvent | { event: 'lost' };
}

// Stored date-times are UTC without a zone.
export function utcMillis(text: string): number {
  const ms = Date.parse(/[zZ]|[+-]\d\d:?\d\d$/.test(text) ? text : `${text.replace(' ', 'T')}Z`);
  return Number.isNaN(ms) ? Date.now() : ms;
}

// The live part of a chat when the page attaches to its running question.
export function attachState(chatId: number, messages: Message[]): RunState | null {
  let lastUser: Message | undefined;
  for (const m of messages) if (m.role === 'user') lastUser = m;
  if (!lastUser) return null;
  const after = messages.filter((m) => m.id > lastUser!.id);
  return {
    chatId,
    question: lastUser.content ?? '',
    sinceId: lastUser.id - 1,
    baseSteps: after.filter((m) => isStep(m) && !!m.content).map((m) => m.content as string),
    steps: [],
    startedAt: utcMillis(lastUser.created_at),
    toolCalls: 0,
    stopping: false,
    reattached: true,
  };
}

export function useRun(onFinished: (chatId: number) => Promise<void> | void) {
  const [run, setRun] = useState<RunState | null>(null);
  const [outcomes, setOutcomes] = useState<Record<number, Outcome>>({});
  const finished = useRef(onFinished);
  finished.current = onFinished;
  const active = useRef(false);

  const onEvent = useCallback((e: RunEvent) => {
    if (e.event === 'assistant_step') setRun((r) => (r ? { ...r, steps: [...r.steps, e.content] } : r));
  }, []);

  const end = useCallback(async (chatId: number, terminal: TerminalEvent | null, attempt: number) => {
    if (terminal === null) {
      // The stream broke before the run's last frame: attach again while the chat is busy.
      const busy = await api.busy(chatId).catch(() => ({ busy: false }));
      if (busy.busy && attempt < 3) {
        const messages = await api.messages(chatId).catch(() => null);
        if (messages) {
          const state = attachState(chatId, messages);
          if (state) {
            setRun(state);
            const next = await reattach(chatId, stepsShown(messages), onEvent).catch(() => null);
            return end(chatId, next, attempt + 1);
          }
        }
      }
    }
    await finished.current(chatId);
    setOutcomes((o) => ({ ...o, [chatId]: { event: terminal ?? { event: 'lost' } } }));
    setRun(null);
    active.current = false;
  }, [onEvent]);

  // Asks; resolves once the question was accepted (the stream then runs on its own). A refusal
  // of the ask route (such as another investigation running) is thrown.
  const start = useCallback(async (chatId: number, question: string, sinceId: number) => {
    let settled = false;
    let resolve!: () => void;
    let reject!: (e: unknown) => void;
    const acceptance = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
    const accepted = () => {
      settled = true;
      resolve();
    };
    setOutcomes((o) => {
      const { [chatId]: _, ...rest } = o;
      return rest;
    });
    const state: RunState = {
      chatId, question, sinceId, baseSteps: [], steps: [], startedAt: Date.now(), toolCalls: 0, stopping: false, reattached: false,
    };
    active.current = true;
    setRun(state);
    const seen = (e: RunEvent) => {
      accepted();
      onEvent(e);
    };
    ask(chatId, question, seen)
      .then((terminal) => {
        accepted();
        return end(chatId, terminal, 0);
      })
      .catch((err) => {
        // Not asked at all (the program did not answer): refused like a refusal of the route, so the
        // question stays in its box with the reason, rather than a connection "lost" that never was.
        if (err instanceof ApiError || (err instanceof Unreachable && !settled)) {
          active.current = false;
          setRun(null);
          if (settled && err instanceof ApiError) setOutcomes((o) => ({ ...o, [chatId]: { event: { event: 'error', code: err.code, message: err.message } } }));
          else reject(err);
        } else {
          accepted();
          void end(chatId, null, 0);
        }
      });
    // The answer's headers arrive at once; the first frame may take long, so acceptance is also
    // assumed shortly after the request did not fail.
    setTimeout(() => accepted(), 1500);
    return acceptance;
  }, [end, onEvent]);

  // Re-attaches to the program's running investigation, if there is one (after a reload).
  const resume = useCallback(async () => {
    if (active.current) return null;
    const { active: running } = await api.activeInvestigation();
    if (!running || active.current) return running;
    const messages = await api.messages(running.chat_id);
    const state = attachState(running.chat_id, messages);
    if (!state) return running;
    active.current = true;
    setRun({ ...state, toolCalls: running.step_count });
    reattach(running.chat_id, stepsShown(messages), onEvent)
      .then((terminal) => end(running.chat_id, terminal, 0))
      .catch(() => end(running.chat_id, null, 1));
    return running;
  }, [end, onEvent]);

  const stop = useCallback(async () => {
    if (!run) return;
    setRun((r) => (r ? { ...r, stopping: true } : r));
    await api.stop(run.chatId);
  }, [run]);

  // The tool-call count of the running investigation, for the progress line.
  const runChat = run?.chatId;
  useEffect(() => {
    if (runChat === undefined) return;
    const timer = setInterval(async () => {
      const { active: a } = await api.activeInvestigation().catch(() => ({ active: null }));
      if (a && a.chat_id === runChat) setRun((r) => (r && r.chatId === runChat ? { ...r, toolCalls: a.step_count } : r));
    }, 1000);
    return () => clearInterval(timer);
  }, [runChat]);

  const clearOutcome = useCallback((chatId: number) => {
    setOutcomes((o) => {
      const { [chatId]: _, ...rest } = o;
      return rest;
    });
  }, []);

  return { run, outcomes, start, resume, stop, clearOutcome };
}
